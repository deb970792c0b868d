#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/http/message.h"

namespace oske::http {

// The request body as one JSON value. Refuses with ValidationError: "Pieprasījums ir pārāk liels." for a
// Content-Length above the limit; "Nederīgs JSON pieprasījums." for a bad Content-Length, a short or empty
// body, a leading byte-order mark, bytes that are not strict UTF-8, anything but exactly one JSON value, or
// nesting deeper than MAX_JSON_DEPTH; "Pieprasījums ir pārāk liels." also for a body of more than MAX_JSON_VALUES
// values, whose tree would take many times the body's size.
Json read_json(const Request& request);
inline constexpr int MAX_JSON_DEPTH = 1000;
inline constexpr std::size_t MAX_JSON_VALUES = 250000;

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_strict_utf8(std::string_view bytes);

// Decodes %XX escapes (and "+" as a space when `plus_as_space`); a "%" not followed by two hex digits stays as
// it is. The decoded bytes are read as UTF-8, each undecodable sequence becoming U+FFFD.
std::string percent_decode(std::string_view text, bool plus_as_space);

// `text` as one URL path segment: every byte other than A–Z a–z 0–9 - . _ ~ written as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The pairs of a query text, in order. Pairs without "=" or with an empty value are dropped, as if absent.
class Query {
 public:
  Query() = default;
  explicit Query(std::string_view query_text);
  // The first value given for `key`.
  std::optional<std::string> get(std::string_view key) const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace oske::http
