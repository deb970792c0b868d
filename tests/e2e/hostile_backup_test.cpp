// Backups from anywhere, over the real server: stored texts shaped like paths (object code, work dates, recipient,
// worker names) restored and then sent through every PDF route write nothing outside the application root, even
// where the folder they point at exists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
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
  EXPECT_EQ(new_files.size(), 6u) << ::testing::PrintToString(new_files);  // two of each: set, details, workers
  const std::string inside = (root() / "").string();
  for (const std::string& file : new_files) {
    EXPECT_EQ(file.rfind(inside, 0), 0u) << file;
    EXPECT_EQ(file.find(".."), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace oske::e2e
