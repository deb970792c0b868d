#include "common_core/core/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace oske::core {
namespace {

// Calls visit(begin, end, is_space) for each code point (or each stray byte) of `text`.
template <typename Visit>
void for_each_char(std::string_view text, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    visit(static_cast<size_t>(begin), static_cast<size_t>(i), c >= 0 && u_isspace(c));
  }
}

}  // namespace

std::string trim_whitespace(std::string_view text) {
  size_t first = text.size();
  size_t last = 0;
  for_each_char(text, [&](size_t begin, size_t end, bool space) {
    if (space) return;
    if (first == text.size()) first = begin;
    last = end;
  });
  if (first == text.size()) return {};
  return std::string(text.substr(first, last - first));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for_each_char(text, [&](size_t begin, size_t end, bool space) {
    if (space) {
      pending_space = !out.empty();
      return;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(begin, end - begin));
  });
  return out;
}

}  // namespace oske::core
