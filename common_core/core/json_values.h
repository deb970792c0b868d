#pragma once

#include <string>

#include "common_core/core/json_text.h"

namespace oske::core {

// Truthiness of a worksheet value: false, null, the number 0, empty text, an empty array and an empty object are
// false; everything else (the text "0" and " " included) is true.
bool truthy(const Json& value);

// A value used as text: a text as itself, null as empty text, anything else as its compact JSON text (an integer
// as its digits, 2.5 as "2.5", true as "true", [1,"a"] as "[1,\"a\"]").
std::string value_text(const Json& value);

}  // namespace oske::core
