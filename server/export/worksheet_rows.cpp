/*
 * Turns JSON values into workbook cells and lists the worksheet columns with the kind that decides
 * how each one is shown.
 */
#include "server/export/worksheet_rows.h"

#include <nlohmann/json.hpp>

#include "server/export/export_messages.h"

namespace oske::exporter {

// The integer test comes first because is_number() also holds for integers; 3 stays an integer
// cell, while 3.5 becomes a double.
Cell number_cell(const Json& value) {
  if (value.is_number_integer()) return Cell(value.get<std::int64_t>());
  if (value.is_number()) return Cell(value.get<double>());
  return Cell();
}

Cell text_cell(const Json& value) {
  if (value.is_string()) return Cell(value.get<std::string>());
  if (value.is_number()) return Cell(json_dumps(value));
  return Cell();
}

// Cells are matched to columns by position, so a row builder must follow this order exactly.
std::vector<Column> worksheet_columns() {
  return {
      {COL_WORK_DATE, CellKind::kDate}, {COL_ID, CellKind::kText},        {COL_REVISION, CellKind::kInteger},
      {COL_ADDRESS, CellKind::kText},   {COL_WORKERS, CellKind::kText},   {COL_OBJECT, CellKind::kText},
      {COL_STATUS, CellKind::kText},    {COL_STATE, CellKind::kText},     {COL_SERVICES, CellKind::kEuro},
      {COL_EXPENSES, CellKind::kEuro},  {COL_MECHANISM, CellKind::kEuro}, {COL_WORK_COEFFICIENT, CellKind::kEuro},
      {COL_TRANSPORT, CellKind::kEuro}, {COL_SUBTOTAL, CellKind::kEuro},  {COL_VAT, CellKind::kEuro},
      {COL_TOTAL, CellKind::kEuro},
  };
}

}  // namespace oske::exporter
