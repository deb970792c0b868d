#pragma once

#include <string>
#include <string_view>

#include "common_core/core/json_text.h"

namespace oske::core {

// The worksheet code "TN1:" + base64url(zlib(compact JSON array of 8)), without "=" fill.
constexpr int TN1_FORMAT_VERSION = 1;

// Writes a worksheet code. The work date is normalized first (its ValidationError passes on), the revision is
// taken as a whole number (ValidationError("Revīzijai jābūt veselam skaitlim.") if it is not one); every other
// element goes into the code unchanged.
std::string encode_tn1(const Json& document_id, const Json& revision, const Json& work_date, const Json& address,
                       const Json& workers, const Json& items, const Json& expenses, const Json& parameters);

// Reads a worksheet code and recalculates it. Returns the decoded worksheet record:
//   {format, document_id, revision, work_date, address, workers, items, expenses, work_coefficient,
//    transport_coefficient, transport_price, mechanism_rate, vat_rate, calculations, source_payload}
// Every check runs in a fixed order and the first failure throws ValidationError with its Latvian message.
// The decompressed JSON is limited to MAX_INFLATED_SIZE bytes and MAX_JSON_DEPTH levels (code_layers.h);
// revisions must fit a 64-bit integer. No side effects; safe to call from any thread.
Json decode_tn1(const Json& input);
Json decode_tn1(std::string_view input);
// Text overloads, so a literal or std::string is not ambiguous between Json and string_view. Defined out of line:
// this header sees Json only as a forward declaration.
Json decode_tn1(const std::string& input);
Json decode_tn1(const char* input);

}  // namespace oske::core
