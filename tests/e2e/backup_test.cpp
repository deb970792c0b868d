// Backups and office settings over HTTP against the real server: the download and backup routes, backup files and
// their names, restore with every refusal leaving the live data as they were, and restore cut off by SIGKILL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "common_core/core/json_text.h"
#include "server/backup/backup_messages.h"
#include "server/http/http_messages.h"
#include "server/office/office_messages.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/backup_support.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* NOT_FOUND = backup::BACKUP_NOT_FOUND.data();
constexpr const char* BAD_NAME = backup::BAD_NAME.data();
constexpr const char* BAD_PATH = backup::BAD_PATH.data();

// One server process serves the whole suite, so settings and backup files carry over from test to
// test. A test that depends on a value sets it first or compares with what it read at its own
// start, and removes the files it plants in the backups folder.
class BackupServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
  }
  static void TearDownTestSuite() {
    // A failure is recorded without leaving the function, so the process object is still released
    // below.
    if (int status = server_->stop(); status != 0) ADD_FAILURE() << "server exit status " << status;
    server_.reset();
  }
  static std::uint16_t port() { return server_->port(); }
  static ApiReply call(std::string_view method, std::string_view target, const std::optional<Json>& body = {}) {
    return api(port(), method, target, body);
  }
  // The yardstick for "the live data did not change": tests compare digests of two exports, which
  // works because unchanged data export to identical bytes. A failed status does not stop the
  // function, but the missing field then throws.
  static std::string export_database() {
    ApiReply reply = call("GET", "/api/backup");
    EXPECT_EQ(reply.status, 200) << reply.raw.body.substr(0, 200);
    return unb64(reply.body.at("database_b64").get<std::string>());
  }
  static fs::path backups() { return server_->root() / "backups"; }
  static std::unique_ptr<ServerProcess> server_;
};
std::unique_ptr<ServerProcess> BackupServer::server_;

TEST_F(BackupServer, SettingsRoutesSaveAndRefuseWithTheirMessages) {
  // These are the values of a fresh server, so this must run before any test that saves another
  // share.
  EXPECT_EQ(call("GET", "/api/payroll-settings").body, (Json{{"office_percent", 45.0}, {"workers_percent", 55.0}}));
  // The share may arrive as text and is answered as a number, with the workers' part as the rest
  // of 100: 100 - 33.33 = 66.67. The raw body is compared so that number formatting and key order
  // count too.
  ApiReply saved = call("POST", "/api/payroll-settings", Json{{"office_percent", "33.33"}});
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.raw.body, R"({"office_percent":33.33,"workers_percent":66.67})");
  struct Case {
    Json body;
    const char* target;
    const char* message;
    // Left null where the reply must have no field entry at all; the whole object is compared, so
    // an extra key fails as well.
    const char* field = nullptr;  // the form field the page marks
  };
  // A decimal comma counts as no percentage, while 45.555 is a number but has a third decimal. The
  // first period ends on a day February does not have; the second has two real dates in the wrong
  // order. Both period errors point at the end date.
  const std::vector<Case> refused = {
      {Json{{"office_percent", "45,5"}}, "/api/payroll-settings", office::PERCENT_MISSING.data()},
      {Json{{"office_percent", 45.555}}, "/api/payroll-settings", office::PERCENT_RANGE.data()},
      {Json{{"date_from", "2025-02-01"}, {"date_to", "2025-02-30"}}, "/api/accounting-period-settings",
       office::PERIOD_INVALID.data(), "date_to"},
      {Json{{"date_from", "2025-03-01"}, {"date_to", "2025-02-01"}}, "/api/accounting-period-settings",
       office::PERIOD_ORDER.data(), "date_to"},
  };
  for (const Case& c : refused) {
    ApiReply reply = call("POST", c.target, c.body);
    EXPECT_EQ(reply.status, 400) << c.body.dump();
    Json expected = {{"error", c.message}};
    if (c.field != nullptr) expected["field"] = c.field;
    EXPECT_EQ(reply.body, expected) << c.body.dump();
  }
  // The refused posts came after 33.33 was saved, so reading it back shows that none of them was
  // stored.
  EXPECT_EQ(call("GET", "/api/payroll-settings").body.at("office_percent"), 33.33);
  ApiReply period =
      call("POST", "/api/accounting-period-settings", Json{{"date_from", "2025-02-01"}, {"date_to", "2025-02-28"}});
  EXPECT_EQ(period.raw.body, R"({"date_from":"2025-02-01","date_to":"2025-02-28"})");
  EXPECT_EQ(call("GET", "/api/accounting-period-settings").body, period.body);
}

