#pragma once

#include <stdexcept>
#include <string>

namespace oske::store {

// A violated database constraint. The message is SQLite's own (for example
// "UNIQUE constraint failed: catalog_groups.prefix"); the request handler picks the user's text from it.
class ConstraintError : public std::runtime_error {
 public:
  explicit ConstraintError(const std::string& message) : std::runtime_error(message) {}
};

// Any other failure reported by SQLite (busy, I/O, misuse, a broken file). Answered as an internal failure.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace oske::store
