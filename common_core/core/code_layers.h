#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common_core/core/json_text.h"

namespace oske::core {

// The byte layers under a worksheet code. Each decoder throws LayerError with a readable English description of
// what is wrong (the worksheet decoder shows it inside its own Latvian message).
class LayerError : public std::runtime_error {
 public:
  explicit LayerError(const std::string& what) : std::runtime_error(what) {}
};

// base64url (RFC 4648 §5) without "=" fill.
std::string base64url_encode(std::string_view bytes);

// Decodes base64url text whose "=" fill, if any, stands at the end. Characters outside the alphabet are refused;
// unused low bits of the last character are ignored.
std::string base64url_decode(std::string_view text);

// A zlib stream (RFC 1950) at the given level.
std::string zlib_compress(std::string_view bytes, int level = 9);

// Inflates one complete zlib stream; bytes after its end are ignored. Output beyond `max_size` bytes is refused,
// so a small code cannot expand into gigabytes.
inline constexpr size_t MAX_INFLATED_SIZE = size_t{8} << 20;
std::string zlib_decompress(std::string_view bytes, size_t max_size = MAX_INFLATED_SIZE);

// Refuses bytes that are not strict UTF-8: stray continuation bytes, truncated sequences, overlong forms,
// surrogates (U+D800–U+DFFF) and code points above U+10FFFF.
void check_utf8(std::string_view bytes);

// Parses one JSON value (RFC 8259; white space around it allowed, nothing else after it). Refused besides the
// syntax errors: a leading byte order mark, NaN/Infinity, numbers beyond the double range, lone surrogate escapes
// and nesting deeper than `max_depth`. A repeated key keeps its first place and its last value. Texts are moved
// from the parser into the value, so a long one is held once, not twice.
inline constexpr int MAX_JSON_DEPTH = 512;
Json parse_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

}  // namespace oske::core
