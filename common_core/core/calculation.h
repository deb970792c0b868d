#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common_core/core/json_text.h"

namespace oske::core {

// One normalized work line. to_json() keys: position, code, quantity, unit_price, mechanism, line_total.
struct WorkItem {
  std::int64_t position = 0;  // 1-based place in the input list
  std::string code;           // trimmed, case kept
  double quantity = 0;
  double unit_price = 0;
  bool mechanism = false;
  double line_total = 0;  // quantity × unit price, half-up to cents

  Json to_json() const;
};

// One normalized other expense. to_json() keys: position, description, amount.
struct Expense {
  std::int64_t position = 0;
  std::string description;  // trimmed, may be empty
  double amount = 0;        // half-up to cents

  Json to_json() const;
};

// The eight amounts of a worksheet, each exact to the cent before conversion to double.
// to_json() keys in this order.
struct Calculation {
  double service_base = 0;
  double expense_total = 0;
  double mechanism_amount = 0;
  double work_coefficient_amount = 0;
  double transport_amount = 0;
  double subtotal = 0;
  double vat_amount = 0;
  double total = 0;

  Json to_json() const;
};

struct CalculationResult {
  std::vector<WorkItem> items;
  std::vector<Expense> expenses;
  Calculation calculations;
};

// Recalculates a worksheet in exact decimals. A null argument stands for an absent one. Items are records
// {code, quantity, unit_price, mechanism} or arrays of four; expenses records {description, amount} or arrays of
// two; a list that is neither null nor an array is refused like a bad first entry. The mechanism rate is read only
// when some mechanism line is non-zero, the VAT rate only when the subtotal is non-zero. The first bad value ends
// the calculation with a ValidationError carrying its Latvian message; nothing is partly returned.
CalculationResult calculate_document(const Json& items, const Json& expenses, const Json& work_coefficient,
                                     const Json& transport_coefficient, const Json& transport_price,
                                     const Json& mechanism_rate, const Json& vat_rate);

// The same calculation, returning only the amounts.
Calculation calculate_work(const Json& items, const Json& expenses, const Json& work_coefficient,
                           const Json& transport_coefficient, const Json& transport_price, const Json& mechanism_rate,
                           const Json& vat_rate);

}  // namespace oske::core