TEST_F(BackupServer, ExportDownloadAndBackupFileCarryTheSamePayload) {
  // Sent raw because the headers and the exact bytes of the body are under test, not just the
  // parsed JSON.
  RawReply exported = send_raw(port(), make_request("GET", "/api/export", port()));
  EXPECT_EQ(exported.status, 200);
  EXPECT_EQ(exported.header("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(std::regex_match(exported.header("Content-Disposition").value_or(""),
                               std::regex(R"(attachment; filename="OSKE-TROMBEL-DATA-\d{8}-\d{6}\.otbackup")")))
      << exported.header("Content-Disposition").value_or("(none)");
  EXPECT_EQ(exported.header("Content-Length"), std::to_string(exported.body.size()));
  EXPECT_EQ(exported.header("Cache-Control"), "no-store");
  Json payload = Json::parse(exported.body);
  // Writing the parsed value again and comparing the text pins spacing, escaping and key order in
  // one step.
  EXPECT_EQ(json_dumps(payload), exported.body);  // compact
  std::vector<std::string> keys;
  for (const auto& item : payload.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "created_at", "sha256", "database_b64"}));
  EXPECT_TRUE(std::regex_match(payload.at("sha256").get<std::string>(), std::regex("[0-9a-f]{64}")));
  // The digest covers the decoded database, not its Base64 text.
  EXPECT_EQ(sha256(unb64(payload.at("database_b64").get<std::string>())), payload.at("sha256"));

  ApiReply made = call("POST", "/api/backups");
  EXPECT_EQ(made.status, 201);
  std::string name = made.body.at("backup").at("name").get<std::string>();
  EXPECT_EQ(made.body.at("backup").at("size"), fs::file_size(backups() / name));
  RawReply file = send_raw(port(), make_request("GET", "/api/backups/" + name + "/download", port()));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename=\"" + name + "\"");
  Json stored = Json::parse(file.body);
  EXPECT_EQ(json_dumps(stored, JsonStyle::kIndent2), file.body);  // two-space form, no line break at the end
  keys.clear();
  for (const auto& item : stored.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "created_at", "sha256", "database_b64"}));
  // Index 0 is the backup just made, so the list has to run newest first; the safety backup check
  // further down relies on the same order.
  EXPECT_EQ(call("GET", "/api/backups").body.at("backups").at(0), made.body.at("backup"));

  // Restoring the export at once leaves the data unchanged and makes one safety backup.
  std::string before = export_database();
  // Counted after the named backup was made, so the restore below may add exactly one entry.
  std::size_t listed = call("GET", "/api/backups").body.at("backups").size();
  ApiReply restored = call("POST", "/api/restore", payload);
  EXPECT_EQ(restored.status, 200) << restored.raw.body;
  EXPECT_EQ(restored.body.at("sha256"), payload.at("sha256"));
  Json list = call("GET", "/api/backups").body.at("backups");
  EXPECT_EQ(list.size(), listed + 1);
  EXPECT_EQ(list.at(0).at("name"), restored.body.at("safety_backup"));
  // Digests are compared instead of the databases so that a failure prints two short strings and
  // not the binary content.
  EXPECT_EQ(sha256(export_database()), sha256(before));

  EXPECT_EQ(call("DELETE", "/api/backups/" + name).body, (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(backups() / name));
  for (const char* method : {"GET", "DELETE"}) {
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    std::string target = "/api/backups/" + name + (method == std::string("GET") ? "/download" : "");
    ApiReply gone = call(method, target);
    EXPECT_EQ(gone.status, 404) << method;
    EXPECT_EQ(gone.body, (Json{{"error", NOT_FOUND}})) << method;
  }
  ApiReply missing = call("POST", "/api/backups/" + name + "/restore");
  // The same missing file and message as above, but the restore route answers 500 where download
  // and delete answer 404.
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, (Json{{"error", NOT_FOUND}}));
}

