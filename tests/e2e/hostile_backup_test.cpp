// Backups from anywhere, over the real server: stored texts shaped like paths (object code, work dates, recipient,
// worker names) restored and then sent through every PDF route write nothing outside the application root, even
// where the folder they point at exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/api_client.h"
#include "tests/e2e/app_server_test.h"
#include "tests/e2e/backup_support.h"

namespace oske::e2e {
namespace {

// Every regular file under `folder`, recursively.
std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) out.insert(it->path().string());
  }
  return out;
}

class HostileBackup : public AppServerTest {
 protected:
  void SetUp() override {
    AppServerTest::SetUp();
    outside_ = fs::temp_directory_path() / ("oske-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(++n_));
    fs::create_directories(outside_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(outside_, ec);
    AppServerTest::TearDown();
  }
  // A text that climbs from any folder under the root to the outside folder (which exists), then names `leaf`.
  std::string climbing(const std::string& leaf) const {
    std::string up;
    for (int i = 0; i < 16; ++i) up += "../";
    return up + outside_.relative_path().string() + "/" + leaf;
  }

  // Every table of the live database, row by row, to compare before and after a refusal.
  Json everything() {
    Json all = Json::object();
    for (const Json& table : rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      const std::string name = table["name"].get<std::string>();
      all[name] = rows("SELECT * FROM \"" + name + "\" ORDER BY rowid");
    }
    return all;
  }

  fs::path outside_;
  static inline int n_ = 0;
};

TEST_F(HostileBackup, PathLikeTextsNeverLeaveTheRoot) {
  const std::string worker = climbing("WORKER");
  Worksheet w;
  w.workers = Json::array({worker});
  w.parameters = Json::array({1, 1, 0, 0, 21});
  std::vector<std::int64_t> docs;
  for (const char* id : {"TN-H-2025-1", "TN-H-2025-2"}) {
    w.document_id = id;
    w.work_date = docs.empty() ? "2025-05-06" : "2025-05-20";
    w.address = std::string("Iela ") + id;
    ApiReply r = post("/api/import", {{"payload", w.code()}});
    ASSERT_EQ(r.status, 201) << r.raw.body;
    docs.push_back(r.body["document"]["id"].get<std::int64_t>());
  }
  ApiReply made = post("/api/objects", {{"name", "Māja"}, {"address", "Iela 1"}, {"object_type", "Gabaldarbs"}});
  ASSERT_EQ(made.status, 201) << made.raw.body;
  const std::int64_t obj = made.body["object"]["id"].get<std::int64_t>();
  const std::string objects = "/api/objects/" + std::to_string(obj);
  const std::string recipient = climbing("RECIPIENT");
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const std::string doc = "/api/documents/" + std::to_string(docs[i]);
    ASSERT_EQ(post(doc + "/object", {{"object_id", obj},
                                     {"billing_type", i == 0 ? "HOUSE" : "INDIVIDUAL"},
                                     {"billing_recipient", i == 0 ? "" : recipient}})
                  .status,
              200);
    ApiReply r = post(doc + "/approve", {{"data", get(doc + "/office").body["original"]}});
    ASSERT_EQ(r.status, 200) << r.raw.body;
  }
  ASSERT_EQ(post(objects + "/status", {{"status", "Pabeigts"}}).status, 200);

  // The backup is changed where no route lets a clerk write: the code and the dates the period folder comes from.
  ApiReply backup = get("/api/backup");
  ASSERT_EQ(backup.status, 200);
  ScratchDb edited(unb64(backup.body["database_b64"].get<std::string>()));
  edited.exec("UPDATE objects SET object_code = '" + climbing("PWN") + "', period_end = '" + climbing("") + "'");
  ApiReply restored = post("/api/restore", payload_of(edited.bytes()));
  ASSERT_EQ(restored.status, 200) << restored.raw.body;

  const std::set<std::string> around_before = files_under(root().parent_path());
  std::vector<ApiReply> replies{
      post(objects + "/accounting-pdf"),
      post(objects + "/work-details-pdf"),
      get("/api/workers/accounting-pdf?from=2025-05-01&to=2025-05-31"),
      get("/api/workers/accounting-pdf?from=2025-05-01&to=2025-05-31&worker=" + worker),
  };
  for (const ApiReply& r : replies) {
    EXPECT_EQ(r.status, 200) << r.raw.body.substr(0, 300);
  }
  // What was made is served back from inside the root.
  for (const Json& entry : replies[0].body["pdfs"]) {
    EXPECT_EQ(get(entry["url"].get<std::string>()).status, 200) << entry.dump();
  }
  for (const Json& entry : replies[1].body["pdfs"]) {
    EXPECT_EQ(get(entry["url"].get<std::string>()).status, 200) << entry.dump();
  }

  EXPECT_EQ(files_under(outside_), std::set<std::string>());
  std::set<std::string> new_files;
  for (const std::string& file : files_under(root().parent_path())) {
    if (!around_before.count(file)) new_files.insert(file);
  }
  const auto pdfs =
      std::count_if(new_files.begin(), new_files.end(), [](const std::string& f) { return f.ends_with(".pdf"); });
  EXPECT_EQ(pdfs, 6) << ::testing::PrintToString(new_files);  // two of each: set, details, workers
  const std::string inside = (root() / "").string();
  for (const std::string& file : new_files) {
    EXPECT_EQ(file.rfind(inside, 0), 0u) << file;
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
  }
}

TEST_F(HostileBackup, OnlyTheSchemasOwnObjectsComeInAndRefusalsChangeNothing) {
  Worksheet w;
  ASSERT_EQ(post("/api/import", {{"payload", w.code()}}).status, 201);
  const std::string live = unb64(get("/api/backup").body["database_b64"].get<std::string>());
  const std::string PREFIX =
      "Rezerves kopijā ir datubāzes objekti, kas nepieder OSKE TROMBEL shēmai (trigeri, skati vai nezināmas tabulas), "
      "tāpēc tā netiek atjaunota: ";
  struct Case {
    const char* sql;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"CREATE TRIGGER rewrite AFTER INSERT ON documents BEGIN UPDATE documents SET address = 'x'; END;",
       "trigger rewrite"},
      {"CREATE TRIGGER on_setup AFTER UPDATE ON payroll_settings BEGIN DELETE FROM documents; END;",
       "trigger on_setup"},
      {"CREATE VIEW everything AS SELECT * FROM documents;", "view everything"},
      {"CREATE TABLE notes (text TEXT);", "table notes"},
      {"CREATE TABLE \"zīmes\" (text TEXT); CREATE VIEW v AS SELECT 1;", "table z??mes, view v"},
  };
  const Json before = everything();
  const std::size_t backups = get("/api/backups").body["backups"].size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ApiReply r = post("/api/restore", payload_of(changed(live, c.sql)));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, Json({{"error", PREFIX + c.named + "."}}));
  }
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(get("/api/backups").body["backups"].size(), backups);  // not even a safety backup
  // Indexes are no code: an extra one is accepted, and the restore goes through.
  EXPECT_EQ(post("/api/restore", payload_of(changed(live, "CREATE INDEX extra ON documents (address);"))).status, 200);
}

