// Reading worksheet codes from pictures through POST /api/scan: pictures of the kinds offices get (made here with
// qrencode and ImageMagick, the large ones at test time), and the refusals, after which the server still answers.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/scan/scan_messages.h"
#include "tests/e2e/app_server_test.h"

namespace oske::e2e {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class Scan : public AppServerTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("oske-scan-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    Worksheet first;
    first.document_id = "TN-A7-2025-31";
    Worksheet second = first;
    second.document_id = "TN-A7-2025-32";
    second.address = "Lāčplēša iela 7, Rīga";
    code_ = new std::string(first.code());
    second_code_ = new std::string(second.code());
    const std::string d = dir_->string() + "/";
    // The code as the field application shows it, and a second worksheet's and a web address beside it.
    shell("qrencode -l M -s 4 -m 4 -o " + d + "code.png '" + *code_ + "'");
    shell("qrencode -l M -s 3 -m 4 -o " + d + "second.png '" + *second_code_ + "'");
    shell("qrencode -s 3 -m 4 -o " + d + "web.png 'https://example.com/worksheet'");
    // A fixed seed keeps the noise, and so the pictures, the same from run to run.
    const std::string im = "convert -seed 16 ";
    shell(im + d + "code.png -background white -rotate 33 " + d + "rotated.png");
    shell(im + d +
          "code.png -virtual-pixel white -distort Perspective '0,0 60,40  323,0 300,0  0,323 0,323  "
          "323,323 323,280' " +
          d + "perspective.png");
    shell(im + d + "code.png -resize 60% -blur 0x1.2 " + d + "small_blurred.png");
    shell(im + d + "code.png +level 40%,62% -attenuate 1.5 +noise Gaussian " + d + "noisy_low_contrast.png");
    shell(im + d + "code.png -quality 60 " + d + "q60.jpg");
    shell(im + d + "code.png -quality 85 " + d + "q85.jpg");
    // Printed on off-white paper, photographed at an angle under uneven light.
    shell(im + "-size 900x700 gradient:'#f4efe2-#a9a398' \\( " + d +
          "code.png -resize 380x380 \\) -geometry +260+150 -compose multiply -composite -virtual-pixel edge "
          "-distort Perspective '0,0 30,50  899,0 860,0  0,699 0,699  899,699 899,640' -rotate -12 -blur 0x0.8 "
          "-attenuate 0.4 +noise Gaussian -quality 80 " +
          d + "paper.jpg");
    // A phone's screenshot: status bar, title bar, the code in the middle, a button below.
    shell(im +
          "-size 1080x2340 xc:'#f2f2f7' -fill '#2b5797' -draw 'rectangle 0,0 1080,210' -fill '#333333' "
          "-draw 'rectangle 90,1750 990,1850' \\( " +
          d +
          "code.png -resize 900x900 \\) -geometry +90+700 "
          "-composite " +
          d + "screenshot.png");
    // A 12-megapixel phone photo in which the code covers a tenth of the width.
    shell(im + "-size 4000x3000 gradient:gray78-gray42 \\( " + d +
          "code.png -resize 400x400 -background white -rotate 8 \\) -geometry +2300+1400 -composite -attenuate 0.3 "
          "+noise Gaussian -quality 82 " +
          d + "photo12mp.jpg");
    // Two worksheets side by side, the second a little lower, and a web address under them.
    shell(im + "-size 900x700 xc:white " + d + "second.png -geometry +480+60 -composite " + d +
          "code.png -geometry +20+20 -composite " + d + "web.png -geometry +300+420 -composite " + d + "two.png");
    shell(im + "-size 320x240 xc:white " + d + "blank.jpg");
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete code_;
    delete second_code_;
  }

  ApiReply scan(const std::string& image) { return post("/api/scan", Json{{"image", image}}); }
  ApiReply scan_file(const std::string& name) { return scan(base64(read_file(*dir_ / name))); }

  static fs::path* dir_;
  static std::string* code_;
  static std::string* second_code_;
};
fs::path* Scan::dir_ = nullptr;
std::string* Scan::code_ = nullptr;
std::string* Scan::second_code_ = nullptr;

