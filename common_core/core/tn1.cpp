/*
 * Packs a work document into a "TN1:" text code and reads such a code back into a full record.
 * Encoding puts eight values in a fixed order into a JSON array, then compresses it and writes it
 * as base64url. Decoding undoes these layers, checks the fields one after another and stops at the
 * first that fails with a ValidationError, then runs calculate_document. The items, expenses and
 * totals in the record come from that calculation, not straight from the code.
 */
#include "common_core/core/tn1.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "common_core/core/calculation.h"
#include "common_core/core/code_layers.h"
#include "common_core/core/core_messages.h"
#include "common_core/core/errors.h"
#include "common_core/core/money.h"
#include "common_core/core/text.h"
#include "common_core/core/work_date.h"

namespace oske::core {
namespace {

constexpr std::string_view PREFIX = "TN1:";
constexpr std::int64_t INT64_LOWEST = std::numeric_limits<std::int64_t>::min();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text is not a number: is_document_id relies on this to refuse an id that ends in "-".
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_';
}

// TN-<source>-<yyyy>-<number>, the source of letters, digits, "_" and "-". Everything after the last "-" is the
// number, so the match needs no backtracking.
bool is_document_id(std::string_view id) {
  if (id.substr(0, 3) != "TN-") return false;
  const std::string_view rest = id.substr(3);
  for (char c : rest) {
    if (!is_base64url_char(c)) return false;
  }
  const size_t last = rest.rfind('-');
  if (last == std::string_view::npos || !all_digits(rest.substr(last + 1))) return false;
  // In "TN-B-2025-12345" the rest is "B-2025-12345" and last is 6, so rest[1] must be "-" and
  // rest[2..5] the year. Testing last < 6 first keeps the subtractions from wrapping below zero.
  if (last < 6 || rest[last - 5] != '-' || !all_digits(rest.substr(last - 4, 4))) return false;
  return true;  // the source rest[0 .. last-5) is non-empty because last >= 6
}

// A revision as a whole number: integers as they are, fractions cut toward zero, texts that spell a whole number,
// booleans as 1 and 0. Whole numbers below the 64-bit range come back as its lowest value (they fail "at least 1"
// anyway); std::nullopt for everything else, including whole numbers above the range.
std::optional<std::int64_t> whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double t = std::trunc(value.get<double>());
      // The range is checked before the cast, because casting a double outside the int64 range is
      // undefined. NaN and both infinities are refused here, so minus infinity does not become the
      // lowest value.
      if (!std::isfinite(t) || t >= 9223372036854775808.0) return std::nullopt;
      if (t < -9223372036854775808.0) return INT64_LOWEST;
      return static_cast<std::int64_t>(t);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::string: {
      const std::string text = trim_whitespace(value.get_ref<const std::string&>());
      // `digits` is a view into `text`, which must stay alive while it is used.
      std::string_view digits = text;
      bool negative = false;
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
      }
      if (!all_digits(digits)) return std::nullopt;
      std::uint64_t magnitude = 0;
      constexpr std::uint64_t limit = std::uint64_t{1} << 63;  // |INT64_MIN|
      for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the magnitude never exceeds 2^63. With 922337203685477580
        // read so far, a next digit 8 gives exactly 2^63 and passes, while 9 lowers the bound to
        // 922337203685477579 and is out of range.
        if (magnitude > (limit - d) / 10) return negative ? std::optional<std::int64_t>(INT64_LOWEST) : std::nullopt;
        magnitude = magnitude * 10 + d;
      }
      // 2^63 itself fits only as a negative number, so it is handled apart from the cast on both
      // sides of zero.
      if (negative) return magnitude == limit ? INT64_LOWEST : -static_cast<std::int64_t>(magnitude);
      if (magnitude == limit) return std::nullopt;
      return static_cast<std::int64_t>(magnitude);
    }
    default:
      return std::nullopt;
  }
}

bool has_text(const Json& value) {
  return value.is_string() && !trim_whitespace(value.get_ref<const std::string&>()).empty();
}

[[noreturn]] void refuse(std::string_view message) { throw ValidationError(std::string(message)); }

// The clerk reads this message, so it names the layer that failed in Latvian; the libraries' own English texts
// (zlib's "incorrect header check" and the like) say nothing to an office and are left out.
Json decode_layers(std::string_view body) {
  // `layer` is set before each step, so the handler names the step that threw. Only LayerError is
  // translated; other exceptions pass through.
  std::string_view layer = LAYER_BASE64;
  try {
    std::string padded(body);
    // Restores the "=" padding that the code does not carry: 22 characters get two, and the outer
    // % 4 gives none when the length is already a multiple of four.
    padded.append((4 - padded.size() % 4) % 4, '=');
    const std::string packed = base64url_decode(padded);
    layer = LAYER_ZLIB;
    const std::string plain = zlib_decompress(packed);
    layer = LAYER_UTF8;
    check_utf8(plain);
    layer = LAYER_JSON;
    return parse_json(plain);
  } catch (const LayerError&) {
    throw ValidationError(std::string(TN1_DECODE_FAILED) + std::string(layer));
  }
}

}  // namespace

