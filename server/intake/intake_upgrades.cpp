#include "server/intake/intake_upgrades.h"

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/common/worksheet.h"
#include "server/intake/duplicate_graph.h"
#include "server/intake/import_store.h"
#include "server/store/upgrade_steps.h"

namespace oske::intake {

namespace {

// The workers' text of every worksheet stored before the import wrote it (or restored from such a backup): decoded
// once from its code, or, where the code no longer decodes, the linked employees' names, which is what the register
// showed for it before.
void fill_workers_text(store::Db& db) {
  store::Statement missing = db.prepare(
      "SELECT d.id, d.source_payload FROM documents d WHERE d.id > ? AND NOT EXISTS (SELECT 1 FROM "
      "document_workers_text w WHERE w.document_id = d.id) ORDER BY d.id LIMIT 1000");
  store::Statement linked = db.prepare(
      "SELECT DISTINCT e.full_name FROM document_employees de JOIN employees e ON e.id = de.employee_id WHERE "
      "de.document_id = ?");
  store::Statement add = db.prepare("INSERT INTO document_workers_text (document_id, workers) VALUES (?, ?)");
  std::int64_t after = 0;
  for (;;) {
    // A batch at a time: an old register of a hundred thousand codes is never held at once.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    missing.each([&](const store::RowCursor& row) { rows.emplace_back(row.integer(0), row.text(1)); }, after);
    if (rows.empty()) return;
    for (const auto& [id, payload] : rows) {
      std::string text;
      try {
        text = joined_workers(server::parse_tn1(payload).at("workers"));
      } catch (const std::exception&) {
        Json names = Json::array();
        for (const auto& name : linked.query(id)) names.push_back(name.text("full_name"));
        text = joined_workers(names);
      }
      add.run(id, text);
    }
    after = rows.back().first;
  }
}

}  // namespace

void add_upgrade_steps() {
  store::add_upgrade_step("duplicate-graph", repair_duplicate_graph_conn);
  store::add_upgrade_step("worksheet-workers-text", fill_workers_text);
}

}  // namespace oske::intake
