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

}  // namespace oske::core