TEST_F(BackupServer, NamesThatLeaveTheFolderAreRefusedOnEveryRoute) {
  fs::create_directories(backups());
  // A well-formed backup name, so a refusal of an attempt built from it is due to what surrounds
  // the name.
  const std::string valid = "OSKE-TROMBEL-BACKUP-20250101-120000.otbackup";
  // The link passes the name check and leads to the live database, so only a check of where the
  // path ends up can refuse it. If it were followed, a download would hand out the database file.
  fs::create_symlink(server_->root() / "data" / "oske-trombel.db", backups() / valid);
  // Bait outside the folder under the names the attempts point at: none of them may be read or deleted.
  std::ofstream(server_->root() / valid) << "{}";
  struct Case {
    std::string name;  // as sent in the path
    const char* message;
  };
  // The server has to judge the name after percent-decoding: %2F is a slash, %2E a dot, %5C a
  // backslash, %00 a NUL and %0A a line feed. %252E decodes once to %2E, which is still no valid
  // name. The capital extension shows that case matters, and the NUL and line feed that nothing
  // may follow a valid ending.
  const std::vector<Case> cases = {
      {"..%2F" + valid, BAD_NAME},
      {"%2E%2E%2F" + valid, BAD_NAME},
      {"..%5C" + valid, BAD_NAME},
      {"%2Fetc%2Fpasswd", BAD_NAME},
      {std::regex_replace((server_->root() / valid).string(), std::regex("/"), "%2F"), BAD_NAME},
      {"OSKE-TROMBEL-BACKUP-20250101-120000.OTBACKUP", BAD_NAME},
      {"OSKE-TROMBEL-BACKUP-20250101-120000.otbackup%00", BAD_NAME},
      {"OSKE-TROMBEL-BACKUP-20250101-120000.otbackup%0A", BAD_NAME},
      {"%252E%252E%252F" + valid, BAD_NAME},
      {valid, BAD_PATH},  // a link out of the folder
  };
  for (const Case& c : cases) {
    // Ten names on three routes make 30 requests. The message depends on the name alone, while the
    // status depends on the route: 500 for a download, 400 for delete and restore.
    for (auto [method, suffix, status] :
         {std::tuple{"GET", "/download", 500}, std::tuple{"DELETE", "", 400}, std::tuple{"POST", "/restore", 400}}) {
      ApiReply reply = call(method, "/api/backups/" + c.name + suffix);
      EXPECT_EQ(reply.status, status) << method << " " << c.name;
      EXPECT_EQ(reply.body, (Json{{"error", c.message}})) << method << " " << c.name;
    }
  }
  // The DELETE attempts must have removed neither the bait outside the folder nor the link inside
  // it.
  EXPECT_TRUE(fs::exists(server_->root() / valid));
  EXPECT_TRUE(fs::is_symlink(backups() / valid));
  // Removes the link itself, not the database it points to, so that later tests do not find it
  // among the backups.
  fs::remove(backups() / valid);
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}

