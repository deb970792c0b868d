// The standalone server over real sockets: reply bytes and headers, body refusals, plain pages, safety checks,
// start-up and shutdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "server/objects/objects_messages.h"
#include "tests/e2e/http_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

namespace fs = std::filesystem;

// Compared as raw text with the whole reply body, so key order and spacing count as well as the
// message.
constexpr const char* INVALID_JSON = "{\"error\":\"Nederīgs JSON pieprasījums.\"}";

// One server for the whole suite; cases that need a server of their own start one.
class Server : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    // The temporary stream is flushed and closed at the end of this statement, so the probe is
    // complete on disk before the server starts. ServesFilesWithTheirTypes asks for it later; its
    // "ā" shows whether non-ASCII bytes arrive unchanged.
    std::ofstream(server_->root() / "static" / "e2e-probe.js") << "export const x = 'ā';";
    server_->start();
  }
  static void TearDownTestSuite() {
    // A clean stop also shows that the sanitizers found nothing to report at exit.
    if (int status = server_->stop(); status != 0) ADD_FAILURE() << "server exit status " << status;
    server_.reset();
  }

  // Meaningful only after SetUpTestSuite has started the server.
  static std::uint16_t port() { return server_->port(); }
  static RawReply get(std::string_view target, const std::vector<std::string>& headers = {}) {
    return send_raw(port(), make_request("GET", target, port(), std::nullopt, headers));
  }
  static RawReply post(std::string_view target, std::string_view body, const std::vector<std::string>& headers = {}) {
    return send_raw(port(), make_request("POST", target, port(), body, headers));
  }

  // Static because gtest builds a new fixture object for each test, while the server has to
  // outlive them all.
  static std::unique_ptr<ServerProcess> server_;
};
std::unique_ptr<ServerProcess> Server::server_;

