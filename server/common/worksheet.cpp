/*
 * Forwards the server's worksheet calculation and code decoding to the core without changing
 * arguments or results.
 */
#include "server/common/worksheet.h"

#include <nlohmann/json.hpp>

#include "common_core/core/tn1.h"

namespace oske::server {

core::CalculationResult calculate_document(const Json& items, const Json& expenses, const Json& work_coefficient,
                                           const Json& transport_coefficient, const Json& transport_price,
                                           const Json& mechanism_rate, const Json& vat_rate) {
  return core::calculate_document(items, expenses, work_coefficient, transport_coefficient, transport_price,
                                  mechanism_rate, vat_rate);
}

Json parse_tn1(const Json& input) { return core::decode_tn1(input); }
Json parse_tn1(std::string_view input) { return core::decode_tn1(input); }
// A std::string converts to both Json and std::string_view, so without its own overload such a
// call would be ambiguous. The same holds for the const char* overload.
Json parse_tn1(const std::string& input) { return core::decode_tn1(std::string_view(input)); }
Json parse_tn1(const char* input) { return core::decode_tn1(std::string_view(input)); }

}  // namespace oske::server
