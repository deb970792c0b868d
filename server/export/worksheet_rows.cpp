#include "server/export/worksheet_rows.h"

#include <nlohmann/json.hpp>

#include "server/export/export_messages.h"

namespace oske::exporter {
namespace {

// The eight amounts in the register's column order.
constexpr const char* AMOUNTS[] = {"service_base",     "expense_total", "mechanism_amount", "work_coefficient_amount",
                                   "transport_amount", "subtotal",      "vat_amount",       "total"};

}  // namespace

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

std::vector<Cell> worksheet_cells(const registry::ListedDocument& listed) {
  const Json& item = listed.item;
  std::vector<Cell> cells;
  cells.reserve(16);
  cells.push_back(text_cell(item["effective_work_date"]));
  cells.push_back(text_cell(item["document_id"]));
  cells.push_back(number_cell(item["revision"]));
  cells.push_back(text_cell(item["effective_address"]));
  cells.push_back(text_cell(item["workers"]));
  std::string object;
  if (item["object_code"].is_string()) {
    object = item["object_code"].get<std::string>();
    if (item["object_name"].is_string() && !item["object_name"].get_ref<const std::string&>().empty()) {
      object += " " + item["object_name"].get<std::string>();
    }
  }
  cells.push_back(object.empty() ? Cell() : Cell(std::move(object)));
  cells.push_back(text_cell(item["status"]));
  cells.push_back(text_cell(item["lifecycle_state"]));
  const Json* calculations = nullptr;
  if (listed.office_data.is_object()) {
    auto it = listed.office_data.find("calculations");
    if (it != listed.office_data.end() && it->is_object()) calculations = &*it;
  }
  for (const char* key : AMOUNTS) {
    if (calculations != nullptr) {
      auto it = calculations->find(key);
      cells.push_back(it != calculations->end() ? number_cell(*it) : Cell());
    } else {
      // Without an office calculation the total is still the list's effective one (an office copy may carry
      // only its date, address and total).
      cells.push_back(number_cell(std::string_view(key) == "total" ? item["effective_total"] : item[key]));
    }
  }
  return cells;
}

}  // namespace oske::exporter
