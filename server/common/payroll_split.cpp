/*
 * Rounds the base and the office's part to cents first and takes the fund as their difference, so
 * the two parts add up to the base exactly. The fund is then shared out as whole cents.
 */
#include "server/common/payroll_split.h"

#include <string>

#include "common_core/core/money.h"

namespace oske::server {

PayrollSplit split_payroll(const core::Decimal& service_base, const core::Decimal& work_coefficient_amount,
                           const core::Decimal& percent, std::size_t worker_count) {
  PayrollSplit out;
  out.base = core::money_round(service_base + work_coefficient_amount);
  out.office_amount = core::money_round((out.base * percent).divided_by_100());
  out.fund_cents = std::stoll(((out.base - out.office_amount) * core::Decimal(100)).quantize_half_up(0).to_string());
  if (worker_count == 0) {
    out.unallocated_cents = out.fund_cents;
    return out;
  }
  const auto n = static_cast<std::int64_t>(worker_count);
  std::int64_t each = out.fund_cents / n;
  // Integer division truncates towards zero, so a negative share is lowered by one to keep the
  // remainder positive: -100 cents for 3 workers gives -34 with remainder 2, hence -33, -33, -34.
  if (out.fund_cents % n != 0 && out.fund_cents < 0) --each;
  const std::int64_t remainder = out.fund_cents - each * n;
  for (std::int64_t i = 0; i < n; ++i) out.share_cents.push_back(each + (i < remainder ? 1 : 0));
  return out;
}

}  // namespace oske::server
