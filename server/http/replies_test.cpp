/*
 * Checks the replies down to whole header lists, bodies and log notes, so that a header added,
 * dropped or moved in a compared list fails a test. The first tests call functions that need
 * nothing on disk. The FileReplies tests share a temporary tree, built before each of them and
 * removed after it, with a script inside the static directory, a text file outside it and two
 * symlinks leading out. Static paths are judged first for refusal only; whether a file exists
 * shows later, in the 404 of the reply functions.
 */
#include "server/http/replies.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "server/http/framework_routes.h"
#include "server/store/paths.h"

namespace oske::http {
namespace {

namespace fs = std::filesystem;

// One replacement stands for a whole run, however many bytes it has: in "Rēķins 2025.pdf" the
// adjacent "ēķ" becomes one mark and the blank another, giving "R-ins-2025.pdf". In
// "(galīgais).pdf" the ")" is a run of its own, so a mark stays before the kept dot.
TEST(SanitizeDownloadName, ReplacesEachRunOfOtherCharacters) {
  struct Case {
    const char* name;
    const char* attachment;
    const char* pdf;
  };
  // The fourth name holds quotes and a line break, which would end the quoted file name or the
  // header line if they reached Content-Disposition. Its closing quote, CR and LF together become
  // a single mark.
  const Case cases[] = {
      {"Rēķins 2025.pdf", "R-ins-2025.pdf", "R_ins_2025.pdf"},
      {"Akts #12 (galīgais).pdf", "Akts-12-gal-gais-.pdf", "Akts_12_gal_gais_.pdf"},
      {"plain-name_1.otbackup", "plain-name_1.otbackup", "plain-name_1.otbackup"},
      {"\"quoted\"\r\nX: y", "-quoted-X-y", "_quoted_X_y"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_download_name(c.name, '-'), c.attachment) << c.name;
    EXPECT_EQ(sanitize_download_name(c.name, '_'), c.pdf) << c.name;
  }
}

TEST(ContentType, ByExtensionWithTheThreeTextOverrides) {
  const std::pair<const char*, const char*> cases[] = {
      {"app.js", "text/javascript; charset=utf-8"},
      {"APP.JS", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"index.html", "text/html; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"a.pdf", "application/pdf"},
      {"a.png", "image/png"},
      {"data.json", "application/json"},
      {"backup.otbackup", "application/octet-stream"},
      {"no-extension", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_for(name), type) << name;
}

TEST(SendJson, CompactUtf8WithFixedHeaders) {
  Json data = Json::object();
  data["nosaukums"] = "Rēķins";
  data["summa"] = 61.68;
  data["a"] = Json::array({1, true, nullptr});
  Response r = send_json(data, 201);
  EXPECT_EQ(r.status, 201);
  // Keys come out in the order they were inserted: "a" stays last, where a sorting object would
  // put it first.
  EXPECT_EQ(r.body, "{\"nosaukums\":\"Rēķins\",\"summa\":61.68,\"a\":[1,true,null]}");
  // Content-Length counts bytes, not characters: "ē" and "ķ" add two each.
  std::vector<std::pair<std::string, std::string>> expected = {{"Content-Type", "application/json; charset=utf-8"},
                                                               {"Content-Length", std::to_string(r.body.size())},
                                                               {"Cache-Control", "no-store"}};
  EXPECT_EQ(r.headers.fields(), expected);
}

TEST(ErrorPage, PlainHtmlWithItsLogNote) {
  Response r = error_page(501, "Unsupported method ('<PUT>')");
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(r.headers.get("Content-Type"), "text/html;charset=utf-8");
  EXPECT_EQ(r.headers.get("Content-Length"), std::to_string(r.body.size()));
  EXPECT_NE(r.body.find("Error code: 501"), std::string::npos);
  // The message is escaped for the HTML body, while the log note below keeps it as it was given.
  EXPECT_NE(r.body.find("&lt;PUT&gt;"), std::string::npos);
  EXPECT_EQ(r.error_note, "code 501, message Unsupported method ('<PUT>')");
  EXPECT_EQ(error_page(404).error_note, "code 404, message Not Found");
}

class FileReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("oske-http-replies-" + std::to_string(::getpid()));
    // The process id keeps parallel runs apart; a tree left behind by an earlier process with the
    // same id is cleared first.
    fs::remove_all(root_);
    fs::create_directories(root_ / "static" / "js");
    write(root_ / "static" / "js" / "app.js", "console.log(1);");
    write(root_ / "secret.txt", "secret");
    // Both links lie inside static by name but lead outside it, so only resolving them on disk can
    // tell.
    fs::create_symlink(root_ / "secret.txt", root_ / "static" / "leak.txt");
    fs::create_directory_symlink(root_, root_ / "static" / "up");
    store::set_app_paths({root_, root_});
  }
  void TearDown() override { fs::remove_all(root_); }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before a test reads it.
  static void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

  fs::path root_;
};

TEST_F(FileReplies, StaticPathRefusals) {
  const fs::path static_dir = root_ / "static";
  struct Case {
    const char* rest;
    bool refused;
  };
  // Refusal does not depend on existence: "missing.js" passes. Backslashes count as separators and
  // a drive prefix as an absolute path. "up/secret.txt" holds no "..", yet its link leads to the
  // root and so to a file outside static.
  const Case cases[] = {
      {"js/app.js", false},
      {"", false},
      {"missing.js", false},
      {"js/../js/app.js", true},  // stays inside, still refused
      {"..", true},
      {"js\\..\\..\\secret.txt", true},
      {"/etc/passwd", true},
      {"\\etc\\passwd", true},
      {"C:/Windows/win.ini", true},
      {"leak.txt", true},
      {"up/secret.txt", true},
      {"%2e%2e/secret.txt", false},  // taken literally: a file named "%2e%2e" that does not exist
      {"...", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!resolve_static_path(static_dir, c.rest).has_value(), c.refused) << c.rest;
  }
  // An accepted path comes back with its links resolved, so the expected one is made canonical
  // too: the temporary directory may itself lie behind a link.
  EXPECT_EQ(*resolve_static_path(static_dir, "js/app.js"), fs::canonical(static_dir / "js" / "app.js"));
}

TEST_F(FileReplies, FileDownloadAndPdfReplies) {
  Response file = send_file(root_ / "static" / "js" / "app.js");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "console.log(1);");
  EXPECT_EQ(file.headers.get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(file.headers.get("Cache-Control"), "no-store");

  // A directory exists but is no regular file, so it gets the same 404 as a missing path.
  EXPECT_EQ(send_file(root_ / "static").status, 404);
  EXPECT_EQ(send_file(root_ / "nothing.js").status, 404);

  Response download = send_download_file(root_ / "secret.txt");
  EXPECT_EQ(download.headers.get("Content-Disposition"), "attachment; filename=\"secret.txt\"");
  EXPECT_EQ(download.headers.get("Content-Type"), "application/octet-stream");
  const std::pair<std::optional<std::string>, const char*> names[] = {
      {std::nullopt, "attachment; filename=\"secret.txt\""},
      {"", "attachment; filename=\"secret.txt\""},
      {"Rēķins 2025.pdf", "attachment; filename=\"R-ins-2025.pdf\""},
  };
  for (const auto& [name, disposition] : names) {
    EXPECT_EQ(send_download_file(root_ / "secret.txt", name).headers.get("Content-Disposition"), disposition)
        << name.value_or("(none)");
  }

  // The type is fixed by the function: a .txt file still goes out as application/pdf. Its length,
  // 6, is the byte count of "secret".
  Response pdf = send_pdf_file(root_ / "secret.txt", "Rēķins 2025.pdf");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "application/pdf"},
      {"Content-Disposition", "inline; filename=\"R_ins_2025.pdf\""},
      {"Content-Length", "6"},
      {"Cache-Control", "no-store"}};
  EXPECT_EQ(pdf.headers.fields(), expected);
  EXPECT_EQ(send_pdf_file(root_ / "none.pdf", "x.pdf").status, 404);
}

}  // namespace
}  // namespace oske::http
