#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common_core/core/json_text.h"

namespace oske::catalog {

// The value of `key` in a request body, null when the key is absent or the body is not an object.
inline const Json& field(const Json& data, std::string_view key) {
  static const Json absent;
  if (!data.is_object()) return absent;
  auto it = data.find(key);
  return it == data.end() ? absent : *it;
}

inline bool has_field(const Json& data, std::string_view key) { return data.is_object() && data.contains(key); }

}  // namespace oske::catalog