TEST_F(Scan, ReadsTheCodeFromEveryKindOfPictureOfficesGet) {
  for (const char* name : {"code.png", "rotated.png", "perspective.png", "small_blurred.png", "noisy_low_contrast.png",
                           "q60.jpg", "q85.jpg", "paper.jpg", "screenshot.png", "photo12mp.jpg"}) {
    SCOPED_TRACE(name);
    const ApiReply reply = scan_file(name);
    ASSERT_EQ(reply.status, 200) << reply.raw.body;
    EXPECT_EQ(reply.body, (Json{{"codes", Json::array({*code_})}, {"other", 0}}));
  }
  // The data: URL a browser's file reader gives is taken as it is.
  EXPECT_EQ(scan("data:image/png;base64," + base64(read_file(*dir_ / "code.png"))).body["codes"],
            Json::array({*code_}));
  EXPECT_EQ(scan("data:image/jpeg;base64," + base64(read_file(*dir_ / "q85.jpg"))).body["codes"],
            Json::array({*code_}));
}

TEST_F(Scan, SeveralCodesInReadingOrderAndOtherCodesCounted) {
  EXPECT_EQ(scan_file("two.png").body, (Json{{"codes", Json::array({*code_, *second_code_})}, {"other", 1}}));
  EXPECT_EQ(scan_file("web.png").body, (Json{{"codes", Json::array()}, {"other", 1}}));
  EXPECT_EQ(scan_file("blank.jpg").body, (Json{{"codes", Json::array()}, {"other", 0}}));
}

TEST_F(Scan, RefusalsAnswer400AndTheServerKeepsAnswering) {
  const std::string png = read_file(*dir_ / "code.png");
  const std::string jpeg = read_file(*dir_ / "q85.jpg");
  // Headers claiming 60,000 x 60,000 pixels, in the PNG's header chunk and in the JPEG's frame header.
  std::string huge_png = png;
  for (std::size_t at : {16u, 20u}) huge_png.replace(at, 4, std::string("\x00\x00\xEA\x60", 4));
  std::string huge_jpeg = jpeg;
  const std::size_t frame = huge_jpeg.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  huge_jpeg.replace(frame + 5, 4, std::string("\xEA\x60\xEA\x60", 4));
  struct Case {
    const char* what;
    Json body;
    std::string_view message;
  };
  for (const Case& c : std::vector<Case>{
           {"no image", Json::object(), scan::IMAGE_REQUIRED},
           {"empty image", Json{{"image", ""}}, scan::IMAGE_REQUIRED},
           {"image not text", Json{{"image", 12}}, scan::IMAGE_REQUIRED},
           {"not base64", Json{{"image", "this is not base64!"}}, scan::IMAGE_NOT_BASE64},
           {"base64 cut short", Json{{"image", base64(png).substr(1)}}, scan::IMAGE_NOT_BASE64},
           {"GIF data URL", Json{{"image", "data:image/gif;base64,R0lGODlhAQABAAAAACw="}}, scan::IMAGE_NOT_PICTURE},
           {"GIF bytes", Json{{"image", "R0lGODlhAQABAAAAACw="}}, scan::IMAGE_NOT_PICTURE},
           {"truncated PNG", Json{{"image", base64(png.substr(0, png.size() / 2))}}, scan::IMAGE_DAMAGED},
           {"truncated JPEG", Json{{"image", base64(jpeg.substr(0, jpeg.size() / 2))}}, scan::IMAGE_DAMAGED},
           {"60,000 x 60,000 PNG", Json{{"image", base64(huge_png)}}, scan::IMAGE_TOO_LARGE},
           {"60,000 x 60,000 JPEG", Json{{"image", base64(huge_jpeg)}}, scan::IMAGE_TOO_LARGE},
       }) {
    SCOPED_TRACE(c.what);
    const ApiReply reply = post("/api/scan", c.body);
    EXPECT_EQ(reply.status, 400) << reply.raw.body;
    EXPECT_EQ(reply.body, (Json{{"error", c.message}}));
  }
  EXPECT_EQ(get("/api/health").status, 200);
  EXPECT_EQ(scan_file("code.png").body["codes"], Json::array({*code_}));
}

}  // namespace
}  // namespace oske::e2e
