/*
 * Normalizes and checks item codes and group prefixes, and works out the next number in a group.
 * Typed values pass through one shared clean-up and then a shape check that throws
 * ValidationError; a code can also be held against its group's prefix. Numbering reads the group's
 * stored codes and keeps item numbers as digit text throughout.
 */
#include "server/catalog/catalog_codes.h"

#include <algorithm>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/text.h"
#include "server/catalog/catalog_messages.h"

namespace oske::catalog {
namespace {

constexpr std::size_t MAX_PREFIX_LENGTH = 12;
constexpr std::size_t MAX_CODE_LENGTH = 40;

// These tests accept ASCII only, so the bytes of an accented UTF-8 letter match none of them and
// the pattern checks refuse it.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_alnum(char c) { return (c >= 'A' && c <= 'Z') || is_digit(c); }
bool is_prefix_char(char c) { return is_upper_alnum(c) || c == '_' || c == '-'; }
bool is_code_char(char c) { return is_prefix_char(c) || c == '.' || c == '/'; }

// The empty case needs its own test because all_of is true for an empty range; without it "MN4."
// would pass as a numbered code.
bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

// Trimmed, upper-cased, with every space character removed: the common first step of prefixes and codes.
std::string squeeze(std::string text) {
  text = core::upper_case(core::trim_whitespace(text));
  std::erase(text, ' ');
  return text;
}

// The item number of `code` when it is exactly `prefix` (A-Z case ignored), a dot and digits, without its
// leading zeros ("0" stays one digit); empty text for a code of any other shape.
std::string item_number(std::string_view code, std::string_view prefix) {
  // The size test comes first: it keeps the read of the dot inside the code and ensures that
  // something follows it.
  if (code.size() <= prefix.size() + 1 || code[prefix.size()] != '.') return {};
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(code[i]) != lower(prefix[i])) return {};
  }
  std::string_view digits = code.substr(prefix.size() + 1);
  if (!all_digits(digits)) return {};
  std::size_t first = digits.find_first_not_of('0');
  // A number made only of zeros has no first significant digit, so its last zero is kept: "000"
  // gives "0", "007" gives "7".
  return std::string(first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first));
}

// Numbers as digit texts without leading zeros, so that they never overflow: a longer text is a larger number.
bool number_less(const std::string& a, const std::string& b) {
  // At equal length, text order is number order: "9" is below "10" by length, "19" below "20" by
  // text.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Carries from the last digit while nines turn to zeros: "129" becomes "130". Only a number of all
// nines leaves the loop, and "99" then becomes "100".
std::string plus_one(std::string number) {
  for (auto it = number.rbegin(); it != number.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return number;
    }
    *it = '0';
  }
  return "1" + number;
}

}  // namespace

std::string normalize_catalog_prefix(const Json& value) {
  std::string prefix = core::truthy(value) ? squeeze(core::value_text(value)) : std::string();
  if (prefix.empty()) throw ValidationError(std::string(PREFIX_REQUIRED));
  // The cut needs a valid start and nothing but digits after the first dot. "MN4.7" becomes "MN4",
  // while "MN4.7A" stays whole and is refused below for its dot.
  std::size_t dot = prefix.find('.');
  if (dot != std::string::npos && dot > 0 &&
      std::all_of(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(dot), is_prefix_char) &&
      all_digits(std::string_view(prefix).substr(dot + 1))) {
    prefix.resize(dot);
  }
  // Measured after the cut, so the item number of a pasted code does not count towards the limit.
  if (prefix.size() > MAX_PREFIX_LENGTH || !std::all_of(prefix.begin(), prefix.end(), is_prefix_char)) {
    throw ValidationError(std::string(PREFIX_PATTERN));
  }
  return prefix;
}

std::string normalize_catalog_code(const Json& value) {
  std::string code = squeeze(core::value_text(value));
  if (code.empty()) return code;
  if (code.size() > MAX_CODE_LENGTH || !is_upper_alnum(code.front()) ||
      !std::all_of(code.begin(), code.end(), is_code_char)) {
    throw ValidationError(std::string(CODE_PATTERN));
  }
  return code;
}

std::string validate_catalog_code(const Json& code, std::string_view prefix) {
  std::string normalized = normalize_catalog_code(code);
  if (normalized.empty()) return normalized;
  // The code is already upper-cased, so the prefix must be too. The dot in the compared text keeps
  // "MN40.7" out of group "MN4".
  const std::string head = core::upper_case(prefix) + ".";
  if (!normalized.starts_with(head)) {
    throw ValidationError(code_outside_prefix(prefix));
  }
  if (!all_digits(std::string_view(normalized).substr(head.size()))) {
    throw ValidationError(code_without_number(prefix));
  }
  return normalized;
}

std::string next_catalog_code(store::Db& db, std::int64_t group_id) {
  std::optional<store::Row> group = db.query_one("SELECT prefix FROM catalog_groups WHERE id = ?", group_id);
  if (!group) throw ValidationError(std::string(GROUP_NOT_FOUND));
  const std::string prefix = group->text("prefix");
  // Starting from "0" gives an empty group number 1. Codes of another shape are skipped; with
  // MN4.07, MN4.9 and MN4.10 the highest is "10" and the result MN4.11.
  std::string highest = "0";
  for (const store::Row& row : db.query("SELECT code FROM catalog WHERE group_id = ?", group_id)) {
    std::string number = item_number(row.text("code"), prefix);
    if (!number.empty() && number_less(highest, number)) highest = std::move(number);
  }
  return prefix + "." + plus_one(highest);
}

}  // namespace oske::catalog
