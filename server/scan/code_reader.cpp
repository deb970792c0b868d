#include "server/scan/code_reader.h"

// zxing-cpp 1.4 gives Result::text() as UTF-8 only when asked.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "common_core/core/text.h"

namespace oske::scan {
namespace {

constexpr std::string_view WORKSHEET_PREFIX = "TN1:";

// A code found, with its centre and height in the coordinates of the picture it was read from.
struct Found {
  std::string text;
  double x = 0;
  double y = 0;
  double height = 0;
};

// A picture's sizes are ints, as ZXing takes them, and never negative; its pixels lie row after row.
std::size_t pixel_count(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

std::size_t pixel_index(int x, int y, int width) { return pixel_count(width, y) + static_cast<std::size_t>(x); }

ZXing::DecodeHints reading_hints() {
  ZXing::DecodeHints hints;
  // Worksheet codes are QR codes, and only QR codes are searched: other codes count as other only when they are QR
  // codes too. Debian's zxing-cpp 1.4 ends the process on some pictures in its other matrix readers (an assertion
  // in the Micro QR sampler, an exception through a noexcept function in the Aztec detector; both found by the
  // picture reader's fuzz target), and line barcodes searched in every direction would cost more than the QR
  // search itself.
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  hints.setTryDownscale(true);
  return hints;
}

std::vector<Found> read_once(const GrayPicture& picture, const ZXing::DecodeHints& hints) {
  const ZXing::ImageView view(picture.pixels.data(), picture.width, picture.height, ZXing::ImageFormat::Lum);
  std::vector<Found> found;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    const auto& corners = result.position();
    double x = 0, y = 0, top = corners[0].y, bottom = corners[0].y;
    for (const auto& corner : corners) {
      x += corner.x / 4.0;
      y += corner.y / 4.0;
      top = std::min<double>(top, corner.y);
      bottom = std::max<double>(bottom, corner.y);
    }
    found.push_back({result.text(), x, y, bottom - top});
  }
  return found;
}

// Twice the size, each new pixel interpolated between its neighbours: a code whose modules are a pixel or two
// wide, and blurred, gets modules the binarizer can separate.
GrayPicture enlarged(const GrayPicture& in) {
  GrayPicture out;
  out.width = in.width * 2;
  out.height = in.height * 2;
  out.pixels.resize(pixel_count(out.width, out.height));
  auto at = [&](int x, int y) -> int {
    x = std::clamp(x, 0, in.width - 1);
    y = std::clamp(y, 0, in.height - 1);
    return in.pixels[pixel_index(x, y, in.width)];
  };
  for (int y = 0; y < out.height; ++y) {
    // Pixel centres line up: new pixel y lies at y / 2 - 1/4 of the old rows, a quarter or three quarters of the way
    // from one to the next.
    const int y0 = y / 2 - (y % 2 == 0 ? 1 : 0);
    const int wy = y % 2 == 0 ? 3 : 1;  // weight of row y0 + 1, in quarters
    std::uint8_t* row = &out.pixels[pixel_index(0, y, out.width)];
    for (int x = 0; x < out.width; ++x) {
      const int x0 = x / 2 - (x % 2 == 0 ? 1 : 0);
      const int wx = x % 2 == 0 ? 3 : 1;
      const int top = at(x0, y0) * (4 - wx) + at(x0 + 1, y0) * wx;
      const int bottom = at(x0, y0 + 1) * (4 - wx) + at(x0 + 1, y0 + 1) * wx;
      row[x] = static_cast<std::uint8_t>((top * (4 - wy) + bottom * wy + 8) / 16);
    }
  }
  return out;
}

// The picture blurred by a separable kernel of whole-number weights that sum to 256.
template <std::size_t N>
std::vector<std::uint8_t> blurred(const GrayPicture& picture, const int (&weights)[N]) {
  constexpr int RADIUS = static_cast<int>(N / 2);
  const int w = picture.width, h = picture.height;
  std::vector<std::uint16_t> across(pixel_count(w, h));  // 16 times the row mean
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = &picture.pixels[pixel_index(0, y, w)];
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int k = -RADIUS; k <= RADIUS; ++k) sum += weights[k + RADIUS] * row[std::clamp(x + k, 0, w - 1)];
      across[pixel_index(x, y, w)] = static_cast<std::uint16_t>(sum >> 4);
    }
  }
  std::vector<std::uint8_t> out(picture.pixels.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int k = -RADIUS; k <= RADIUS; ++k) {
        sum += weights[k + RADIUS] * across[pixel_index(x, std::clamp(y + k, 0, h - 1), w)];
      }
      out[pixel_index(x, y, w)] = static_cast<std::uint8_t>((sum + 2048) >> 12);
    }
  }
  return out;
}

