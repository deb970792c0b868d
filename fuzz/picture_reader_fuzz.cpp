// The picture reader on arbitrary bytes: decoding PNG and JPEG files (header, limits, damaged data) and reading
// codes from whatever decodes. A refusal is an answer; a crash, a leak or a hang is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common_core/core/errors.h"
#include "server/scan/code_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    oske::scan::scan_picture(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const oske::ValidationError&) {
  }
  return 0;
}