// A database of this application as exported now, changed by `sql` (run with foreign keys off).
TEST_F(BackupServer, CorruptedPayloadsAreRefusedAndTheLiveDataStay) {
  // A share no default would give, so the check near the end can tell that the data are still the
  // ones set here.
  call("POST", "/api/payroll-settings", Json{{"office_percent", 41}});
  const std::size_t backups_before = call("GET", "/api/backups").body.at("backups").size();
  const std::string live = export_database();
  const std::string live_digest = sha256(live);
  const Json good = payload_of(live);
  const std::string b64_text = good.at("database_b64").get<std::string>();

  // Replaces one field in a copy of the good payload. The digest stays that of the live database,
  // so new database_b64 text that decodes cleanly still fails on the digest.
  auto with = [&](const char* key, Json value) {
    Json p = good;
    p[key] = std::move(value);
    return p;
  };
  auto without = [&](const char* key) {
    Json p = good;
    p.erase(key);
    return p;
  };
  std::string flipped = live;
  // Turns over a single bit in the middle byte; the length and the Base64 form stay valid, which
  // leaves the digest to notice it.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
  std::string broken_page = live;  // page 2's b-tree page type turned into no type at all
  // SQLite keeps the page size big-endian at offsets 16 and 17: bytes 0x10 0x00 give 16 << 8 | 0 =
  // 4096. The unsigned casts keep a byte of 0x80 or more from turning negative. 65536 does not fit
  // in two bytes and is stored as 1.
  std::uint32_t page_size =
      static_cast<std::uint32_t>(static_cast<unsigned char>(live[16]) << 8 | static_cast<unsigned char>(live[17]));
  if (page_size == 1) page_size = 65536;
  // Pages count from 1, so page 2 starts at offset page_size, and its first byte is the type.
  broken_page[page_size] = '\x7f';
  std::string foreign_app;
  {
    ScratchDb db;
    db.exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes(text) VALUES ('cits');");
    foreign_app = db.bytes();
  }
  // With foreign keys enforced SQLite would reject a row pointing at document 999, and there would
  // be no broken link to send.
  std::string broken_links = changed(live,
                                     "PRAGMA foreign_keys=OFF; INSERT INTO work_items (document_id, position, "
                                     "service_code, quantity, unit_price, mechanism, line_total) "
                                     "VALUES (999, 1, 'X', 1, 1, 0, 1);");
  std::string no_matches = changed(live, "DROP TABLE document_matches;");
  // Keeps half the pages, rounded down to a whole page: 21 pages of 4096 bytes become 10, or 40960
  // bytes. The cut falls on a page boundary, so what is missing is whole pages and not part of
  // one.
  std::string truncated_db = live.substr(0, live.size() / page_size / 2 * page_size);

  struct Case {
    const char* name;
    // A function, so the text is built when its turn comes, once per route, and the body of over
    // 25 MiB is not held through the whole table.
    std::function<std::string()> body;  // the request body as sent
    int status;
    std::string message;  // empty: any message
  };
  // The inner lambda copies the value because it runs long after the temporary passed in here is
  // gone.
  auto json_body = [](const Json& value) { return [value] { return json_dumps(value); }; };
  const std::string FORMAT = std::string(backup::NOT_A_BACKUP);
  const std::string VERSION = std::string(backup::BAD_VERSION);
  const std::string DATA = std::string(backup::BAD_DATA);
  const std::string SIZE = std::string(backup::BAD_SIZE);
  const std::string DIGEST = std::string(backup::BAD_DIGEST);
  const std::string WHOLE = std::string(backup::NOT_WHOLE);
  const std::string TABLES = std::string(backup::MISSING_TABLES);
  const std::string LINKS = std::string(backup::BAD_LINKS);
  // The rows follow the order of the checks: format, version, Base64, size, digest, then the
  // database's structure, tables and links. Most spoil one thing and leave the earlier checks
  // satisfied, so the message tells which check stopped the payload. A missing or empty
  // database_b64 counts as a wrong size, but null or another type as bad data. The database cases
  // from the broken page on use payload_of, whose matching digest lets them past the digest check.
  const std::vector<Case> cases = {
      {"a list", json_body(Json::array({good})), 400, FORMAT},
      {"null", json_body(Json()), 400, FORMAT},
      {"no format", json_body(without("format")), 400, FORMAT},
      {"another product", json_body(with("format", "OSKE-KALNS-BACKUP")), 400, FORMAT},
      {"format as a number", json_body(with("format", 1)), 400, FORMAT},
      {"version 2", json_body(with("version", 2)), 400, VERSION},
      {"version text 2", json_body(with("version", "2")), 400, VERSION},
      {"version missing", json_body(without("version")), 400, VERSION},
      {"version null", json_body(with("version", nullptr)), 400, VERSION},
      {"version a word", json_body(with("version", "viens")), 400, VERSION},
      {"version a list", json_body(with("version", Json::array({1}))), 400, VERSION},
      {"data a number", json_body(with("database_b64", 12)), 400, DATA},
      {"data an object", json_body(with("database_b64", Json::object())), 400, DATA},
      {"data null", json_body(with("database_b64", nullptr)), 400, DATA},
      {"truncated base64", json_body(with("database_b64", b64_text.substr(0, b64_text.size() - 1))), 400, DATA},
      {"base64 cut inside a group", json_body(with("database_b64", b64_text.substr(0, b64_text.size() / 2 + 1))), 400,
       DATA},
      {"line break inside", json_body(with("database_b64", b64_text.substr(0, 76) + "\n" + b64_text.substr(76))), 400,
       DATA},
      {"url alphabet", json_body(with("database_b64", "-_8A" + b64_text.substr(4))), 400, DATA},
      {"data missing", json_body(without("database_b64")), 400, SIZE},
      {"data empty", json_body(with("database_b64", "")), 400, SIZE},
      {"digest in capitals",
       json_body(with("sha256",
                      [&] {
                        // The same digest in capitals is refused, so the comparison is by exact
                        // text. The lambda is called on the spot and passes its result to with().
                        std::string upper = live_digest;
                        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                        return upper;
                      }())),
       400, DIGEST},
      {"digest missing", json_body(without("sha256")), 400, DIGEST},
      {"digest a bool", json_body(with("sha256", true)), 400, DIGEST},
      {"flipped bit, old digest", json_body(with("database_b64", b64(flipped))), 400, DIGEST},
      {"whole-file base64 cut at a group",
       json_body(with("database_b64", b64(live.substr(0, live.size() / 3 * 3 - 3)))), 400, DIGEST},
      {"broken page, matching digest", json_body(payload_of(broken_page)), 400, WHOLE},
      {"truncated database, matching digest", json_body(payload_of(truncated_db)), 400, WHOLE},
      {"another application's database", json_body(payload_of(foreign_app)), 400, TABLES},
      {"without document_matches", json_body(payload_of(no_matches)), 400, TABLES},
      {"broken links", json_body(payload_of(broken_links)), 400, LINKS},
      {"no database at all", json_body(payload_of("plain text, not a database at all")), 500, "file is not a database"},
      {"one byte: an empty database to SQLite", json_body(payload_of("x")), 400, TABLES},
      {"body not JSON", [&] { return json_dumps(good).substr(0, 1000); }, 400, http::BAD_JSON.data()},
      {"over the request limit", [] { return "{\"format\": \"" + std::string(26214400, 'A') + "\"}"; }, 400,
       http::BODY_TOO_LARGE.data()},
  };
  // The check the page asks before its question refuses exactly what the restore refuses.
  for (const char* route : {"/api/restore/check", "/api/restore"}) {
    // The full table runs against both routes, and body() is called anew for each request.
    for (const Case& c : cases) {
      std::string body = c.body();
      RawReply reply = send_raw(port(), make_request("POST", route, port(), body));
      EXPECT_EQ(reply.status, c.status) << route << " " << c.name << ": " << reply.body.substr(0, 300);
      // Parsing without exceptions keeps a reply that is not JSON from throwing at this point.
      Json answer = Json::parse(reply.body, nullptr, false);
      if (!c.message.empty()) {
        EXPECT_EQ(answer.value("error", std::string("?")), c.message) << route << " " << c.name;
      }
      // Checked after each case and not once at the end, so that a failure names the payload that
      // did the damage.
      EXPECT_EQ(sha256(export_database()), live_digest) << "the live data changed after: " << route << " " << c.name;
      EXPECT_EQ(call("GET", "/api/health").status, 200) << c.name;
    }
  }
  // A backup that passes is only checked: no safety backup, nothing replaced.
  ApiReply checked = call("POST", "/api/restore/check", good);
  EXPECT_EQ(checked.status, 200) << checked.raw.body;
  // The whole object is compared, so a safety_backup entry in the answer would fail here.
  EXPECT_EQ(checked.body, (Json{{"ok", true}, {"sha256", live_digest}}));
  EXPECT_EQ(sha256(export_database()), live_digest);
  EXPECT_EQ(call("GET", "/api/payroll-settings").body.at("office_percent"), 41.0);
  // Every refusal came before the safety backup; nothing is left in the database folder.
  EXPECT_EQ(call("GET", "/api/backups").body.at("backups").size(), backups_before);
  std::vector<std::string> data_files;
  // A restore that stops halfway could leave a working copy beside the database; after this many
  // refusals the main file must stand alone.
  for (const auto& entry : fs::directory_iterator(server_->root() / "data")) {
    const std::string file = entry.path().filename();
    // The live database's write-ahead log and its index belong to the open database, not to a refusal.
    if (file != "oske-trombel.db-wal" && file != "oske-trombel.db-shm") data_files.push_back(file);
  }
  EXPECT_EQ(data_files, std::vector<std::string>{"oske-trombel.db"});
}