// Gaussian kernels: sigma about 1 pixel (fine noise) and about 2 pixels (the neighbourhood of an unsharp mask).
constexpr int NARROW[] = {16, 64, 96, 64, 16};
constexpr int WIDE[] = {7, 17, 32, 46, 52, 46, 32, 17, 7};

// Grain at the scale of a pixel breaks the modules' edges into specks that the binarizer takes for edges; a light
// blur removes it and leaves modules of two pixels and more.
GrayPicture smoothed(const GrayPicture& picture) {
  GrayPicture out{picture.width, picture.height, blurred(picture, NARROW)};
  return out;
}

// Unsharp masking: each pixel pushed away from its neighbourhood's mean by one and a half times the difference.
// Blur spreads a module's edge over several pixels; pushing it back gives the binarizer a step to find again.
GrayPicture sharpened(GrayPicture picture) {
  const std::vector<std::uint8_t> mean = blurred(picture, WIDE);
  for (std::size_t i = 0; i < mean.size(); ++i) {
    const int value = picture.pixels[i];
    picture.pixels[i] = static_cast<std::uint8_t>(std::clamp(value + (value - mean[i]) * 3 / 2, 0, 255));
  }
  return picture;
}

// Half the size, each pixel the mean of four: averages away noise and blur that break the modules' edges.
GrayPicture halved(const GrayPicture& in) {
  GrayPicture out;
  out.width = in.width / 2;
  out.height = in.height / 2;
  out.pixels.resize(pixel_count(out.width, out.height));
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* a = &in.pixels[pixel_index(0, 2 * y, in.width)];
    const std::uint8_t* b = a + in.width;
    std::uint8_t* row = &out.pixels[pixel_index(0, y, out.width)];
    for (int x = 0; x < out.width; ++x) {
      row[x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4);
    }
  }
  return out;
}

// Codes side by side count as one line when their centres lie within half the taller one's height; lines are read
// top to bottom, each from left to right.
void sort_in_reading_order(std::vector<Found>& found) {
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.y < b.y; });
  std::vector<Found> ordered;
  for (std::size_t start = 0; start < found.size();) {
    std::size_t end = start + 1;
    double line_height = found[start].height;
    while (end < found.size() && found[end].y - found[start].y <= std::max(line_height, found[end].height) / 2) {
      line_height = std::max(line_height, found[end].height);
      ++end;
    }
    std::stable_sort(found.begin() + static_cast<std::ptrdiff_t>(start),
                     found.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const Found& a, const Found& b) { return a.x < b.x; });
    start = end;
  }
}

}  // namespace

ScanResult read_codes(const GrayPicture& picture) {
  ScanResult result;
  if (picture.width <= 0 || picture.height <= 0) return result;
  static const ZXing::DecodeHints hints = reading_hints();
  const std::int64_t pixels = static_cast<std::int64_t>(picture.width) * picture.height;
  std::vector<Found> found;
  if (pixels > 6'000'000) {
    // A phone photo: a code that covers a tenth of its width is still some 200 pixels wide at half the size, where
    // the search costs a quarter, and averaging four pixels into one takes the sensor's grain with it. The full
    // size is read only when the half shows nothing.
    found = read_once(halved(picture), hints);
    if (found.empty()) found = read_once(picture, hints);
  } else {
    found = read_once(picture, hints);
    if (found.empty()) found = read_once(smoothed(picture), hints);
    // Enlarging is kept to pictures of camera-frame size (a 1920 x 1080 frame and below), where tiny codes occur
    // and the copy stays small.
    if (found.empty() && pixels <= 2'100'000) found = read_once(sharpened(enlarged(picture)), hints);
    if (found.empty() && picture.width >= 64 && picture.height >= 64) found = read_once(halved(picture), hints);
  }
  sort_in_reading_order(found);

  std::set<std::string> seen_codes, seen_other;
  for (Found& code : found) {
    std::string text = core::trim_whitespace(code.text);
    if (text.starts_with(WORKSHEET_PREFIX)) {
      if (seen_codes.insert(text).second) result.codes.push_back(std::move(text));
    } else if (seen_other.insert(code.text).second) {
      ++result.other;
    }
  }
  return result;
}

ScanResult scan_picture(std::string_view file_bytes) { return read_codes(decode_picture(file_bytes)); }

}  // namespace oske::scan