TEST_F(HostileBackup, CutOffBackupsAreNotListedAndAnswerShortly) {
  ASSERT_EQ(post("/api/backups").status, 201);
  const Json listed = get("/api/backups").body["backups"];
  ASSERT_EQ(listed.size(), 1u);
  const fs::path folder = root() / "backups";
  const std::string whole = read_bytes(folder / listed[0]["name"].get<std::string>());
  const std::string cut_name = "OSKE-TROMBEL-BACKUP-20000101-000000.otbackup";
  std::ofstream(folder / cut_name, std::ios::binary) << whole.substr(0, whole.size() / 2);
  EXPECT_EQ(get("/api/backups").body["backups"], listed);

  // Refused with a message that quotes at most a short piece of what it was given.
  ApiReply from_file = post("/api/backups/" + cut_name + "/restore");
  EXPECT_EQ(from_file.status, 400) << from_file.raw.body.substr(0, 200);
  EXPECT_LT(from_file.raw.body.size(), 600u) << from_file.raw.body.substr(0, 200);
  RawReply raw = send_raw(server_->port(), make_request("POST", "/api/restore", server_->port(),
                                                        std::string_view(whole).substr(0, whole.size() / 2)));
  EXPECT_EQ(raw.status, 400);
  EXPECT_LT(raw.body.size(), 600u) << raw.body.substr(0, 200);
}

