#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common_core/core/code_layers.h"
#include "desktop/bridge.h"
#include "desktop/desktop_messages.h"
#include "desktop/probe.h"
#include "desktop/startup.h"
#include "server/store/clock.h"
#include "server/store/store_test_support.h"

namespace oske::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using TempFolder = oske::store::testing::TempDir;

// The files of `folder` whose names start with ".oske-export-": what a failed export must not leave.
std::vector<std::string> export_temps(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".oske-export-")) found.push_back(name);
  }
  return found;
}

Json fake_payload() {
  return Json{{"format", "OSKE-TROMBEL-BACKUP"},
              {"version", 1},
              {"created_at", "2026-12-21T03:04:05"},
              {"sha256", std::string(64, 'a')},
              {"database_b64", "U1FMaXRlIGZvcm1hdCAzAA=="}};
}

SaveDialog choosing(const fs::path& path, std::string* suggested = nullptr) {
  return [path, suggested](const std::string& name) -> std::optional<fs::path> {
    if (suggested != nullptr) *suggested = name;
    return path;
  };
}

// --- export ---------------------------------------------------------------------------------------------------

TEST(Export, SuggestsTheTimeStampedNameAndAddsTheExtensionUnlessPresentInAnyCase) {
  EXPECT_EQ(suggested_export_name("2026-12-21T03:04:05"), "OSKE-TROMBEL-DATA-20261221-030405.otbackup");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/x/data", "/x/data.otbackup"},
      {"/x/DATA.OTBACKUP", "/x/DATA.OTBACKUP"},
      {"/x/Dati.OtBackup", "/x/Dati.OtBackup"},
      {"/x/data.json", "/x/data.json.otbackup"},
      {"/x/data.otbackup.bak", "/x/data.otbackup.bak.otbackup"},
      {"/x/.otbackup", "/x/.otbackup.otbackup"},  // a hidden file's name has no extension
  };
  for (const auto& [chosen, expected] : cases) EXPECT_EQ(export_target(chosen), fs::path(expected)) << chosen;
}

TEST(Export, WritesTheIndentedPayloadUnderTheTargetNameReplacingAnOldFileCompletely) {
  TempFolder folder;
  const fs::path target = folder.path() / "dati.OTBACKUP";
  write_file(target, std::string(100000, 'x'));  // longer than the export: nothing of it may remain

  std::string suggested;
  Json result = export_data(choosing(target, &suggested), fake_payload);

  EXPECT_EQ(result.dump(), R"({"ok":true,"name":"dati.OTBACKUP"})");
  EXPECT_THAT(suggested, StartsWith("OSKE-TROMBEL-DATA-"));
  EXPECT_EQ(read_file(target), json_dumps(fake_payload(), JsonStyle::kIndent2));
  EXPECT_THAT(read_file(target), StartsWith("{\n  \"format\": \"OSKE-TROMBEL-BACKUP\",\n  \"version\": 1,"));
  EXPECT_TRUE(export_temps(folder.path()).empty());

  // A name ending in .json gets the extension added: the .json file itself is not touched.
  write_file(folder.path() / "vecs.json", "old");
  EXPECT_EQ(export_data(choosing(folder.path() / "vecs.json"), fake_payload)["name"], "vecs.json.otbackup");
  EXPECT_EQ(read_file(folder.path() / "vecs.json"), "old");
  EXPECT_EQ(read_file(folder.path() / "vecs.json.otbackup"), json_dumps(fake_payload(), JsonStyle::kIndent2));
}

TEST(Export, CancelledDialogWritesNothingAndBuildsNoPayload) {
  bool built = false;
  auto payload = [&] {
    built = true;
    return fake_payload();
  };
  for (const std::optional<fs::path>& answer : {std::optional<fs::path>(), std::optional<fs::path>(fs::path())}) {
    Json result = export_data([answer](const std::string&) { return answer; }, payload);
    EXPECT_EQ(result.dump(), R"({"cancelled":true})");
  }
  EXPECT_FALSE(built);
}

