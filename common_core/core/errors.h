#pragma once

#include <stdexcept>
#include <string>

namespace oske {

// A refused input. The message is the Latvian text shown to the user, verbatim; the request handler maps it to
// 400 on POST, 500 on GET and the route's own status on DELETE.
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace oske
