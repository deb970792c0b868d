/*
 * Turns the raw JSON of a worksheet into numbered lines and eight amounts. calculate_document()
 * makes one pass over the work items, one over the expenses, then derives mechanism, work
 * coefficient, transport, subtotal, VAT and total, each from amounts already rounded. Values are
 * checked as they are read, so the order of the statements decides which error a worksheet with
 * several faults reports. Decimals become doubles only when results are stored, and
 * calculate_work() is the same run with the lines dropped.
 */
#include "common_core/core/calculation.h"

#include <nlohmann/json.hpp>

#include "common_core/core/core_messages.h"
#include "common_core/core/decimal.h"
#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/money.h"
#include "common_core/core/text.h"

namespace oske::core {
namespace {

// One static null, so field() can return a reference and calculate_document() can keep its address
// after the lookup.
const Json& absent() {
  static const Json null_value;
  return null_value;
}

// A missing key and an explicit null look the same to the caller. The record must be an object;
// calculate_document() checks that first.
const Json& field(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it == record.end() ? absent() : *it;
}

[[noreturn]] void refuse_item(std::int64_t idx) { throw ValidationError(item_shape_invalid(idx)); }

[[noreturn]] void refuse_expense(std::int64_t idx) { throw ValidationError(expense_shape_invalid(idx)); }

// Worksheets write "no coefficient" in many ways; all of them mean 1. The text "0" is a real zero.
Decimal coefficient(const Json& value) {
  // Only null, false, a numeric zero and the empty text count as unset. The value true and a text
  // of one space go on to dec(), which refuses them.
  const bool unset = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                     (value.is_number() && !truthy(value)) ||
                     (value.is_string() && value.get_ref<const std::string&>().empty());
  return unset ? Decimal(1) : dec(value);
}

const Decimal& zero_cents() {
  static const Decimal zero(0, -2);
  return zero;
}

}  // namespace

// Json keeps insertion order, so the order of these assignments is the order of the keys in the
// written text.
Json WorkItem::to_json() const {
  Json j = Json::object();
  j["position"] = position;
  j["code"] = code;
  j["quantity"] = quantity;
  j["unit_price"] = unit_price;
  j["mechanism"] = mechanism;
  j["line_total"] = line_total;
  return j;
}

Json Expense::to_json() const {
  Json j = Json::object();
  j["position"] = position;
  j["description"] = description;
  j["amount"] = amount;
  return j;
}

Json Calculation::to_json() const {
  Json j = Json::object();
  j["service_base"] = service_base;
  j["expense_total"] = expense_total;
  j["mechanism_amount"] = mechanism_amount;
  j["work_coefficient_amount"] = work_coefficient_amount;
  j["transport_amount"] = transport_amount;
  j["subtotal"] = subtotal;
  j["vat_amount"] = vat_amount;
  j["total"] = total;
  return j;
}

CalculationResult calculate_document(const Json& items, const Json& expenses, const Json& work_coefficient,
                                     const Json& transport_coefficient, const Json& transport_price,
                                     const Json& mechanism_rate, const Json& vat_rate) {
  CalculationResult result;

  // Iterating a null runs the loop zero times, but a bare text or number would be visited as one
  // element and an object by its values, hence the check before the loop.
  if (!items.is_null() && !items.is_array()) refuse_item(1);
  Decimal service_base(0);
  Decimal mechanism_subject(0);
  std::int64_t idx = 0;
  for (const Json& raw : items) {
    ++idx;
    const Json* code = nullptr;
    const Json* quantity = nullptr;
    const Json* unit_price = nullptr;
    const Json* mechanism = nullptr;
    if (raw.is_object()) {
      code = &field(raw, "code");
      quantity = &field(raw, "quantity");
      unit_price = &field(raw, "unit_price");
      mechanism = &field(raw, "mechanism");
    } else if (raw.is_array() && raw.size() == 4) {
      code = &raw[0];
      quantity = &raw[1];
      unit_price = &raw[2];
      mechanism = &raw[3];
    } else {
      refuse_item(idx);
    }
    const std::string n = std::to_string(idx);
    // Quantity and price are read before the code is checked: a line with both a blank code and a
    // bad price reports the price. The line number is part of the label, as in "cena 1".
    const Decimal q = dec(*quantity, std::string(QUANTITY_LABEL) + n);
    const Decimal p = dec(*unit_price, std::string(PRICE_LABEL) + n);
    std::string code_text = trim_whitespace(value_text(*code));
    if (code_text.empty()) throw ValidationError(item_code_missing(n));
    const bool on = truthy(*mechanism);
    // Each line is rounded before it is summed, so the base equals the sum of the printed lines:
    // 1.5 × 3.333 = 4.9995 enters as 5.00.
    const Decimal line_total = money_round(q * p);
    service_base += line_total;
    if (on) mechanism_subject += line_total;
    result.items.push_back(WorkItem{idx, std::move(code_text), fnum(q), fnum(p), on, fnum(line_total)});
  }

  if (!expenses.is_null() && !expenses.is_array()) refuse_expense(1);
  Decimal expense_total(0);
  idx = 0;
  for (const Json& raw : expenses) {
    ++idx;
    const Json* description = nullptr;
    const Json* amount = nullptr;
    if (raw.is_object()) {
      description = &field(raw, "description");
      amount = &field(raw, "amount");
    } else if (raw.is_array() && raw.size() == 2) {
      description = &raw[0];
      amount = &raw[1];
    } else {
      refuse_expense(idx);
    }
    // Unlike quantity and price, the amount is read without a numbered label, so its error does
    // not tell which expense failed.
    const Decimal value = money_round(*amount);
    expense_total += value;
    result.expenses.push_back(Expense{idx, trim_whitespace(value_text(*description)), fnum(value)});
  }

  // The test is on the sum of the mechanism lines. When it is zero the rate is never converted, so
  // an unreadable rate does no harm there.
  const Decimal mechanism_amount =
      mechanism_subject.is_zero() ? zero_cents() : percent_up(mechanism_subject * dec(mechanism_rate).divided_by_100());

  // Only a coefficient above 1 adds money, and only for the part above 1; 0.8 gives no discount.
  // Expenses are left out of this base.
  const Decimal work = coefficient(work_coefficient);
  const Decimal work_coefficient_amount =
      work > Decimal(1) ? percent_up((service_base + mechanism_amount) * (work - Decimal(1))) : zero_cents();

  // A coefficient of exactly 1 keeps the half-up price; any other goes through percent_up(): 10.01
  // × 1.1 = 11.011 becomes 11.02.
  const Decimal transport = coefficient(transport_coefficient);
  const Decimal transport_base = money_round(transport_price);
  const Decimal transport_amount = transport == Decimal(1) ? transport_base : percent_up(transport_base * transport);

  const Decimal subtotal =
      money_round(service_base + expense_total + mechanism_amount + work_coefficient_amount + transport_amount);
  const Decimal vat_amount = subtotal.is_zero() ? zero_cents() : percent_up(subtotal * dec(vat_rate).divided_by_100());
  const Decimal total = money_round(subtotal + vat_amount);

  result.calculations =
      Calculation{fnum(service_base),     fnum(expense_total), fnum(mechanism_amount), fnum(work_coefficient_amount),
                  fnum(transport_amount), fnum(subtotal),      fnum(vat_amount),       fnum(total)};
  return result;
}

// Runs the full calculation, lines included, so it throws the same errors in the same order.
Calculation calculate_work(const Json& items, const Json& expenses, const Json& work_coefficient,
                           const Json& transport_coefficient, const Json& transport_price, const Json& mechanism_rate,
                           const Json& vat_rate) {
  return calculate_document(items, expenses, work_coefficient, transport_coefficient, transport_price, mechanism_rate,
                            vat_rate)
      .calculations;
}

}  // namespace oske::core
