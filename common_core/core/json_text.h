#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace oske {

// Every record keeps the key order in which it was built, so the whole system uses the ordered variant.
using Json = nlohmann::ordered_json;

enum class JsonStyle {
  kCompact,  // "," and ":" with no spaces: API replies, worksheet codes, stored office data
  kSpaced,   // ", " and ": " on one line: the stored JSON texts that older databases hold in this form
  kIndent2,  // two-space indentation with ": " (and "," at line ends): backup files
};

// Writes `value` as JSON text. Non-ASCII characters are written as themselves (UTF-8), never as \u escapes;
// invalid UTF-8 in a string is replaced by U+FFFD rather than failing. Doubles are written in their shortest
// round-trip form, fixed notation for decimal exponents -4..16 and exponent notation outside ("61.68", "25.0",
// "1e-05", "1e+16"); non-finite doubles are written as NaN / Infinity / -Infinity.
std::string json_dumps(const Json& value, JsonStyle style = JsonStyle::kCompact);

// The same text appended to `out`, for replies written piece by piece around values that are never built as Json.
void append_json(std::string& out, const Json& value, JsonStyle style = JsonStyle::kCompact);
// `text` as a JSON string (quotes and escapes), exactly as json_dumps writes a string value.
void append_json_string(std::string& out, std::string_view text);
// An integer as json_dumps writes it.
void append_integer(std::string& out, std::int64_t value);

// The shortest round-trip text of a double in the same layout as above ("0.1", "2.675", "25.0", "1e-05").
std::string double_repr(double value);
// The same text appended to `out`.
void append_double(std::string& out, double value);

}  // namespace oske
