/*
 * Reduces a JSON value of whatever type to a yes/no answer or to plain text, choosing by its
 * stored type.
 */
#include "common_core/core/json_values.h"

#include <nlohmann/json.hpp>

namespace oske::core {

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    // -0.0 equals 0.0 and counts as false; NaN compares unequal and counts as true.
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      // Only emptiness matters: "0", "false" and " " are all true.
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
  }
  return false;
}

std::string value_text(const Json& value) {
  // Taken raw, because json_dumps would add quotes and escapes. Null and "" both end as empty
  // text, while the number 25.0 gives "25.0".
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return json_dumps(value, JsonStyle::kCompact);
}

}  // namespace oske::core
