#pragma once

#include <string>
#include <string_view>

namespace oske::core {

// White space is white space in the Unicode sense (ICU u_isspace over code points: ASCII white space,
// U+001C–U+001F, U+0085, and every space separator including the no-break spaces). Bytes that are not
// well-formed UTF-8 count as ordinary characters and are kept as they are.

// `text` without white space at either end.
std::string trim_whitespace(std::string_view text);

// `text` trimmed, with every inner run of white space replaced by one ASCII space.
std::string collapse_whitespace(std::string_view text);

// Full Unicode case folding (ICU, default folding: "Straße" → "strasse"), for comparisons that ignore case beyond
// A–Z. Ill-formed UTF-8 is folded after each bad unit becomes U+FFFD.
std::string fold_case(std::string_view text);

// Full Unicode upper-casing in the root locale ("mn4" → "MN4", "ß" → "SS"); ill-formed UTF-8 as for fold_case.
std::string upper_case(std::string_view text);

// Full Unicode lower-casing in the root locale ("Dz. 5" → "dz. 5", "Ā" → "ā"); ill-formed UTF-8 as for fold_case.
std::string lower_case(std::string_view text);

// The UTF-8 sequence at the start of a non-empty `bytes`. Well-formed means the shortest form of a code point
// up to U+10FFFF that is not a surrogate. For an ill-formed start, `length` is 0, `maximal` is the length of
// its longest well-formed prefix (at least 1, the unit one replacement character stands for) and `fault`
// names what is wrong ("invalid start byte", "invalid continuation byte", "unexpected end of data").
struct Utf8Sequence {
  std::size_t length;
  std::size_t maximal;
  const char* fault;
};
Utf8Sequence utf8_sequence(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// `bytes` with every ill-formed unit replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace oske::core
