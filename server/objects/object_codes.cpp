/*
 * Works out the next free object code by reading the stored codes of the current local year,
 * taking the greatest trailing number and adding one. Nothing is reserved or written here, so the
 * caller must store the code on the same connection before asking for another.
 */
#include "server/objects/object_codes.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/local_time.h"
#include "server/store/clock.h"

namespace oske::objects {

std::string object_code_prefix(int year) { return "OBJ-" + std::to_string(year) + "-"; }

std::optional<std::int64_t> object_code_sequence(std::string_view code) {
  const auto hyphen = code.rfind('-');
  const std::string_view digits = hyphen == std::string_view::npos ? code : code.substr(hyphen + 1);
  // Eighteen digits stay below the 64-bit limit of about 9.22e18, so the loop cannot overflow;
  // longer runs are refused even when they are leading zeros.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string next_code_after(const std::string& prefix, const std::vector<std::string>& codes) {
  std::int64_t greatest = 0;
  for (const std::string& code : codes) {
    if (code.compare(0, prefix.size(), prefix) != 0) continue;
    if (auto sequence = object_code_sequence(code); sequence && *sequence > greatest) greatest = *sequence;
  }
  char digits[32];
  // Four is a minimum width: 41 gives 0042, and 9999 gives 10000 uncut.
  std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(greatest) + 1);
  return prefix + digits;
}

std::string next_object_code(store::Db& db) {
  const std::time_t now = std::chrono::system_clock::to_time_t(store::current_time());
  const std::tm local = platform::local_time(now);
  const std::string prefix = object_code_prefix(local.tm_year + 1900);
  std::vector<std::string> codes;
  // substr compares exactly (LIKE would ignore case and read "_" as a wildcard).
  for (const auto& row : db.query("SELECT object_code FROM objects WHERE substr(object_code, 1, ?) = ?",
                                  static_cast<std::int64_t>(prefix.size()), prefix)) {
    codes.push_back(row.text("object_code"));
  }
  return next_code_after(prefix, codes);
}

}  // namespace oske::objects
