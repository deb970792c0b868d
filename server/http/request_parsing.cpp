#include "server/http/request_parsing.h"

#include <nlohmann/json.hpp>

#include "common_core/core/code_layers.h"
#include "common_core/core/errors.h"
#include "common_core/core/text.h"
#include "server/http/http_messages.h"

namespace oske::http {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a JSON text would become as a tree, counted outside strings without building it: the deepest nesting of
// arrays and objects, and (at most) how many values it holds. Stops once either passes its limit.
struct Shape {
  int depth = 0;
  std::size_t values = 0;
};

Shape shape_of(std::string_view text, int depth_limit, std::size_t value_limit) {
  int depth = 0;
  Shape shape;
  shape.values = 1;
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
      shape.depth = std::max(shape.depth, ++depth);
      ++shape.values;
      if (shape.depth > depth_limit) return shape;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',') {
      if (++shape.values > value_limit) return shape;
    }
  }
  return shape;
}

}  // namespace

bool is_strict_utf8(std::string_view bytes) { return core::is_utf8(bytes); }

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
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
  auto invalid = [] { return ValidationError(std::string(BAD_JSON)); };
  switch (request.body_state) {
    case BodyState::kTooLarge:
      throw ValidationError(std::string(BODY_TOO_LARGE));
    case BodyState::kBadLength:
    case BodyState::kIncomplete:
      throw invalid();
    case BodyState::kComplete:
      break;
  }
  std::string_view body = request.body;
  // The JSON parser would skip a byte-order mark silently; a body must not start with one.
  if (body.empty() || body.starts_with("\xEF\xBB\xBF") || !is_strict_utf8(body)) throw invalid();
  const Shape shape = shape_of(body, MAX_JSON_DEPTH, MAX_JSON_VALUES);
  if (shape.depth > MAX_JSON_DEPTH) throw invalid();
  // A tree costs tens of bytes per value: 25 MiB of small values would take gigabytes. Long texts (the restore
  // payload is one) cost only their length, and the parser moves them into the value instead of copying.
  if (shape.values > MAX_JSON_VALUES) throw ValidationError(std::string(BODY_TOO_LARGE));
  try {
    return core::parse_json(body, MAX_JSON_DEPTH);
  } catch (const core::LayerError&) {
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
