#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common_core/core/decimal.h"

namespace oske::server {

// How a worksheet's pay is split: the office keeps `percent` of the base (services plus the work coefficient
// amount, rounded to cents), the rest is the workers' fund, shared in whole cents. Every worker gets the same
// share and the first ones one cent more until the remainder is used up (a negative fund is floored the same
// way, so the shares still add up to it); without workers the whole fund stays unallocated.
struct PayrollSplit {
  core::Decimal base;
  core::Decimal office_amount;
  std::int64_t fund_cents = 0;
  std::vector<std::int64_t> share_cents;  // one per worker, in the order the caller gives them
  std::int64_t unallocated_cents = 0;
};

PayrollSplit split_payroll(const core::Decimal& service_base, const core::Decimal& work_coefficient_amount,
                           const core::Decimal& percent, std::size_t worker_count);

}  // namespace oske::server