std::string encode_tn1(const Json& document_id, const Json& revision, const Json& work_date, const Json& address,
                       const Json& workers, const Json& items, const Json& expenses, const Json& parameters) {
  const std::string date = normalize_work_date(work_date);
  const std::optional<std::int64_t> whole = whole_number(revision);
  if (!whole) refuse(REVISION_NOT_WHOLE);
  // The order here is the format: decode_tn1 reads the same positions 0 to 7. Only the date and
  // the revision are normalized; the other values go in as given.
  const Json array = Json::array({document_id, *whole, date, address, workers, items, expenses, parameters});
  return std::string(PREFIX) + base64url_encode(zlib_compress(json_dumps(array, JsonStyle::kCompact), 9));
}

Json decode_tn1(const Json& input) {
  if (!input.is_string()) refuse(SCAN_NOT_TEXT);
  return decode_tn1(std::string_view(input.get_ref<const std::string&>()));
}

// Without this overload and the next, a std::string or a literal would convert equally well to
// Json and to string_view, and the call would be ambiguous.
Json decode_tn1(const std::string& input) { return decode_tn1(std::string_view(input)); }

// `input` must be a non-null, zero-terminated string, since string_view measures its length.
Json decode_tn1(const char* input) { return decode_tn1(std::string_view(input)); }

Json decode_tn1(std::string_view input) {
  const std::string payload = trim_whitespace(input);
  if (std::string_view(payload).substr(0, PREFIX.size()) != PREFIX) {
    refuse(TN1_PREFIX_MISSING);
  }
  // White space between the prefix and the body is tolerated, but inside the body it is refused by
  // the character check below. That check refuses "=" as well.
  const std::string body = trim_whitespace(std::string_view(payload).substr(PREFIX.size()));
  if (body.empty()) refuse(TN1_EMPTY);
  for (char c : body) {
    if (!is_base64url_char(c)) refuse(TN1_BAD_CHARACTERS);
  }

  const Json data = decode_layers(body);
  if (!data.is_array() || data.size() != 8) refuse(TN1_NOT_EIGHT);

  const Json& raw_id = data[0];
  // A value that is not text must not reach get_ref, which throws the JSON library's own type
  // error instead of a ValidationError.
  const std::string document_id = raw_id.is_string() ? trim_whitespace(raw_id.get_ref<const std::string&>()) : "";
  if (!raw_id.is_string() || !is_document_id(document_id)) {
    refuse(DOCUMENT_ID_INVALID);
  }

  const std::optional<std::int64_t> revision = whole_number(data[1]);
  if (!revision) refuse(REVISION_NOT_WHOLE);
  if (*revision < 1) refuse(REVISION_BELOW_ONE);

  const std::string work_date = normalize_work_date(data[2]);

  // This check also lets the record below take the address with get_ref as a string.
  if (!has_text(data[3])) refuse(ADDRESS_MISSING);

  const Json& raw_workers = data[4];
  if (!raw_workers.is_array() || raw_workers.empty()) refuse(WORKERS_MISSING);
  Json workers = Json::array();
  // One blank or non-text name refuses the whole code. Names keep their order, and repeated ones
  // stay.
  for (const Json& name : raw_workers) {
    if (!has_text(name)) refuse(WORKER_INVALID);
    workers.push_back(collapse_whitespace(name.get_ref<const std::string&>()));
  }

  if (!data[5].is_array() || data[5].empty()) refuse(ITEMS_MISSING);
  if (!data[6].is_array()) refuse(EXPENSES_NOT_ARRAY);
  const Json& params = data[7];
  if (!params.is_array() || params.size() != 5) refuse(PARAMETERS_NOT_FIVE);

  const CalculationResult calc =
      calculate_document(data[5], data[6], params[0], params[1], params[2], params[3], params[4]);
  // dec reads a text such as "1,5" as 1.5, so the record holds these parameters as numbers
  // whatever form they came in. The index follows the order in the code, which the five
  // assignments from values[0] on must match.
  double values[5];
  for (size_t i = 0; i < 5; ++i) values[i] = fnum(dec(params[i]));

  Json items = Json::array();
  for (const WorkItem& item : calc.items) items.push_back(item.to_json());
  Json expenses = Json::array();
  for (const Expense& expense : calc.expenses) expenses.push_back(expense.to_json());

  // Json keeps insertion order, so the order of these assignments is the order of keys in the
  // written record.
  Json record = Json::object();
  record["format"] = "TN1";
  record["document_id"] = document_id;
  record["revision"] = *revision;
  record["work_date"] = work_date;
  record["address"] = collapse_whitespace(data[3].get_ref<const std::string&>());
  record["workers"] = std::move(workers);
  record["items"] = std::move(items);
  record["expenses"] = std::move(expenses);
  record["work_coefficient"] = values[0];
  record["transport_coefficient"] = values[1];
  record["transport_price"] = values[2];
  record["mechanism_rate"] = values[3];
  record["vat_rate"] = values[4];
  record["calculations"] = calc.calculations.to_json();
  // The trimmed input with its prefix, not a fresh encoding: names and address inside it keep
  // their original spacing, while the fields above are collapsed.
  record["source_payload"] = payload;
  return record;
}

}  // namespace oske::core