// Backups and restores cut off by SIGKILL, round after round: after each restart the list shows only files that
// read back as whole backups, and no half-written file is left in the folder. Each round starts from a folder
// holding only the backup it restores from and reads back only what is new, so every round costs the same however
// many backups the streams manage to write on a fast machine.
TEST_F(HostileBackup, KillsDuringBackupsAndRestoresLeaveOnlyWholeFilesListed) {
  // Some MB of data, so that writing a backup file takes long enough to be cut.
  const std::string live = unb64(get("/api/backup").body["database_b64"].get<std::string>());
  ASSERT_EQ(post("/api/restore", payload_of(changed(live,
                                                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                    "WHERE i < 5000) INSERT INTO catalog (code, name, unit, "
                                                    "created_at, updated_at) SELECT 'K' || i, 'Darbs ' || i, "
                                                    "hex(randomblob(1000)), '', '' FROM n;")))
                .status,
            200);
  const fs::path folder = root() / "backups";
  const auto started = std::chrono::steady_clock::now();
  std::set<std::string> verified;
  std::mt19937 random(7);
  for (int round = 0; round < 8; ++round) {
    const Json before = get("/api/backups").body["backups"];
    ASSERT_FALSE(before.empty());
    const std::string restore_from = before.at(0)["name"].get<std::string>();
    for (const Json& older : before) {
      if (older["name"] == restore_from) continue;
      fs::remove(folder / older["name"].get<std::string>());
      verified.erase(older["name"].get<std::string>());
    }
    // A timeout names the round it stopped in.
    std::cout << "round " << round << " after "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
              << " s" << std::endl;
    const std::uint16_t port = server_->port();
    std::atomic<bool> stop{false};
    std::vector<std::thread> streams;
    for (int s = 0; s < 3; ++s) {
      streams.emplace_back([&, s] {
        while (!stop.load()) {
          try {
            if (s == 2) {
              api(port, "POST", "/api/backups/" + restore_from + "/restore");
            } else {
              api(port, "POST", s == 0 ? "/api/backups" : "/api/accounting-period/reset");
            }
          } catch (const std::exception&) {
            // cut off by the kill
          }
        }
      });
    }
    // Even rounds kill the moment a new file shows in the folder, while it is being written; odd ones at a random
    // moment, which may fall into a restore's copy.
    if (round % 2 == 0) {
      std::set<std::string> present;
      for (const auto& entry : fs::directory_iterator(folder)) present.insert(entry.path().filename().string());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (bool seen = false; !seen && std::chrono::steady_clock::now() < deadline;) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end && !seen; it.increment(ec)) {
          seen = !present.count(it->path().filename().string());
        }
        if (!seen) std::this_thread::yield();
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 700));
    }
    server_->kill();
    stop = true;
    for (std::thread& stream : streams) stream.join();
    server_->start();

    SCOPED_TRACE("round " + std::to_string(round));
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path() << " left after a restart";
    }
    const Json list = get("/api/backups").body["backups"];
    ASSERT_TRUE(list.is_array());
    for (const Json& listed : list) {
      const std::string name = listed["name"].get<std::string>();
      if (!verified.insert(name).second) continue;  // a present file's name is never taken again, so it stays whole
      const std::string text = read_bytes(folder / name);
      Json payload = Json::parse(text, nullptr, false);
      ASSERT_TRUE(payload.is_object()) << listed.dump() << " is listed but is no whole backup";
      EXPECT_EQ(sha256(unb64(payload["database_b64"].get<std::string>())), payload["sha256"]) << listed.dump();
    }
  }
}

}  // namespace
}  // namespace oske::e2e
