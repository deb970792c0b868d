#pragma once

#include <string>
#include <string_view>

#include "common_core/core/calculation.h"
#include "common_core/core/json_text.h"

namespace oske::server {

// The worksheet calculation as the server runs it: the core's, unchanged (core number rules included), so an
// imported worksheet and an office edit are calculated alike. Null stands for an absent argument.
core::CalculationResult calculate_document(const Json& items, const Json& expenses, const Json& work_coefficient,
                                           const Json& transport_coefficient, const Json& transport_price,
                                           const Json& mechanism_rate, const Json& vat_rate);

// The server's entry to the worksheet code decoder: exactly core::decode_tn1 (same record, same messages).
Json parse_tn1(const Json& input);
Json parse_tn1(std::string_view input);
// Out of line for the same reason as core::decode_tn1's text overloads.
Json parse_tn1(const std::string& input);
Json parse_tn1(const char* input);

}  // namespace oske::server
