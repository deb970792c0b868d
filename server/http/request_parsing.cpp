#include "server/http/request_parsing.h"

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"

namespace oske::http {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one. For an ill-formed
// start, `maximal` is set to the length of its longest well-formed prefix (at least 1), the unit that a
// replacement character stands for.
std::size_t utf8_sequence(std::string_view s, std::size_t& maximal) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  maximal = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return 0;
    unsigned char b = byte(i);
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    maximal = i + 1;
  }
  return need;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t maximal;
    std::size_t n = utf8_sequence(bytes, maximal);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = maximal;
    } else {
      out.append(bytes.substr(0, n));
    }
    bytes.remove_prefix(n);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Deepest nesting of arrays and objects, counted outside strings; stops counting once `limit` is passed.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool is_strict_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t maximal;
    std::size_t n = utf8_sequence(bytes, maximal);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  return decode_utf8_lossy(bytes);
}

Json read_json(const Request& request) {
  auto invalid = [] { return ValidationError(std::string(INVALID_JSON_MESSAGE)); };
  switch (request.body_state) {
    case BodyState::kTooLarge:
      throw ValidationError(std::string(TOO_LARGE_MESSAGE));
    case BodyState::kBadLength:
    case BodyState::kIncomplete:
      throw invalid();
    case BodyState::kComplete:
      break;
  }
  std::string_view body = request.body;
  // The JSON parser would skip a byte-order mark silently; a body must not start with one.
  if (body.empty() || body.starts_with("\xEF\xBB\xBF") || !is_strict_utf8(body)) throw invalid();
  if (nesting_depth(body, MAX_JSON_DEPTH) > MAX_JSON_DEPTH) throw invalid();
  try {
    return Json::parse(body);
  } catch (const Json::exception&) {
    throw invalid();
  }
}

Query::Query(std::string_view query_text) {
  while (!query_text.empty()) {
    std::size_t amp = query_text.find('&');
    std::string_view piece = query_text.substr(0, amp);
    query_text = amp == std::string_view::npos ? std::string_view() : query_text.substr(amp + 1);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq + 1 == piece.size()) continue;
    pairs_.emplace_back(percent_decode(piece.substr(0, eq), true), percent_decode(piece.substr(eq + 1), true));
  }
}

std::optional<std::string> Query::get(std::string_view key) const {
  for (const auto& [name, value] : pairs_) {
    if (name == key) return value;
  }
  return std::nullopt;
}

}  // namespace oske::http
