/*
 * Runs the backup code end to end against a real database: encoding, payloads, backup files, the
 * list, name checks, restore and the move to a new accounting period. The fixture gives each test
 * a folder of its own and points both the app paths and the system's temporary folder into it, so
 * a test can prove that nothing was left behind by looking at what the folders hold. A typical
 * test saves a setting, takes a backup, changes the setting and restores, so that the old value
 * can only have come from the backup. The app paths and the environment variable belong to the
 * whole process, so these tests must not run side by side in one process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common_core/core/errors.h"
#include "platform/local_time.h"
#include "platform/utf8.h"
#include "server/backup/backup_files.h"
#include "server/backup/backup_messages.h"
#include "server/backup/base64.h"
#include "server/backup/payload.h"
#include "server/office/office_messages.h"
#include "server/office/settings.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"
#include "server/store/store_test_support.h"

namespace oske::backup {
namespace {

namespace fs = std::filesystem;
using store::testing::local_time;
using store::testing::PinnedClock;

// Runs `fn` and returns the message of the ValidationError it throws, or "(accepted)" when it
// throws nothing, so one EXPECT_EQ checks both that it refused and why. Exceptions of unrelated
// types pass through and fail the test.
template <typename F>
std::string validation_failure(F&& fn) {
  try {
    fn();
  } catch (const ValidationError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(Base64, RoundTripsEveryTailLengthAndRefusesLooseForms) {
  std::string bytes;
  // 7 shares no factor with 256, so the first 256 steps give every byte value once, zero and those
  // above 127 included; the last 44 repeat.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  // Lengths 0 to 7 meet each remainder by 3 at least twice, so no padding, "=" and "==" all occur,
  // and the empty text too.
  for (std::size_t n = 0; n <= 7; ++n) {
    std::string text = base64_encode(bytes.substr(0, n));
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode_strict(text), bytes.substr(0, n)) << n;
  }
  // The bits 11111011 11111111 split into 62, 63 and 60 (the last filled up with two zero bits),
  // which are "+", "/" and "8": both characters in which the standard alphabet differs from the
  // URL-safe one.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64_decode_strict(base64_encode(bytes)), bytes);
  // In turn: too little, too much and misplaced padding, two texts joined, white space inside,
  // before and after, the URL-safe alphabet, and lengths that are no multiple of four.
  for (const char* bad :
       {"QQ=", "Q===", "====", "QQ=A", "QQ==QQ==", "QQ\n==", " QQ==", "QUJD\r\n", "Q-8=", "Q_8=", "QUJ", "QUJD="}) {
    EXPECT_EQ(base64_decode_strict(bad), std::nullopt) << bad;
  }
  // The published test vector for "abc" ties the digest to the standard; the other checks here
  // only compare sha256_hex with itself.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths come before init_db, which must create its database in the test's folder. Both
    // roots are the same folder, so "data" and "backups" lie side by side in it.
    store::set_app_paths({dir_.path(), dir_.path()});
    store::init_db();
    // The payload's temporary copy goes to the system's temporary folder: here one of the test's own.
    fs::create_directories(dir_.path() / "tmp");
    // The old value is kept as an optional, so that a variable that was not set is removed again
    // afterwards instead of being left empty.
    saved_tmpdir_ = platform::env_utf8(TEMP_VARIABLE);
    set_temp_variable(platform::path_to_utf8(dir_.path() / "tmp"));
  }
  // Runs after a failed assertion too, and before dir_ is destroyed, so the variable does not go
  // on naming a deleted folder.
  void TearDown() override { set_temp_variable(saved_tmpdir_); }
  static void set_temp_variable(const std::optional<std::string>& value) {
    platform::set_env_utf8(TEMP_VARIABLE, value);
  }
#ifdef _WIN32
  // GetTempPathW, behind temp_directory_path, reads TMP first.
  static constexpr const char* TEMP_VARIABLE = "TMP";
#else
  // The first variable that temp_directory_path looks at on Linux, so it wins over others that may
  // be set.
  static constexpr const char* TEMP_VARIABLE = "TMPDIR";
#endif
  bool temporary_folder_empty() const { return fs::is_empty(dir_.path() / "tmp"); }
  std::optional<std::string> saved_tmpdir_;
  // Keeps the order of list_backup_files, newest modification first, so comparing the result
  // checks the order as well.
  std::vector<std::string> backup_names() {
    std::vector<std::string> names;
    for (const Json& entry : list_backup_files()) names.push_back(entry.at("name").get<std::string>());
    return names;
  }
  // The data folder's files but the live database's own write-ahead log and index, which stay while it is open.
  std::vector<std::string> data_folder() {
    // A directory is read in no fixed order, so the result is compared with a single expected
    // name; a test that expects more must sort first.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "data")) {
      const std::string name = platform::path_to_utf8(entry.path().filename());
      if (name != "oske-trombel.db-wal" && name != "oske-trombel.db-shm") names.push_back(name);
    }
    return names;
  }
  store::testing::TempDir dir_;
};

TEST_F(BackupTest, RestoreBringsBackTheDataAndKeepsTheReplacedOnesInTheSafetyBackup) {
  office::save_payroll_settings(Json{{"office_percent", 30}});
  Json payload = create_backup_payload();
  EXPECT_EQ(payload.at("format"), "OSKE-TROMBEL-BACKUP");
  EXPECT_EQ(payload.at("version"), 1);
  // The digest covers the database's bytes, not their Base64 text.
  EXPECT_EQ(payload.at("sha256"), sha256_hex(*base64_decode_strict(payload.at("database_b64").get<std::string>())));

  // backup_payload_text must give the same bytes as json_dumps in both styles.
  for (JsonStyle style : {JsonStyle::kCompact, JsonStyle::kIndent2}) {
    EXPECT_EQ(backup_payload_text(payload, style), json_dumps(payload, style));
  }

  office::save_payroll_settings(Json{{"office_percent", 70}});
  Json reply = restore_backup_payload(payload);
  EXPECT_EQ(reply.at("ok"), true);
  EXPECT_EQ(reply.at("sha256"), payload.at("sha256"));
  EXPECT_EQ(office::payroll_settings().at("office_percent"), 30.0);
  // Exactly one file: making a payload writes none to the backup folder, and the restore adds its
  // safety backup.
  EXPECT_EQ(backup_names(), std::vector<std::string>{reply.at("safety_backup").get<std::string>()});
  // The temporary files of the payloads and of the restore are gone.
  EXPECT_EQ(data_folder(), std::vector<std::string>{"oske-trombel.db"});
  EXPECT_TRUE(temporary_folder_empty());

  // The safety backup is a file in the two-space form and holds what was replaced.
  fs::path safety = safe_backup_path(reply.at("safety_backup").get<std::string>());
  std::ifstream in(safety);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"OSKE-TROMBEL-BACKUP\",\n  \"version\": 1,\n")) << text.substr(0, 80);
  EXPECT_NE(text.back(), '\n');
  restore_backup_file(safety);
  EXPECT_EQ(office::payroll_settings().at("office_percent"), 70.0);
}

TEST_F(BackupTest, BackupFileReaderTakesAByteOrderMarkAndCompactJson) {
  office::save_payroll_settings(Json{{"office_percent", 12}});
  std::string compact = json_dumps(create_backup_payload());
  office::save_payroll_settings(Json{{"office_percent", 13}});
  fs::path file = dir_.path() / "export.otbackup";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the restore reads it.
  std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF" << compact;
  restore_backup_file(file);
  EXPECT_EQ(office::payroll_settings().at("office_percent"), 12.0);

  // A refusal after the temporary copy was written leaves nothing behind either.
  fs::path other = dir_.path() / "other.db";
  store::with_db(other, [](store::Db& db) { db.exec("CREATE TABLE notes(text TEXT)"); });
  std::ifstream other_in(other, std::ios::binary);
  std::string other_bytes((std::istreambuf_iterator<char>(other_in)), std::istreambuf_iterator<char>());
  // The digest is taken from these very bytes, so format, version and checksum all hold and only
  // the missing tables are left to refuse.
  Json foreign = {{"format", "OSKE-TROMBEL-BACKUP"},
                  {"version", 1},
                  {"sha256", sha256_hex(other_bytes)},
                  {"database_b64", base64_encode(other_bytes)}};
  EXPECT_EQ(validation_failure([&] { restore_backup_payload(foreign); }), MISSING_TABLES);
  EXPECT_TRUE(temporary_folder_empty());
  EXPECT_EQ(data_folder(), std::vector<std::string>{"oske-trombel.db"});

  // The first text is well-formed JSON except for a byte that is never valid UTF-8, the second
  // stops before its value. Both must be refused as validation failures; the wording is left open.
  std::ofstream(file, std::ios::binary) << "{\"format\": \"\xff\"}";
  EXPECT_NE(validation_failure([&] { restore_backup_file(file); }), "(accepted)");
  std::ofstream(file, std::ios::binary) << "{\"format\": ";
  EXPECT_NE(validation_failure([&] { restore_backup_file(file); }), "(accepted)");
  try {
    restore_backup_file(dir_.path() / "missing.otbackup");
    ADD_FAILURE() << "a missing file was restored";
  } catch (const ValidationError&) {
    ADD_FAILURE() << "a missing file is not a validation failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), BACKUP_NOT_FOUND);
  }
}

TEST_F(BackupTest, BackupsInOneSecondGetTheNextFreeSuffix) {
  // With the clock pinned every name has the same base, so only the suffix can tell the files
  // apart. backup_file_name merely looks: the name it gives is still free for the
  // create_backup_file after it.
  PinnedClock clock(local_time(2025, 3, 4, 5, 6, 7));
  EXPECT_EQ(backup_file_name(), "OSKE-TROMBEL-BACKUP-20250304-050607.otbackup");
  EXPECT_EQ(create_backup_file().filename(), "OSKE-TROMBEL-BACKUP-20250304-050607.otbackup");
  EXPECT_EQ(backup_file_name(), "OSKE-TROMBEL-BACKUP-20250304-050607-1.otbackup");
  EXPECT_EQ(create_backup_file().filename(), "OSKE-TROMBEL-BACKUP-20250304-050607-1.otbackup");
  EXPECT_EQ(create_backup_file().filename(), "OSKE-TROMBEL-BACKUP-20250304-050607-2.otbackup");

  // Taken at the same moment from several threads, every backup still gets a file of its own.
  std::vector<std::thread> threads;
  // Sized before the threads start, since each one writes through a reference to its own element.
  std::vector<std::string> names(4);
  for (std::string& name : names) {
    threads.emplace_back([&name] { name = create_backup_file().filename().string(); });
  }
  for (auto& t : threads) t.join();
  std::sort(names.begin(), names.end());
  // std::unique finds only equal neighbours, hence the sort; it returns the end when there are
  // none. Three earlier files and these four make the 7 below.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(list_backup_files().size(), 7u);
}

TEST_F(BackupTest, ListShowsTheNewestModificationFirstAndOnlyBackupNames) {
  fs::create_directories(dir_.path() / "backups");
  // "{}" is the shortest content the list accepts as whole. The time is set after the stream has
  // closed, because writing would renew it.
  auto make = [&](const std::string& name, std::time_t mtime) {
    fs::path path = dir_.path() / "backups" / name;
    std::ofstream(path) << "{}";
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(mtime)));
  };
  // The dates in the names run against the modification times, so sorting by name would fail. The
  // newest file of all, notes.txt, drops out by its name.
  make("OSKE-TROMBEL-BACKUP-20200101-000000.otbackup", 3000);
  make("OSKE-TROMBEL-BACKUP-20990101-000000.otbackup", 1000);
  make("OSKE-TROMBEL-BACKUP-renamed by hand.otbackup", 2000);
  make("notes.txt", 4000);
#ifndef _WIN32
  // (Windows lets only administrators make links.)
  fs::create_symlink("/etc/hostname", dir_.path() / "backups" / "OSKE-TROMBEL-BACKUP-20210101-000000.otbackup");
#endif
  // Times 3000, 2000, 1000. The list asks only for the prefix and the ending, so the file renamed
  // by hand stays, while safe_backup_path would refuse its name. The link has a fitting name but
  // is not a regular file.
  EXPECT_EQ(backup_names(), (std::vector<std::string>{"OSKE-TROMBEL-BACKUP-20200101-000000.otbackup",
                                                      "OSKE-TROMBEL-BACKUP-renamed by hand.otbackup",
                                                      "OSKE-TROMBEL-BACKUP-20990101-000000.otbackup"}));
  Json first = list_backup_files().at(0);
  EXPECT_EQ(first.at("size"), 2);
  // Worked out in the machine's own time zone, so the test holds in every zone.
  const std::tm tm = platform::local_time(3000);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &tm);
  EXPECT_EQ(first.at("created_at"), expected);
}

TEST_F(BackupTest, SafePathTakesOnlyThePatternInsideTheFolder) {
  const std::string good = "OSKE-TROMBEL-BACKUP-20250101-120000.otbackup";
  // The expected folder is made canonical because the function returns a resolved path, and the
  // temporary folder may itself lie behind a link. The file does not exist, which is allowed.
  EXPECT_EQ(safe_backup_path(good), fs::canonical(dir_.path()) / "backups" / good);
  EXPECT_EQ(safe_backup_path("OSKE-TROMBEL-BACKUP-20250101-120000-12.otbackup").filename(),
            "OSKE-TROMBEL-BACKUP-20250101-120000-12.otbackup");
  const std::vector<std::string> bad = {"../" + good,
                                        "/" + good,
                                        "OSKE-TROMBEL-BACKUP-20250101-120000.OTBACKUP",
                                        "OSKE-TROMBEL-BACKUP-2025011-120000.otbackup",
                                        "OSKE-TROMBEL-BACKUP-20250101-120000-.otbackup",
                                        "OSKE-TROMBEL-BACKUP-20250101-120000.otbackup/",
                                        "OSKE-TROMBEL-BACKUP-20250101-120000.otbackup\n",
                                        ""};
  for (const std::string& name : bad) {
    EXPECT_EQ(validation_failure([&] { safe_backup_path(name); }), BAD_NAME) << name;
  }
#ifndef _WIN32
  // A valid name that is a link out of the folder resolves outside it.
  const char* BAD_PATH = "Nederīgs rezerves kopijas ceļš.";
  fs::create_directories(dir_.path() / "backups");
  // The name passes the pattern, so only the check of the resolved parent folder can refuse it:
  // the link leads to /etc.
  fs::create_symlink("/etc/hostname", dir_.path() / "backups" / good);
  EXPECT_EQ(validation_failure([&] { safe_backup_path(good); }), BAD_PATH);
#endif
}

TEST_F(BackupTest, NewAccountingPeriodFollowsTheOldEndAfterOneBackup) {
  struct Case {
    const char* from;
    const char* to;
    const char* next_from;
    const char* next_to;
  };
  // An end within a month gives the rest of that month (14 February, so the 15th to the 28th), an
  // end on its last day gives the whole next one, across the year's end and into a leap February.
  // Dates without leading zeros are read and come back padded.
  for (const Case& c : {Case{"2025-01-15", "2025-02-14", "2025-02-15", "2025-02-28"},
                        Case{"2024-12-01", "2024-12-31", "2025-01-01", "2025-01-31"},
                        Case{"2024-01-01", "2024-01-31", "2024-02-01", "2024-02-29"},
                        Case{"2024-2-1", "2024-2-9", "2024-02-10", "2024-02-29"}}) {
    office::save_accounting_period_settings(Json{{"date_from", c.from}, {"date_to", c.to}});
    std::size_t before = list_backup_files().size();
    Json reply = start_new_accounting_period();
    EXPECT_EQ(reply.at("ok"), true);
    EXPECT_EQ(reply.at("period"), (Json{{"date_from", c.next_from}, {"date_to", c.next_to}})) << c.to;
    EXPECT_EQ(list_backup_files().size(), before + 1);
    EXPECT_EQ(reply.at("backup").at("name"), list_backup_files().at(0).at("name"));
  }
  // An end date that cannot be read fails after the backup file was written.
  store::with_db([](store::Db& db) { db.run("UPDATE accounting_period_settings SET date_to = 'x'"); });
  std::size_t before = list_backup_files().size();
  EXPECT_EQ(validation_failure([] { start_new_accounting_period(); }), office::PERIOD_INVALID);
  EXPECT_EQ(list_backup_files().size(), before + 1);
}

// The data folder of a user whose name has Latvian letters: on Windows every narrow path call would land in
// another folder (the ANSI code page's spelling of the name) or fail.
TEST_F(BackupTest, BackupAndRestoreWorkUnderAFolderWithLatvianLetters) {
  // The escapes spell out the UTF-8 bytes, whatever encoding the compiler assumes for the source.
  // A hex escape swallows every hex digit after it, so a letter from a to f must not follow one
  // directly.
  const fs::path root = dir_.path() / platform::path_from_utf8("J\xC4\x81nis B\xC4\x93rzi\xC5\x86\xC5\xA1");
  fs::create_directories(root);
  // Moves the app away from the folder SetUp prepared, so the database has to be created anew. The
  // temporary folder stays where it was, and temporary_folder_empty still looks in the right
  // place.
  store::set_app_paths({root, root});
  store::init_db();
  office::save_payroll_settings(Json{{"office_percent", 41}});
  const fs::path file = create_backup_file();
  EXPECT_EQ(file.parent_path(), root / "backups");
  // ASSERT rather than EXPECT, since the next check reads entry 0 of the list.
  ASSERT_EQ(backup_names(), std::vector<std::string>{platform::path_to_utf8(file.filename())});
  EXPECT_EQ(list_backup_files().at(0).at("size"), static_cast<std::int64_t>(fs::file_size(file)));
  office::save_payroll_settings(Json{{"office_percent", 42}});
  // The name goes from path to text and back, as it does when it is listed and then asked for.
  restore_backup_file(safe_backup_path(platform::path_to_utf8(file.filename())));
  EXPECT_EQ(office::payroll_settings().at("office_percent"), 41.0);
  EXPECT_TRUE(fs::exists(root / "data" / "oske-trombel.db"));
  EXPECT_TRUE(temporary_folder_empty());
}

}  // namespace
}  // namespace oske::backup
