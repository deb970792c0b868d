/*
 * Trims, collapses, changes the case of and validates UTF-8 text. The white space functions walk
 * the text through for_each_char and copy the original bytes, so ill-formed input survives them.
 * The case functions go through ICU's UTF-16 strings, except for ASCII-only folding. is_utf8 and
 * decode_utf8_lossy both step through the bytes with utf8_sequence, one rejecting at the first
 * ill-formed unit and the other replacing it.
 */
#include "common_core/core/text.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace oske::core {
namespace {

// Calls visit(begin, end, is_space) for each code point (or each stray byte) of `text`.
template <typename Visit>
void for_each_char(std::string_view text, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // ICU indexes with int32_t, so the text must be shorter than 2^31 bytes.
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c = 0;
    // U8_NEXT moves `i` past what it read and sets `c` negative for ill-formed bytes; the c >= 0
    // test below keeps those from counting as white space.
    U8_NEXT(s, i, length, c);
    visit(static_cast<size_t>(begin), static_cast<size_t>(i), c >= 0 && u_isspace(c));
  }
}

}  // namespace

std::string trim_whitespace(std::string_view text) {
  // `first` equal to the size means no ordinary character has been seen yet. For "  a b " the walk
  // ends with first = 2 and last = 5, which gives "a b".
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
      // A run of white space is only noted here and written before the next ordinary character.
      // Leading runs are dropped because `out` is still empty, trailing ones because no character
      // follows.
      pending_space = !out.empty();
      return;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(begin, end - begin));
  });
  return out;
}

Utf8Sequence utf8_sequence(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {1, 1, nullptr};
  std::size_t need = 0;
  unsigned char low = 0x80;   // allowed range of the second byte; the narrow ends rule out overlongs,
  unsigned char high = 0xBF;  // surrogates and code points above U+10FFFF
  // C0 and C1 could only start overlong forms, so they fall through to the invalid start byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return {0, 1, "invalid start byte"};
  }
  std::size_t maximal = 1;
  // `maximal` grows with each accepted byte. For E2 82 at the end of the text, need is 3, 82
  // passes, and the third byte is missing, so the result is {0, 2, "unexpected end of data"}.
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= s.size()) return {0, maximal, "unexpected end of data"};
    const auto c = static_cast<unsigned char>(s[k]);
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return {0, maximal, "invalid continuation byte"};
    maximal = k + 1;
  }
  return {need, need, nullptr};
}

std::string fold_case(std::string_view text) {
  // Most codes and names are ASCII, where folding is plain A-Z lower-casing: no ICU round trip for them.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .foldCase(U_FOLD_CASE_DEFAULT)
      .toUTF8String(out);
  return out;
}

// The root locale keeps the result independent of the machine's language settings.
std::string upper_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Sequence seq = utf8_sequence(bytes);
    if (seq.length == 0) return false;
    bytes.remove_prefix(seq.length);
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence seq = utf8_sequence(bytes);
    if (seq.length == 0) {
      out += "\xEF\xBF\xBD";
      // `maximal` is at least 1, so the loop always advances. A sequence cut after two good bytes
      // gives one replacement character, not two.
      bytes.remove_prefix(seq.maximal);
    } else {
      out.append(bytes.substr(0, seq.length));
      bytes.remove_prefix(seq.length);
    }
  }
  return out;
}

}  // namespace oske::core