TEST_F(BackupServer, LargestDatabaseOnlyThroughABackupFile) {
  // One byte over the limit is refused by size, whatever it holds.
  fs::create_directories(backups());
  // 50 MiB is 52428800, so this is one byte more. As Base64 it takes 69905068 characters, far
  // above the request limit the previous test runs into, which is why it goes through a file in
  // the backups folder.
  std::string over(52428801, '\0');
  std::string name = "OSKE-TROMBEL-BACKUP-20000101-000000.otbackup";
  write_backup_file(backups() / name, over);
  over.clear();
  ApiReply reply = call("POST", "/api/backups/" + name + "/restore");
  EXPECT_EQ(reply.status, 400);
  // The zeros are no database, yet their digest is right, so the size message shows that the
  // length is judged before the content is opened.
  EXPECT_EQ(reply.body, (Json{{"error", std::string(backup::BAD_SIZE)}}));
  fs::remove(backups() / name);
  EXPECT_EQ(call("GET", "/api/health").status, 200);
}

TEST_F(BackupServer, OlderBackupIsMigratedAndWriteAheadModeStaysOut) {
  // An older database: the four tables, none of the later columns (no lifecycle state, no catalog groups).
  ScratchDb old;
  // The whole script goes through one call. The journal mode comes last and is stored in the
  // file's header, so it travels with the bytes into the payload.
  old.exec(R"sql(
CREATE TABLE payroll_settings (id INTEGER PRIMARY KEY CHECK(id=1), office_percent TEXT NOT NULL);
CREATE TABLE accounting_period_settings (id INTEGER PRIMARY KEY CHECK(id=1), date_from TEXT NOT NULL, date_to TEXT NOT NULL);
CREATE TABLE documents (
  id INTEGER PRIMARY KEY AUTOINCREMENT, document_id TEXT NOT NULL, revision INTEGER NOT NULL DEFAULT 1,
  work_date TEXT NOT NULL, address TEXT NOT NULL, work_coefficient REAL NOT NULL, transport_coefficient REAL NOT NULL,
  transport_price REAL NOT NULL, mechanism_rate REAL NOT NULL, vat_rate REAL NOT NULL, service_base REAL NOT NULL,
  expense_total REAL NOT NULL, mechanism_amount REAL NOT NULL, work_coefficient_amount REAL NOT NULL,
  transport_amount REAL NOT NULL, subtotal REAL NOT NULL, vat_amount REAL NOT NULL, total REAL NOT NULL,
  received_at TEXT NOT NULL, source_payload TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'Importēts',
  UNIQUE(document_id, revision));
CREATE TABLE work_items (
  id INTEGER PRIMARY KEY AUTOINCREMENT, document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  position INTEGER NOT NULL, service_code TEXT NOT NULL, quantity REAL NOT NULL, unit_price REAL NOT NULL,
  mechanism INTEGER NOT NULL DEFAULT 0, line_total REAL NOT NULL);
CREATE TABLE document_matches (
  id INTEGER PRIMARY KEY AUTOINCREMENT, document_a INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  document_b INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE, score INTEGER NOT NULL,
  reasons_json TEXT NOT NULL, decision TEXT NOT NULL DEFAULT 'pending', created_at TEXT NOT NULL,
  UNIQUE(document_a, document_b));
CREATE TABLE document_office_state (
  document_id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE, state TEXT NOT NULL DEFAULT 'Labots',
  data_json TEXT NOT NULL, work_date TEXT NOT NULL, address TEXT NOT NULL, total REAL NOT NULL,
  updated_at TEXT NOT NULL, approved_at TEXT);
INSERT INTO payroll_settings VALUES (1, '38');
INSERT INTO accounting_period_settings VALUES (1, '2024-05-01', '2024-05-31');
INSERT INTO documents (document_id, work_date, address, work_coefficient, transport_coefficient, transport_price,
  mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, work_coefficient_amount, transport_amount,
  subtotal, vat_amount, total, received_at, source_payload)
  VALUES ('TN-1', '2024-05-02', 'Rīga', 1, 1, 0, 0, 21, 10, 0, 0, 0, 0, 10, 2.1, 12.1, '2024-05-02T10:00:00', 'TN1:a');
PRAGMA journal_mode=WAL;
)sql");
  std::string bytes = old.bytes();
  // Offset 18 of the header is the write version: 2 for write-ahead logging, 1 for a rollback
  // journal. Without this check a scratch file in rollback mode would let the test pass without
  // trying the conversion.
  ASSERT_EQ(bytes[18], 2) << "the scratch database should be in write-ahead mode";
  ApiReply reply = call("POST", "/api/restore", payload_of(bytes));
  // Stops the test on failure, since the checks below would then describe the data of earlier
  // tests.
  ASSERT_EQ(reply.status, 200) << reply.raw.body;
  EXPECT_EQ(call("GET", "/api/payroll-settings").body.at("office_percent"), 38.0);
  EXPECT_EQ(call("GET", "/api/accounting-period-settings").body.at("date_to"), "2024-05-31");
  std::string restored = export_database();
  EXPECT_EQ(restored[18], 1);  // a backup is a plain file in rollback mode, whatever the live file's mode
  ScratchDb check(restored);
  // The column is absent from the old CREATE TABLE above, so finding it in the stored definition
  // shows that the restore upgraded the table.
  EXPECT_NE(check.value("SELECT sql FROM sqlite_master WHERE name = 'documents'").find("lifecycle_state"),
            std::string::npos);
  // "0" also proves that the table exists: value() gives an empty string when the query cannot be
  // prepared.
  EXPECT_EQ(check.value("SELECT count(*) FROM catalog_groups"), "0");
  EXPECT_EQ(check.value("SELECT address FROM documents"), "Rīga");
  // The write-ahead scratch file left no log of its own beside the live database.
  for (const auto& entry : fs::directory_iterator(server_->root() / "data")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("oske-trombel-restore-")) << entry.path();
  }
}

