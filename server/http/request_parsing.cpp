#include "server/http/request_parsing.h"

#include <nlohmann/json.hpp>

#include "common_core/core/errors.h"
#include "common_core/core/text.h"

namespace oske::http {
namespace {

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

bool is_strict_utf8(std::string_view bytes) { return core::is_utf8(bytes); }

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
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
  return core::decode_utf8_lossy(bytes);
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
