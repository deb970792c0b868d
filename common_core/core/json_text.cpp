#include "common_core/core/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common_core/core/text.h"

namespace oske {
namespace {

template <typename Integer>
void append_digits(std::string& out, Integer value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace

// Laid out in place from the shortest scientific form "d.ddde±XX", by where the decimal point falls; a list
// reply writes tens of thousands of amounts, so no temporary strings.
void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  const char* e = std::find(p, static_cast<const char*>(res.ptr), 'e');
  char digits[32];
  int count = 0;
  for (const char* q = p; q < e; ++q) {
    if (*q != '.') digits[count++] = *q;
  }
  int exp10 = 0;
  for (const char* q = e + 2; q < res.ptr; ++q) exp10 = exp10 * 10 + (*q - '0');
  if (e[1] == '-') exp10 = -exp10;
  const int decpt = exp10 + 1;  // value = 0.digits × 10^decpt

  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-decpt), '0');
      out.append(digits, static_cast<size_t>(count));
    } else if (decpt >= count) {
      out.append(digits, static_cast<size_t>(count));
      out.append(static_cast<size_t>(decpt - count), '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<size_t>(decpt));
      out += '.';
      out.append(digits + decpt, static_cast<size_t>(count - decpt));
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, static_cast<size_t>(count - 1));
  }
  const int exponent = decpt - 1;
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) out += '0';
  append_digits(out, magnitude);
}

namespace {

void write_string(std::string& out, std::string_view s) {
  // A text that needs no escape and is well-formed UTF-8 is written as it is, which is what the general path below
  // gives for it too; that covers nearly every field, and spares big lists a copy and two buffers per text.
  bool ascii = true;
  bool plain = true;
  for (char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
    if (byte >= 0x80) ascii = false;
  }
  if (plain && (ascii || core::is_utf8(s))) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  // nlohmann escapes exactly what JSON needs when ensure_ascii is off; replace keeps bad bytes from throwing.
  out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void write_value(std::string& out, const Json& v, JsonStyle style, int depth) {
  const char* item_sep = style == JsonStyle::kSpaced ? ", " : ",";
  const char* key_sep = style == JsonStyle::kCompact ? ":" : ": ";
  const bool indent = style == JsonStyle::kIndent2;
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      append_digits(out, v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      append_digits(out, v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      append_double(out, v.get<double>());
      return;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += item_sep;
        first = false;
        if (indent) newline(out, depth + 1);
        write_value(out, e, style, depth + 1);
      }
      if (indent) newline(out, depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += item_sep;
        first = false;
        if (indent) newline(out, depth + 1);
        write_string(out, it.key());
        out += key_sep;
        write_value(out, it.value(), style, depth + 1);
      }
      if (indent) newline(out, depth);
      out += '}';
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      return;
  }
}

}  // namespace

std::string double_repr(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

std::string json_dumps(const Json& value, JsonStyle style) {
  std::string out;
  write_value(out, value, style, 0);
  return out;
}

void append_json(std::string& out, const Json& value, JsonStyle style) { write_value(out, value, style, 0); }

namespace {

// Whether `text` is printable ASCII with no quote or backslash, eight bytes at a time: such a text is written as it
// is between quotes, which is also what write_string gives for it. Lists write hundreds of thousands of such texts.
bool plain_ascii(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t w) { return ((w - ones) & ~w & highs) != 0; };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // A byte below 0x20 becomes one with its high bit set after subtracting 0x20, when no byte is 0x80 or above.
    if ((w & highs) != 0 || ((w - 0x20 * ones) & highs) != 0 || has_zero(w ^ ('"' * ones)) ||
        has_zero(w ^ ('\\' * ones))) {
      return false;
    }
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') return false;
  }
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!plain_ascii(text)) {
    write_string(out, text);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + text.size() + 2);
  char* p = out.data() + at;
  *p = '"';
  std::memcpy(p + 1, text.data(), text.size());
  p[text.size() + 1] = '"';
}

void append_integer(std::string& out, std::int64_t value) { append_digits(out, value); }

}  // namespace oske
