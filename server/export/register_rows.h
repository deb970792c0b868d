#pragma once

// The register's rows for the spreadsheets, read for them alone: the worksheets the list gives for a filter, in
// its order, each as the cells of worksheet_columns(). The list builds a whole JSON item per worksheet (every
// stored column, its code among them) and the office copy's data beside it; a workbook of the whole register
// needs a dozen values of each, so they are read straight into cells, a batch of worksheets per statement.

#include <cstdint>
#include <functional>
#include <vector>

#include "server/export/workbook.h"
#include "server/register/register.h"

namespace oske::exporter {

struct RegisterRow {
  std::int64_t id;  // the worksheet's row id
  std::vector<Cell> cells;
};
using RowBatch = std::vector<RegisterRow>;

// Calls `visit` with the rows of the listed worksheets, a batch at a time and in the list's order, on one read
// connection held until the last visit returns. The list's refusals, raised before the first visit; what `visit`
// throws ends the walk.
void each_register_batch(const registry::ListFilter& filter, const std::function<void(RowBatch&&)>& visit);

}  // namespace oske::exporter
