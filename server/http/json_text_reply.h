#pragma once

#include <string>

#include "server/http/message.h"

namespace oske::http {

// A JSON reply whose body is already written as compact JSON text (for records too large to build as values
// first): the same headers as send_json.
Response send_json_text(std::string body, int status = 200);

}  // namespace oske::http
