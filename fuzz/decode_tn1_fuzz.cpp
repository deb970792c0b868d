// Feeds arbitrary bytes to the worksheet code decoder: once as the scanned text itself, and once wrapped as a
// well-formed code around them, so that the JSON and worksheet checks are reached too. A refusal
// (ValidationError) is the only allowed outcome besides a record; anything else escaping aborts the run.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common_core/core/code_layers.h"
#include "common_core/core/errors.h"
#include "common_core/core/json_text.h"
#include "common_core/core/tn1.h"

namespace {

void decode(std::string_view text) {
  try {
    const oske::Json record = oske::core::decode_tn1(text);
    // Writing the record must not fail either (it goes out as an API reply).
    (void)oske::json_dumps(record, oske::JsonStyle::kCompact);
  } catch (const oske::ValidationError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  decode(bytes);
  decode("TN1:" + oske::core::base64url_encode(oske::core::zlib_compress(bytes, 1)));
  return 0;
}