// Each failure comes back with its message; the old file keeps its content and no temporary file is left.
TEST(Export, FailureWhileBuildingOrWritingLeavesTheOldFileAndNoTemporaryFile) {
  TempFolder folder;
  const fs::path target = folder.path() / "dati.otbackup";
  write_file(target, "the previous export");

  EXPECT_THROW(
      {
        try {
          export_data(choosing(target), []() -> Json { throw std::runtime_error("datubāze aizņemta"); });
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "datubāze aizņemta");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(read_file(target), "the previous export");
  EXPECT_TRUE(export_temps(folder.path()).empty());

  // A write that stops part-way: the file size limit cuts the temporary file off after 1000 bytes.
  Json big = fake_payload();
  big["database_b64"] = std::string(100000, 'Q');
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    export_data(choosing(target), [&] { return big; });
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_THAT(message, HasSubstr(FILE_NOT_WRITTEN));
  EXPECT_EQ(read_file(target), "the previous export");
  EXPECT_TRUE(export_temps(folder.path()).empty());

  // The rename cannot replace a folder of the target's name: the folder stays, the temporary file goes.
  fs::create_directory(folder.path() / "mape.otbackup");
  EXPECT_THROW(export_data(choosing(folder.path() / "mape.otbackup"), fake_payload), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(folder.path() / "mape.otbackup"));
  EXPECT_TRUE(export_temps(folder.path()).empty());

  // A folder that does not exist: nothing can be created.
  EXPECT_THROW(export_data(choosing(folder.path() / "nav" / "dati"), fake_payload), std::runtime_error);
}

// --- own pages (camera permission) ---------------------------------------------------------------------------

TEST(OwnPage, OnlyTheServersOwnOriginCounts) {
  const std::string origin = "http://127.0.0.1:8123";
  for (const auto& [uri, own] : std::vector<std::pair<std::string, bool>>{{"http://127.0.0.1:8123/#/import", true},
                                                                          {"http://127.0.0.1:8123/", true},
                                                                          {"http://127.0.0.1:8123", true},
                                                                          {"http://127.0.0.1:81234/", false},
                                                                          {"http://127.0.0.1:8123.example.com/", false},
                                                                          {"http://127.0.0.1:8123@example.com/", false},
                                                                          {"http://localhost:8123/", false},
                                                                          {"https://127.0.0.1:8123/", false},
                                                                          {"http://127.0.0.1:8124/", false},
                                                                          {"about:blank", false},
                                                                          {"", false}}) {
    EXPECT_EQ(is_own_page(origin, uri), own) << uri;
  }
  EXPECT_FALSE(is_own_page("", "http://127.0.0.1:8123/"));
}

// --- choose_backup ----------------------------------------------------------------------------------------------

OpenDialog opening(const std::optional<fs::path>& path) {
  return [path] { return path; };
}

TEST(ChooseBackup, ReturnsTheNameAndTheTextWithoutAByteOrderMark) {
  TempFolder folder;
  const std::string text = "{\n  \"format\": \"OSKE-TROMBEL-BACKUP\", \"piezīme\": \"Rīga\"\n}";
  write_file(folder.path() / "ar-bom.OTBACKUP", "\xEF\xBB\xBF" + text);
  write_file(folder.path() / "bez.otbackup", text);

  for (const char* name : {"ar-bom.OTBACKUP", "bez.otbackup"}) {
    Json result = choose_backup(opening(folder.path() / name));
    EXPECT_EQ(result, (Json{{"name", name}, {"content", text}})) << name;
  }
  EXPECT_EQ(choose_backup(opening(std::nullopt)).dump(), R"({"cancelled":true})");
}

TEST(ChooseBackup, RefusesOtherExtensionsInvalidUtf8AndUnreadableFiles) {
  TempFolder folder;
  write_file(folder.path() / "dati.json", "{}");
  try {
    choose_backup(opening(folder.path() / "dati.json"));
    ADD_FAILURE() << "a .json file was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), NOT_AN_OTBACKUP);
  }

  // The failure carries the UTF-8 reader's own message.
  write_file(folder.path() / "bojāts.otbackup", "{\"a\": \"\xC4\"}");
  std::string expected;
  try {
    core::check_utf8("{\"a\": \"\xC4\"}");
  } catch (const std::exception& e) {
    expected = e.what();
  }
  ASSERT_FALSE(expected.empty());
  try {
    choose_backup(opening(folder.path() / "bojāts.otbackup"));
    ADD_FAILURE() << "invalid UTF-8 was accepted";
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), expected);
  }

  EXPECT_THROW(choose_backup(opening(folder.path() / "nav.otbackup")), std::runtime_error);
}

// --- readiness probes -------------------------------------------------------------------------------------------

