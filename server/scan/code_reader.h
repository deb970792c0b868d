#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/scan/picture.h"

namespace oske::scan {

// What a picture holds: the distinct worksheet codes (QR texts starting with "TN1:" once trimmed, given trimmed)
// in reading order, top to bottom then left to right, and how many distinct other codes were found beside them.
struct ScanResult {
  std::vector<std::string> codes;
  int other = 0;
};

// Reads every code in the picture. When the picture as it is yields none, scaled copies are tried (a small,
// blurred code is often read at twice the size, a large noisy one at half) before nothing is reported.
// Thread-safe; the work is bounded by the picture's size.
ScanResult read_codes(const GrayPicture& picture);

// Decodes the PNG or JPEG file and reads its codes; refusals as decode_picture's.
ScanResult scan_picture(std::string_view file_bytes);

}  // namespace oske::scan
