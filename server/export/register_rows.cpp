#include "server/export/register_rows.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "server/export/worksheet_rows.h"
#include "server/intake/lifecycle.h"

namespace oske::exporter {
namespace {

constexpr std::size_t BATCH = 1000;

// The imported amounts in the register's column order; the total is the list's effective one.
constexpr const char* IMPORTED_AMOUNTS[] = {
    "service_base",     "expense_total", "mechanism_amount", "work_coefficient_amount",
    "transport_amount", "subtotal",      "vat_amount"};
constexpr const char* OFFICE_AMOUNTS[] = {
    "service_base",     "expense_total", "mechanism_amount", "work_coefficient_amount",
    "transport_amount", "subtotal",      "vat_amount",       "total"};

// The listed worksheets of one batch (?1, a JSON list of row ids) with the list's effective values: `pos` is
// the place in the batch. The code is read only where the worker text comes from it. The effective state is
// derived here from the stored one and the open questions, gathered once for the whole walk: evaluated in the
// statement, the set of open questions was gathered again for every batch and cost as much as the rest of it.
std::string rows_sql() {
  std::string sql =
      "SELECT j.key AS pos, d.id AS id, d.document_id, d.revision, COALESCE(os.work_date, d.work_date) "
      "AS work_date, COALESCE(os.address, d.address) AS address, COALESCE(os.total, d.total) AS "
      "effective_total, d.status, ";
  for (const char* amount : IMPORTED_AMOUNTS) sql.append("d.").append(amount).append(", ");
  sql +=
      "d.lifecycle_state AS stored_state, os.data_json AS office_data, CASE WHEN os.data_json IS NULL THEN "
      "d.source_payload END AS "
      "source_payload, o.object_code, o.name AS object_name FROM json_each(?1) j JOIN documents d ON d.id = "
      "j.value LEFT JOIN document_office_state os ON os.document_id = d.id LEFT JOIN object_documents od ON "
      "od.document_id = d.id LEFT JOIN objects o ON o.id = od.object_id";
  return sql;
}

Cell text_at(const store::RowCursor& row, int i) {
  if (row.is_null(i)) return Cell();
  if (row.is_text(i)) return Cell(std::string(row.text_view(i)));
  return text_cell(row.json(i));
}

Cell number_at(const store::RowCursor& row, int i) { return number_cell(row.json(i)); }

struct Columns {
  int pos, id, document_id, revision, work_date, address, effective_total, status, stored_state, office_data, payload,
      object_code, object_name;
  int amounts[std::size(IMPORTED_AMOUNTS)];

  explicit Columns(const store::Statement& s)
      : pos(s.column("pos")),
        id(s.column("id")),
        document_id(s.column("document_id")),
        revision(s.column("revision")),
        work_date(s.column("work_date")),
        address(s.column("address")),
        effective_total(s.column("effective_total")),
        status(s.column("status")),
        stored_state(s.column("stored_state")),
        office_data(s.column("office_data")),
        payload(s.column("source_payload")),
        object_code(s.column("object_code")),
        object_name(s.column("object_name")) {
    for (std::size_t k = 0; k < std::size(IMPORTED_AMOUNTS); ++k) amounts[k] = s.column(IMPORTED_AMOUNTS[k]);
  }
};

// The cells of one row, as worksheet_cells makes them of the list's item: the worker text is left for the
// caller when it comes from the code.
std::vector<Cell> row_cells(const store::RowCursor& row, const Columns& c,
                            const std::unordered_set<std::int64_t>& open) {
  std::vector<Cell> cells;
  cells.reserve(16);
  cells.push_back(text_at(row, c.work_date));
  cells.push_back(text_at(row, c.document_id));
  cells.push_back(number_at(row, c.revision));
  cells.push_back(text_at(row, c.address));
  Json office = nullptr;
  if (row.is_null(c.office_data)) {
    cells.emplace_back();  // filled in from the code
  } else {
    office = Json::parse(row.text_view(c.office_data), nullptr, false);
    if (office.is_discarded()) office = nullptr;
    std::string workers;
    if (office.is_object()) {
      auto it = office.find("workers");
      if (it != office.end() && it->is_array()) workers = registry::workers_text(*it);
    }
    cells.emplace_back(std::move(workers));
  }
  std::string object;
  if (row.is_text(c.object_code)) {
    object = std::string(row.text_view(c.object_code));
    if (row.is_text(c.object_name) && !row.text_view(c.object_name).empty()) {
      object.append(" ").append(row.text_view(c.object_name));
    }
  }
  cells.push_back(object.empty() ? Cell() : Cell(std::move(object)));
  const std::string_view stored = row.text_view(c.stored_state);
  const std::string eff = intake::effective_state(stored, open.count(row.integer(c.id)) > 0);
  cells.emplace_back(intake::shown_status(eff, row.is_null(c.status) ? "" : row.text_view(c.status)));
  cells.emplace_back(eff);
  const Json* calculations = nullptr;
  if (office.is_object()) {
    auto it = office.find("calculations");
    if (it != office.end() && it->is_object()) calculations = &*it;
  }
  if (calculations != nullptr) {
    for (const char* key : OFFICE_AMOUNTS) {
      auto it = calculations->find(key);
      cells.push_back(it != calculations->end() ? number_cell(*it) : Cell());
    }
  } else {
    // Without an office calculation the total is still the list's effective one (an office copy may carry only
    // its date, address and total).
    for (int amount : c.amounts) cells.push_back(number_at(row, amount));
    cells.push_back(number_at(row, c.effective_total));
  }
  return cells;
}

}  // namespace

void each_register_batch(const registry::ListFilter& filter, const std::function<void(RowBatch&&)>& visit) {
  store::with_read_db([&](store::Db& db) {
    const std::vector<std::int64_t> ids = registry::listed_document_ids(db, filter);
    std::unordered_set<std::int64_t> open;
    db.prepare("SELECT m.document_a, m.document_b FROM (" + std::string(intake::active_pending_matches_sql()) + ") m")
        .each([&](const store::RowCursor& row) {
          open.insert(row.integer(0));
          open.insert(row.integer(1));
        });
    store::Statement statement = db.prepare(rows_sql());
    const Columns columns(statement);
    for (std::size_t first = 0; first < ids.size(); first += BATCH) {
      const std::size_t count = std::min(BATCH, ids.size() - first);
      std::string id_list = "[";
      for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) id_list += ',';
        id_list += std::to_string(ids[first + k]);
      }
      id_list += ']';
      RowBatch rows(count);
      std::vector<registry::CodedWorksheet> coded;
      std::vector<std::size_t> coded_at;
      statement.each(
          [&](const store::RowCursor& row) {
            const auto at = static_cast<std::size_t>(row.integer(columns.pos));
            if (at >= count || !rows[at].cells.empty()) return;
            rows[at] = {row.integer(columns.id), row_cells(row, columns, open)};
            if (row.is_null(columns.office_data)) {
              coded.push_back({row.integer(columns.id), row.text(columns.payload)});
              coded_at.push_back(at);
            }
          },
          id_list);
      std::vector<std::string> workers = registry::coded_workers(db, coded);
      for (std::size_t k = 0; k < coded.size(); ++k) rows[coded_at[k]].cells[4] = Cell(std::move(workers[k]));
      // A worksheet deleted since its id was read has no row; the others keep their order.
      std::erase_if(rows, [](const RegisterRow& r) { return r.cells.empty(); });
      visit(std::move(rows));
    }
  });
}

}  // namespace oske::exporter