// A listening socket on a free port that answers each request with the status `status_for(target)`; with
// `answer` false it accepts nothing (connections queue and time out).
class FakeServer {
 public:
  FakeServer(std::function<int(const std::string&)> status_for, bool answer = true)
      : status_for_(std::move(status_for)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("fake server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    if (answer) thread_ = std::thread([this] { loop(); });
  }
  ~FakeServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void loop() {
    while (!stopping_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ++requests_;
      std::string target = request.substr(4, request.find(' ', 4) - 4);
      std::string reply = "HTTP/1.0 " + std::to_string(status_for_(target)) + " X\r\nContent-Length: 2\r\n\r\nok";
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::function<int(const std::string&)> status_for_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
};

TEST(Probes, AServerThatAnswersIsReadyAfterOneAttempt) {
  FakeServer server([](const std::string&) { return 200; });
  ProbeOutcome outcome = probe_server(server.port());
  EXPECT_TRUE(outcome.ready);
  EXPECT_EQ(outcome.attempts, 1);
  EXPECT_EQ(server.requests(), 2);  // /api/health, then /
}

TEST(Probes, APortNobodyAnswersUsesAllAttemptsAndNamesTheLastFailure) {
  const std::uint16_t port = choose_free_port();  // closed again: connections are refused
  ProbeOutcome outcome = probe_server(port, ProbeOptions{100, std::chrono::milliseconds(0), std::chrono::seconds(1)});
  EXPECT_FALSE(outcome.ready);
  EXPECT_EQ(outcome.attempts, 100);
  EXPECT_EQ(
      probe_failure_message(outcome),
      "OSKE TROMBEL startup probe failed: health=False, ui=False, last_error=GET /api/health: Connection refused");
}

TEST(Probes, ErrorStatusesAndSilenceAreFailedAttempts) {
  // The health route answers, the start page does not: the last results say so.
  FakeServer half([](const std::string& target) { return target == "/" ? 503 : 200; });
  ProbeOutcome outcome =
      probe_server(half.port(), ProbeOptions{3, std::chrono::milliseconds(0), std::chrono::seconds(1)});
  EXPECT_EQ(outcome.attempts, 3);
  EXPECT_EQ(probe_failure_message(outcome),
            "OSKE TROMBEL startup probe failed: health=True, ui=False, last_error=GET /: HTTP Error 503");

  // A server that accepts the connection but never replies: each request ends at its time-out.
  FakeServer silent([](const std::string&) { return 200; }, false);
  outcome = probe_server(silent.port(), ProbeOptions{2, std::chrono::milliseconds(0), std::chrono::milliseconds(50)});
  EXPECT_FALSE(outcome.ready);
  EXPECT_EQ(outcome.last_error, "GET /api/health: timed out");
}

// --- the run as a whole -----------------------------------------------------------------------------------------

class DesktopRun : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("LOCALAPPDATA", local_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("LOCALAPPDATA"); }
  fs::path app_folder() const { return local_.path() / "OSKE Product Family" / "OSKE TROMBEL"; }
  int run(std::vector<const char*> args, const WindowRun& window) {
    args.insert(args.begin(), "oske-trombel-desktop");
    return run_desktop(static_cast<int>(args.size()), args.data(), OSKE_APP_DIR, window);
  }

  TempFolder local_;
};

TEST_F(DesktopRun, TheWindowGetsTheServingStartPageAndAFailureIsLoggedReplacingTheOldLog) {
  fs::create_directories(app_folder());
  write_file(app_folder() / STARTUP_LOG, std::string(5000, 'o'));
  std::string url;
  int status = run({}, [&](const std::string& start_page) {
    url = start_page;
    EXPECT_EQ(std::getenv("OSKE_DESKTOP"), std::string("1"));
    const std::string port = std::getenv("OSKE_TROMBEL_PORT");
    EXPECT_EQ(start_page, "http://127.0.0.1:" + port + "/");
    EXPECT_EQ(probe_get(static_cast<std::uint16_t>(std::stoi(port)), "/", std::chrono::seconds(5)), 200);
    throw std::runtime_error("Logu nevar atvērt: nav displeja");
  });
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(url.empty());
  EXPECT_TRUE(fs::exists(app_folder() / "data" / "oske-trombel.db"));
  const std::string log = read_file(app_folder() / STARTUP_LOG);
  EXPECT_THAT(log, StartsWith("Logu nevar atvērt: nav displeja\n"));
  EXPECT_THAT(log, HasSubstr("step: window"));
  EXPECT_EQ(log.find("ooo"), std::string::npos);
}

TEST_F(DesktopRun, SmokeStopsAfterTheProbesWithoutTheWindowAndLeavesAnOldLogAlone) {
  fs::create_directories(app_folder());
  write_file(app_folder() / STARTUP_LOG, "an earlier failure");
  bool window = false;
  EXPECT_EQ(run({"--other", "--smoke"}, [&](const std::string&) { window = true; }), 0);
  EXPECT_FALSE(window);
  EXPECT_TRUE(fs::exists(app_folder() / "data" / "oske-trombel.db"));
  EXPECT_EQ(read_file(app_folder() / STARTUP_LOG), "an earlier failure");

  // A normal run whose window closes: status 0, the server gone afterwards.
  std::uint16_t port = 0;
  EXPECT_EQ(
      run({},
          [&](const std::string&) { port = static_cast<std::uint16_t>(std::stoi(std::getenv("OSKE_TROMBEL_PORT"))); }),
      0);
  EXPECT_THROW(probe_get(port, "/api/health", std::chrono::seconds(1)), std::runtime_error);
}

TEST_F(DesktopRun, AFailureBeforeServingIsLoggedToo) {
  // A database path that is a folder cannot be opened: init_db fails, and the log says why.
  fs::create_directories(app_folder() / "data" / "oske-trombel.db");
  EXPECT_EQ(run({"--smoke"}, [](const std::string&) {}), 1);
  const std::string log = read_file(app_folder() / STARTUP_LOG);
  EXPECT_THAT(log, HasSubstr("step: server start-up"));
}

}  // namespace
}  // namespace oske::desktop
