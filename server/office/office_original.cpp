// TEMPORARY: replaced by the register's detail record once it lands.
#include <nlohmann/json.hpp>

#include "server/office/office_data.h"
#include "server/store/connection.h"

namespace oske::office {

// Copies the stored values without validating them. The key order matters to callers: a reset
// writes this form to the edit log as text.
std::optional<Json> original_editable_document(std::int64_t dbid) {
  return store::with_db([&](store::Db& db) -> std::optional<Json> {
    auto d = db.query_one("SELECT * FROM documents WHERE id = ?", dbid);
    if (!d) return std::nullopt;
    Json form = Json::object();
    form["work_date"] = d->text("work_date");
    form["address"] = d->text("address");
    // This reference points into form, and adding a key to an object that keeps insertion order
    // may move its values. Each list is therefore filled before the next key is added.
    Json& workers = form["workers"] = Json::array();
    // Sorted by normalized name, so the order does not depend on how the links were stored.
    for (const auto& r : db.query("SELECT e.full_name FROM document_employees de JOIN employees e ON e.id = "
                                  "de.employee_id WHERE de.document_id = ? ORDER BY e.normalized_name",
                                  dbid)) {
      workers.push_back(r.text("full_name"));
    }
    Json& items = form["items"] = Json::array();
    // The position only sets the order here; it is not copied into the form.
    for (const auto& r : db.query("SELECT * FROM work_items WHERE document_id = ? ORDER BY position", dbid)) {
      items.push_back({{"service_code", r.text("service_code")},
                       {"quantity", r.real("quantity")},
                       {"unit_price", r.real("unit_price")},
                       {"mechanism", r.boolean("mechanism")}});
    }
    Json& expenses = form["expenses"] = Json::array();
    for (const auto& r : db.query("SELECT * FROM document_expenses WHERE document_id = ? ORDER BY position", dbid)) {
      expenses.push_back({{"description", r.text("description")}, {"amount", r.real("amount")}});
    }
    // The form's keys equal the column names, so one list serves both.
    for (const char* key : {"work_coefficient", "transport_coefficient", "transport_price", "mechanism_rate", "vat_rate"}) {
      form[key] = d->real(key);
    }
    return form;
  });
}

}  // namespace oske::office