// Restores of a large backup cut off by SIGKILL at different moments: after a restart the database is whole and
// holds the old or the new data, never a mix.
TEST(BackupKill, RestoreKilledMidwayLeavesOldOrNewData) {
  // A server of its own, because the test kills it repeatedly and the shared one must stay up for
  // the suite.
  ServerProcess server;
  server.start();
  const std::uint16_t port = server.port();
  // The share marks which data the server holds: 11 for the old, 22 for the new.
  api(port, "POST", "/api/payroll-settings", Json{{"office_percent", 11}});
  std::string live = unb64(api(port, "GET", "/api/backup").body.at("database_b64").get<std::string>());

  // The new data: another payroll share and some tens of MB of catalog rows, so the copy takes a while.
  constexpr int ROWS = 8000;
  std::string large = changed(live,
                              "UPDATE payroll_settings SET office_percent = '22';"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                  std::to_string(ROWS) +
                                  ") INSERT INTO catalog (code, name, unit, created_at, updated_at) "
                                  "SELECT 'K' || i, 'Darbs ' || i, hex(randomblob(1200)), '', '' FROM n;");
  // The lower bound leaves room for the log to grow by the 16 MiB the third round waits for. The
  // upper one keeps the database under the size limit, where the restore would be refused before
  // any copying.
  ASSERT_GT(large.size(), 20u << 20);
  ASSERT_LT(large.size(), 50u << 20);
  const std::string name = "OSKE-TROMBEL-BACKUP-20000101-000000.otbackup";
  fs::create_directories(server.root() / "backups");
  // Tens of MB of Base64 would not pass the request limit, so the restore reads the backup from
  // the folder by name.
  write_backup_file(server.root() / "backups" / name, large);
  large.clear();
  const std::string target = "/api/backups/" + name + "/restore";
  const fs::path db_file = server.root() / "data" / "oske-trombel.db";
  const fs::path log_file = server.root() / "data" / "oske-trombel.db-wal";
  // Database and log together, since the new pages may be in either. A missing log sets the error
  // code and counts as 0; the value file_size returns then is the largest possible number and must
  // not be added.
  auto stored_size = [&] {
    std::error_code ignored;
    const std::uintmax_t log = fs::file_size(log_file, ignored);
    return fs::file_size(db_file) + (ignored ? 0 : log);
  };
  const auto old_size = stored_size();

  // The copy into the live database writes the new pages into its write-ahead log, which the start-up after a
  // kill replays only when the copy's commit reached it; the log growing shows that the copy is under way. Each
  // kill falls at a different point of it; the last lets the restore finish first.
  int old_seen = 0, new_seen = 0, journals_seen = 0;
  // Growth to wait for before the kill: 1, 8 and 16 MiB over old_size. 0 is no threshold but means
  // waiting for the answer. The explicit type gives the list one element type.
  for (std::uintmax_t grown :
       {std::uintmax_t{1} << 20, std::uintmax_t{8} << 20, std::uintmax_t{16} << 20, std::uintmax_t{0}}) {
    std::atomic<bool> answered = false;
    // The request blocks until the server answers or dies, so it runs on its own thread while this
    // one watches the files. An exception leaving a thread would end the test program, hence the
    // catch inside. The captures are references, so the join must come before the end of this
    // round.
    std::thread request([&] {
      try {
        send_raw(port, make_request("POST", target, port, std::string("{}")), std::chrono::seconds(600));
        answered = true;
      } catch (const std::runtime_error&) {
        // the server died under the request, as intended
      }
    });
    // The round that lets the restore finish waits as long as a sanitised build on a loaded machine needs; the
    // others give up after a while and kill wherever the copy has got to.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(grown == 0 ? 600 : 30);
    while (std::chrono::steady_clock::now() < deadline) {
      // The flag is atomic because the request thread sets it while this loop reads it.
      if (grown == 0 ? answered.load() : stored_size() >= old_size + grown) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(server.pid(), SIGKILL);
    // The kill breaks the connection, so the blocked request returns and the join does not wait
    // for its long timeout.
    request.join();
    server.stop();  // reaps the killed process
    {
      std::error_code ignored;
      // Looked at before the restart, which opens the database and may use up the log. The size
      // call runs first and sets the error code; on error it returns a huge number, so the second
      // condition is needed to rule out a missing file.
      if (fs::file_size(log_file, ignored) > 0 && !ignored) ++journals_seen;
    }

    // The same port again, because later requests, including those of the next rounds, use the
    // number read at the beginning.
    server.start(port);  // its start-up opens the database, which rolls an unfinished copy back
    for (const auto& entry : fs::directory_iterator(server.root() / "data")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("oske-trombel-restore-"))
          << entry.path() << " left behind after a restart";
    }
    // What the restarted server holds, the log included.
    ScratchDb db(unb64(api(port, "GET", "/api/backup").body.at("database_b64").get<std::string>()));
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
    std::string percent = db.value("SELECT office_percent FROM payroll_settings");
    std::string rows = db.value("SELECT count(*) FROM catalog");
    // Share and catalog rows sit in different tables but changed in one restore, so they must
    // agree: 11 with 0 rows or 22 with 8000. Any other pair is a mix of old and new.
    if (percent == "11") {
      EXPECT_EQ(rows, "0") << "old share with new rows, killed at +" << grown;
      ++old_seen;
    } else {
      EXPECT_EQ(percent, "22") << "killed at +" << grown;
      EXPECT_EQ(rows, std::to_string(ROWS)) << "new share without all its rows, killed at +" << grown;
      ++new_seen;
      // Puts the old data back so the next round starts from 11 and an empty catalog; otherwise a
      // kill that saved nothing would look like a finished restore.
      api(port, "POST", "/api/restore", payload_of(live));
    }
  }
  // Where a kill falls depends on the machine, so no split between old and new is demanded. At
  // least one kill must leave a log, though, or recovery was never put to work.
  EXPECT_GT(journals_seen, 0) << "no kill left a log to replay or discard";
  // The last round waits for the answer before killing, so the new data should be seen at least
  // once.
  EXPECT_GT(new_seen, 0);
  std::printf("killed restores: %d left the old data, %d the new; %d left a write-ahead log behind\n", old_seen,
              new_seen, journals_seen);
}

}  // namespace
}  // namespace oske::e2e
