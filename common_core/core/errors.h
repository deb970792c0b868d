#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace oske {

// A refused input. The message is the Latvian text shown to the user, verbatim; the route row names its status
// (400 on POST, 500 on GET, the DELETE table's on DELETE). `field` names the form field the message concerns, for
// the page to mark (a key of the request's record, "items.2.quantity" for one of a list's entries; empty when the
// message concerns the whole request).
class ValidationError : public std::runtime_error {
 public:
  explicit ValidationError(const std::string& message, std::string field = {})
      : std::runtime_error(message), field_(std::move(field)) {}
  const std::string& field() const { return field_; }

 private:
  std::string field_;
};

// A well-formed request that the records' present state forbids: a closed billing period, a group that still
// holds items, a catalog item that stored work uses. A kind of validation failure, so code that catches those
// sees it too; the route row names its own status (409 on DELETE, 400 on POST).
class RefusalError : public ValidationError {
 public:
  explicit RefusalError(const std::string& message) : ValidationError(message) {}
};

// The record the request names does not exist. The message is the Latvian text shown to the user; the route row
// names the status (404 with the error object on most routes, the plain 404 page or 500 on a few).
class NotFoundError : public std::runtime_error {
 public:
  explicit NotFoundError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace oske
