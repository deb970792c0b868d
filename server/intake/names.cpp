#include "server/intake/names.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common_core/core/json_values.h"
#include "common_core/core/text.h"

namespace oske::intake {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII members of ICU's u_isspace set: TAB, LF, VT, FF, CR, the separators U+001C..U+001F and SPACE.
bool is_ascii_space(char c) { return (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f') || c == ' '; }

char ascii_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string icu_fold(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .foldCase(U_FOLD_CASE_DEFAULT)
      .toUTF8String(out);
  return out;
}

// Folds, treats every character for which `extra_space` holds as white space too, and collapses white space the way
// core::collapse_whitespace does.
template <typename ExtraSpace>
std::string fold_and_collapse(std::string_view text, ExtraSpace extra_space) {
  if (is_ascii(text)) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (const char c : text) {
      if (is_ascii_space(c) || extra_space(c)) {
        pending_space = !out.empty();
        continue;
      }
      if (pending_space) out += ' ';
      pending_space = false;
      out += ascii_fold(c);
    }
    return out;
  }
  std::string folded = icu_fold(text);
  // The replaced characters are ASCII, and ASCII bytes never occur inside a multi-byte UTF-8 sequence.
  std::replace_if(folded.begin(), folded.end(), extra_space, ' ');
  return core::collapse_whitespace(folded);
}

}  // namespace

std::string normalize_name(std::string_view value) {
  return fold_and_collapse(value, [](char) { return false; });
}

std::string normalize_text(const Json& value) {
  if (value.is_null() || value.is_discarded()) return {};
  const auto punctuation = [](char c) { return c == ',' || c == '.'; };
  if (value.is_string()) return fold_and_collapse(value.get_ref<const std::string&>(), punctuation);
  return fold_and_collapse(core::value_text(value), punctuation);
}

std::string fold_case(std::string_view value) {
  if (!is_ascii(value)) return icu_fold(value);
  std::string out(value);
  for (char& c : out) c = ascii_fold(c);
  return out;
}

}  // namespace oske::intake