TEST_F(Server, HealthBytesAndHeaders) {
  // The request goes out as HTTP/1.1 (the access log test sees that text), yet the status line of
  // the reply is HTTP/1.0.
  RawReply r = get("/api/health");
  EXPECT_EQ(r.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(r.body, "{\"ok\":true,\"app\":\"OSKE TROMBEL\",\"version\":\"0.16-local-rc\"}");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("Server"), "OSKE-TROMBEL/0.8");
  // Checks the form of the date and not the time itself. A missing header becomes an empty string,
  // which does not match.
  EXPECT_TRUE(
      std::regex_match(r.header("Date").value_or(""),
                       std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)")))
      << r.header("Date").value_or("(none)");
}

TEST_F(Server, BannerAccessLogAndDatabaseInTheCopy) {
  get("/api/health?from=banner-test");
  // Read after the reply has arrived, since the log line searched for below belongs to that
  // request. Its query text sets it apart from the other requests this shared server logs.
  std::string out = server_->stdout_text();
  std::string banner =
      "OSKE TROMBEL LOCAL v1 RC\nAdrese: http://127.0.0.1:" + std::to_string(port()) + "\nApturēšana: Ctrl+C\n";
  // Compared as a prefix, because the access log follows the banner in the same stream.
  EXPECT_EQ(out.substr(0, banner.size()), banner);
  EXPECT_TRUE(std::regex_search(
      out,
      std::regex(
          R"(\n\[\d{2}/[A-Z][a-z]{2}/\d{4} \d{2}:\d{2}:\d{2}\] "GET /api/health\?from=banner-test HTTP/1\.1" 200 -\n)")))
      << out;
  EXPECT_TRUE(fs::is_regular_file(server_->root() / "data" / "oske-trombel.db"));
}

// The text in `request` carries the remaining header lines, the blank line that ends the head and
// the body, so a case can leave out Content-Length or give one that is unusable.
struct BodyCase {
  const char* name;
  std::string request;  // after the request line and Host
  int status;
  std::string reply;
};

TEST_F(Server, PostBodyRefusals) {
  const std::string too_large = "{\"error\":\"Pieprasījums ir pārāk liels.\"}";
  // 26214401 is one byte more than BodyAtTheLimitIsReadWhole sends with success. The long run of
  // nines does not fit in 64 bits and must still be answered as too large, not as a malformed
  // number.
  const BodyCase cases[] = {
      {"no body", "\r\n", 400, INVALID_JSON},
      {"Content-Length 0", "Content-Length: 0\r\n\r\n", 400, INVALID_JSON},
      {"not JSON", "Content-Length: 5\r\n\r\nhello", 400, INVALID_JSON},
      {"invalid UTF-8", "Content-Length: 8\r\n\r\n{\"a\":\"\xFF\"}", 400, INVALID_JSON},
      {"byte-order mark", "Content-Length: 5\r\n\r\n\xEF\xBB\xBF{}", 400, INVALID_JSON},
      {"Content-Length not a number", "Content-Length: abc\r\n\r\n{}", 400, INVALID_JSON},
      {"negative Content-Length", "Content-Length: -1\r\n\r\n{}", 400, INVALID_JSON},
      // Only the head is sent: a server that tried to read the body would never answer.
      {"over the limit", "Content-Length: 26214401\r\n\r\n", 400, too_large},
      {"over the limit beyond 64 bits", "Content-Length: 99999999999999999999999\r\n\r\n", 400, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The head is put together by hand because the cases differ in the very header that frames the
    // body.
    std::string request = "POST /api/parse HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n" + c.request;
    RawReply r = send_raw(port(), request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(Server, BodyAtTheLimitIsReadWhole) {
  // Exactly 25 MiB of valid JSON: read and parsed, then the path (not wired) answers with the plain page.
  std::string body = "\"" + std::string(26214400 - 2, 'a') + "\"";
  // The body is 26214398 letters and two quotes, 26214400 bytes in all. A 404 shows that it was
  // accepted as JSON, since a malformed body to this same path is answered with 400.
  RawReply r = post("/api/nowhere", body);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("Content-Type"), "text/html;charset=utf-8");
}

// `json` tells which of the two content types the reply carries: the JSON error or the plain HTML
// page.
struct PageCase {
  const char* method;
  const char* target;
  std::optional<std::string> body;
  int status;
  bool json;
};

TEST_F(Server, StatusPerMethodAndPath) {
  // The two POSTs to /api/nowhere fix an order: "{" gives the JSON 400 and "{}" the plain 404, so
  // the body is parsed before the path is found to be unknown. A literal ".." or a second slash
  // under /static/ is a 403, while the percent-encoded form is a 404.
  const PageCase cases[] = {
      {"GET", "/nowhere", std::nullopt, 404, false},
      {"GET", "/api/objects/1/work-details-pdfs/a.pdf", std::nullopt, 500,
       true},  // a GET refusal (objects::OBJECT_NOT_FOUND.data())
      {"GET", "/static/", std::nullopt, 404, false},
      {"GET", "/static/missing.js", std::nullopt, 404, false},
      {"GET", "/static/../index.html", std::nullopt, 403, false},
      {"GET", "/static/..%2Findex.html", std::nullopt, 404, false},
      {"GET", "/static//etc/passwd", std::nullopt, 403, false},
      {"GET", "/shared/not-an-asset.js", std::nullopt, 404, false},
      {"POST", "/api/nowhere", "{}", 404, false},
      {"POST", "/api/nowhere", "{", 400, true},
      {"DELETE", "/api/nowhere", std::nullopt, 404, false},
      {"PUT", "/api/health", "{}", 501, false},
      {"PATCH", "/api/health", std::nullopt, 501, false},
      {"HEAD", "/api/health", std::nullopt, 501, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    RawReply r = send_raw(port(), make_request(c.method, c.target, port(), c.body));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Server"), "OSKE-TROMBEL/0.8");
    EXPECT_TRUE(r.header("Date").has_value());
    EXPECT_EQ(r.header("Content-Type"), c.json ? "application/json; charset=utf-8" : "text/html;charset=utf-8");
    // A HEAD reply announces a length but sends no bytes, so its Content-Length cannot be compared
    // with the received body as in the other branch.
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_EQ(r.body, "");
      EXPECT_NE(r.header("Content-Length"), "0");
    } else {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    }
  }
}

TEST_F(Server, ServesFilesWithTheirTypes) {
  RawReply script = get("/static/e2e-probe.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script.header("Cache-Control"), "no-store");
  EXPECT_EQ(script.body, "export const x = 'ā';");

  RawReply logo = get("/shared/oske-family.svg");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.header("Content-Type"), "image/svg+xml");
  // The URL says /shared/ but the expected bytes come from the copy's brand folder; binary mode
  // keeps them exact.
  std::ifstream in(server_->root() / "brand" / "oske-family.svg", std::ios::binary);
  EXPECT_EQ(logo.body, std::string(std::istreambuf_iterator<char>(in), {}));

  RawReply page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // The marker must be gone from the served page. GetFailureIsA500WhileTheRestKeepsWorking shows
  // that "/" depends on shared/footer.html.
  EXPECT_EQ(page.body.find("<!-- family-footer -->"), std::string::npos);
}

TEST_F(Server, RefusesForeignHostAndOriginWithUtf8Messages) {
  const std::string own = "127.0.0.1:" + std::to_string(port());
  // The foreign host is given with the server's real port, so the name alone causes the refusal.
  RawReply host =
      send_raw(port(), "GET /api/health HTTP/1.1\r\nHost: evil.example:" + std::to_string(port()) + "\r\n\r\n");
  EXPECT_EQ(host.status, 403);
  EXPECT_EQ(host.body, "{\"error\":\"Pieprasījums ar svešu adresi ir atteikts.\"}");

  // The body is valid JSON, so the 403 can come only from the Origin header.
  RawReply origin = post("/api/parse", "{}", {"Origin: http://evil.example"});
  EXPECT_EQ(origin.status, 403);
  EXPECT_EQ(origin.body, "{\"error\":\"Pieprasījums no citas vietnes ir atteikts.\"}");

  // A loopback name on another port counts as foreign too, and the screen covers DELETE as well as
  // POST.
  RawReply remove = send_raw(
      port(), make_request("DELETE", "/api/documents/1", port(), std::nullopt, {"Origin: http://localhost:1"}));
  EXPECT_EQ(remove.status, 403);

  // Own origin and no Host at all pass the screen and reach the dispatch.
  EXPECT_EQ(post("/api/nowhere", "{}", {"Origin: http://" + own}).status, 404);
  EXPECT_EQ(send_raw(port(), "GET /api/health HTTP/1.0\r\n\r\n").status, 200);
}

TEST(ServerStartup, FailsOnBadPortSettingOrPortInUse) {
  ServerProcess bad_setting;
  EXPECT_NE(bad_setting.run_to_exit({{"OSKE_TROMBEL_PORT", "80a"}}), 0);
  EXPECT_NE(bad_setting.stderr_text().find("80a"), std::string::npos) << bad_setting.stderr_text();
  // No database file means that the bad setting stopped the program before it created its store.
  EXPECT_FALSE(fs::exists(bad_setting.root() / "data" / "oske-trombel.db"));

  ServerProcess first;
  first.start();
  ServerProcess second;
  // Each ServerProcess has a copy of its own, so the port is the one thing the two servers compete
  // for.
  EXPECT_NE(second.run_to_exit({{"OSKE_TROMBEL_PORT", std::to_string(first.port())}}), 0);
  EXPECT_NE(second.stderr_text().find("Address already in use"), std::string::npos) << second.stderr_text();
  // The banner must not appear for a server that could not take its port.
  EXPECT_EQ(second.stdout_text(), "");
  EXPECT_EQ(first.stop(), 0);
}

TEST(ServerStartup, GetFailureIsA500WhileTheRestKeepsWorking) {
  ServerProcess server;
  // Removed before the start, which still succeeds: the missing footer shows up when the page is
  // requested.
  fs::remove(server.root() / "shared" / "footer.html");
  server.start();
  RawReply page = send_raw(server.port(), make_request("GET", "/", server.port()));
  EXPECT_EQ(page.status, 500);
  EXPECT_EQ(page.header("Content-Type"), "application/json; charset=utf-8");
  // rfind from position 0 means "starts with"; the rest of the message is left open.
  EXPECT_EQ(page.body.rfind("{\"error\":\"", 0), 0u) << page.body;
  EXPECT_EQ(send_raw(server.port(), make_request("GET", "/static/app.js", server.port())).status, 200);
  EXPECT_EQ(server.stop(), 0);
}

TEST(ServerStartup, StuckClientNeitherBlocksOthersNorStop) {
  ServerProcess server;
  server.start();
  // Half a head and then silence: it holds only its own thread, and stopping does not wait for it forever.
  std::thread stuck([&] {
    // An exception that left the thread's function would call std::terminate and end the whole
    // test program, so it is caught here.
    try {
      send_raw(server.port(), "GET /api/hea", std::chrono::seconds(20));
    } catch (const std::exception&) {
      // the connection ends without a reply when the server stops
    }
  });
  // Gives the other thread time to connect and send its half head before the health request.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(send_raw(server.port(), make_request("GET", "/api/health", server.port())).status, 200);
  EXPECT_EQ(server.stop(), 0);
  // Joined after the stop, because the stop is what ends the stuck connection; joining earlier
  // could wait for the 20 second timeout. The checks before it are EXPECTs, since an early return
  // would destroy a thread that is still joinable.
  stuck.join();
}

}  // namespace
}  // namespace oske::e2e
