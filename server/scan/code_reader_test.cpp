/*
 * Runs whole picture files through scan_picture and compares the codes, the count of other codes
 * or the refusal message. Real pictures come from the test data directory, while files with false
 * sizes are built here: a tiny PNG written chunk by chunk, or the JPEG fixture with its frame
 * header patched. The refusal tests tell the stages of decoding apart by message alone: signature,
 * size limits, then pixel data.
 */
#include "server/scan/code_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common_core/core/errors.h"
#include "server/scan/scan_messages.h"

namespace oske::scan {
namespace {

// A file that cannot be opened is recorded as a failure but does not stop the test, which goes on
// with an empty string.
std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(OSKE_SCAN_TESTDATA) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Most significant byte first, as PNG stores its numbers: 100 becomes 00 00 00 64.
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put_chunk(std::string& out, const std::string& type, const std::string& data) {
  // The length counts the data alone, while the checksum below covers the type as well.
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG whose header claims `width` x `height` grey pixels, followed by a few bytes of pixel data.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32(header, width);
  put32(header, height);
  // The explicit length keeps the zero bytes, at which a plain C string would end. With the two
  // sizes they make the header's 13 bytes.
  header += std::string("\x08\x00\x00\x00\x00", 5);
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
  put_chunk(out, "IEND", "");
  return out;
}

// The JPEG fixture with the size in its frame header replaced.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  std::string jpeg = fixture("worksheet.jpg");
  const std::size_t frame = jpeg.find("\xFF\xC0");
  EXPECT_NE(frame, std::string::npos);
  // Two marker bytes, two of segment length and one of sample precision come before the sizes, and
  // the height stands before the width.
  jpeg[frame + 5] = static_cast<char>(height >> 8);
  jpeg[frame + 6] = static_cast<char>(height & 0xFF);
  jpeg[frame + 7] = static_cast<char>(width >> 8);
  jpeg[frame + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

TEST(CodeReaderTest, ReadsTheWorksheetCodeFromEveryKindOfPicture) {
  // The text file must hold the code with no newline at its end, since codes are returned trimmed.
  const std::string code = fixture("worksheet.txt");
  for (const char* name : {"worksheet.png", "worksheet.jpg", "transparent.png", "small_blurred.png"}) {
    SCOPED_TRACE(name);
    const ScanResult result = scan_picture(fixture(name));
    EXPECT_EQ(result.codes, std::vector<std::string>{code});
    EXPECT_EQ(result.other, 0);
  }
}

TEST(CodeReaderTest, CodesComeInReadingOrderOnceEachTrimmedAndOtherCodesAreCounted) {
  struct Case {
    const char* picture;
    std::vector<std::string> codes;
    int other;
  };
  // three_and_other: "TN1:first" top left, "  TN1:second " top right and a little lower, a web address in the
  // middle, "TN1:third" at the bottom left. twice_and_others: "TN1:first" twice, two different other texts.
  for (const Case& c : std::vector<Case>{{"three_and_other.png", {"TN1:first", "TN1:second", "TN1:third"}, 1},
                                         {"twice_and_others.png", {"TN1:first"}, 2},
                                         {"blank.png", {}, 0},
                                         // Fuzzed pictures on which Debian's zxing-cpp ended the process while
                                         // looking for Micro QR and Aztec codes.
                                         {"micro_qr_abort.jpg", {}, 0},
                                         {"aztec_abort.jpg", {}, 0}}) {
    SCOPED_TRACE(c.picture);
    const ScanResult result = scan_picture(fixture(c.picture));
    // Comparing whole vectors checks order, trimming and the dropping of repeats at once.
    EXPECT_EQ(result.codes, c.codes);
    EXPECT_EQ(result.other, c.other);
  }
}

TEST(CodeReaderTest, RefusesWhatIsNoPictureOrIsDamaged) {
  const std::string png = fixture("worksheet.png");
  const std::string jpeg = fixture("worksheet.jpg");
  std::string scrambled = jpeg;
  // The opening bytes stay intact, so the file still counts as a JPEG. The damage surfaces only
  // while decoding, where a mere libjpeg warning is treated as a failure.
  for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i) scrambled[i] = static_cast<char>(0xFF);
  struct Case {
    const char* what;
    std::string bytes;
    std::string_view message;
  };
  // The first three lack a known signature. The others have one and fail later: a side of 0 counts
  // as damage, and 6,000 x 6,000 is 36 megapixels, within the limits, so it fails for want of
  // data.
  for (const Case& c : std::vector<Case>{
           {"empty", "", IMAGE_NOT_PICTURE},
           {"GIF", std::string("GIF89a\x01\x00\x01\x00", 10), IMAGE_NOT_PICTURE},
           {"text", "TN1:abc", IMAGE_NOT_PICTURE},
           {"PNG signature alone", png.substr(0, 8), IMAGE_DAMAGED},
           {"PNG cut in half", png.substr(0, png.size() / 2), IMAGE_DAMAGED},
           {"PNG without pixels", png_claiming(100, 100), IMAGE_DAMAGED},
           {"PNG of no pixels", png_claiming(0, 10), IMAGE_DAMAGED},
           {"JPEG start alone", jpeg.substr(0, 3), IMAGE_DAMAGED},
           {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), IMAGE_DAMAGED},
           {"JPEG scrambled inside", scrambled, IMAGE_DAMAGED},
           {"JPEG larger than its data", jpeg_claiming(6000, 6000), IMAGE_DAMAGED},
       }) {
    SCOPED_TRACE(c.what);
    try {
      scan_picture(c.bytes);
      // Without this a picture that is accepted would pass unnoticed, as the checks sit in the
      // handler.
      ADD_FAILURE() << "accepted";
    } catch (const ValidationError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(CodeReaderTest, SizeLimitsAreDecidedFromTheHeader) {
  struct Case {
    const char* what;
    std::string bytes;
    bool too_large;
  };
  // Both limits are inclusive: 20,000 x 2,000 is exactly 40,000,000 pixels and goes on to
  // decoding. 7,000 x 6,000 keeps both sides legal, so only the product refuses it. Sides over a
  // million must be caught before libpng sees them, or they would be reported as damage.
  for (const Case& c : std::vector<Case>{
           {"PNG 60,000 x 60,000", png_claiming(60'000, 60'000), true},
           {"PNG 20,001 a side", png_claiming(20'001, 10), true},
           {"PNG 40,000,001 pixels", png_claiming(40'000'001, 1), true},
           {"PNG 7,000 x 6,000 (42 megapixels)", png_claiming(7'000, 6'000), true},
           {"PNG 20,000 x 2,000, at both limits", png_claiming(20'000, 2'000), false},
           {"PNG 4,294,967,295 x 4,294,967,295", png_claiming(0xFFFFFFFFu, 0xFFFFFFFFu), true},
           {"JPEG 60,000 x 60,000", jpeg_claiming(60'000, 60'000), true},
           {"JPEG 20,001 x 100", jpeg_claiming(20'001, 100), true},
           {"JPEG 6,400 x 6,400 (41 megapixels)", jpeg_claiming(6'400, 6'400), true},
       }) {
    SCOPED_TRACE(c.what);
    try {
      scan_picture(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const ValidationError& e) {
      // A picture within the limits gets as far as its (missing) pixel data.
      EXPECT_EQ(e.what(), c.too_large ? IMAGE_TOO_LARGE : IMAGE_DAMAGED);
    }
  }
}

}  // namespace
}  // namespace oske::scan
