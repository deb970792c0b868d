// The export's own reader of the register against the list it mirrors: for worksheets in each of the states
// whose effective value the reader derives itself (an open question, a question on a closed revision, a reviewed
// one, an archived approval), with office copies with and without their calculation or readable data, and worker
// text from the code or, when the code no longer decodes, from the linked employees.
#include "server/export/register_rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "common_core/core/errors.h"
#include "common_core/core/tn1.h"
#include "server/common/worksheet.h"
#include "server/export/worksheet_rows.h"
#include "server/store/store_test_support.h"

namespace oske::exporter {
namespace {

// Entry k is compared with cells[8 + k] below, so the order here has to stay that of the reader's
// amount columns. Eight leading cells and these eight amounts make up the 16 the test asserts.
constexpr const char* AMOUNTS[] = {"service_base",     "expense_total", "mechanism_amount", "work_coefficient_amount",
                                   "transport_amount", "subtotal",      "vat_amount",       "total"};

// Each test gets a fresh fixture, and with it an empty database in its own directory. The helpers
// insert rows straight through SQL, so a test can combine a stored state, a status and office data
// freely.
class RegisterRows : public ::testing::Test {
 protected:
  // The paths are set first, so that init_db creates the database in the temporary directory and
  // later connections find it there.
  void SetUp() override {
    store::set_app_paths({dir_.path(), dir_.path()});
    store::init_db();
  }

  // A worksheet row with a real code for `workers`, received in the order of `n`.
  std::int64_t worksheet(store::Db& db, int n, const char* state, const char* status, const Json& workers) {
    // n has to stay between 1 and 9: it is pasted after a zero in received_at, and the work date
    // is day 10 + n, so n = 3 gives 2025-03-13.
    const std::string id = "TN-RR-2025-" + std::to_string(n);
    const std::string date = "2025-03-" + std::to_string(10 + n);
    const Json items = Json::array({Json{{"code", "MN1"}, {"quantity", n}, {"unit_price", 12.5}, {"mechanism", true}}});
    const Json expenses = Json::array({Json{{"description", "Krāsa"}, {"amount", 3.5}}});
    // The code is encoded and parsed back, so the inserted amounts and source_payload describe the
    // same worksheet. The five closing coefficients are repeated as literals in the INSERT below
    // and have to be changed together with it.
    const Json decoded = server::parse_tn1(core::encode_tn1(id, 1, date, "Ērgļu iela " + std::to_string(n), workers,
                                                            items, expenses, Json::array({1.1, 1, 5, 10, 21})));
    const Json& c = decoded["calculations"];
    db.run(
        "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
        "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
        "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, "
        "lifecycle_state) VALUES (?, 1, ?, ?, 1.1, 1, 5, 10, 21, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        id, date, "Ērgļu iela " + std::to_string(n), c["service_base"], c["expense_total"], c["mechanism_amount"],
        c["work_coefficient_amount"], c["transport_amount"], c["subtotal"], c["vat_amount"], c["total"],
        "2025-04-0" + std::to_string(n) + "T08:00:00", decoded["source_payload"], status, state);
    return db.last_insert_rowid();
  }

  // The date, address and total columns are the same whatever data_json holds. A copy with
  // unreadable data therefore still overrides these three effective values, while the amounts fall
  // back to the imported ones.
  static void office(store::Db& db, std::int64_t doc, const std::string& data_json) {
    db.run(
        "INSERT INTO document_office_state (document_id, state, data_json, work_date, address, total, updated_at) "
        "VALUES (?, 'Labots', ?, '2025-05-01', 'Ūdens iela 1', 99.5, '2025-05-01T00:00:00')",
        doc, data_json);
  }

  // Stores the pair as pending only. Whether it counts as an open question is left to the query
  // over active matches, which also looks at the worksheets on both sides.
  static void question(store::Db& db, std::int64_t a, std::int64_t b) {
    db.run(
        "INSERT INTO document_matches (document_a, document_b, score, reasons_json, decision, created_at) VALUES (?, "
        "?, 70, '[]', 'pending', '2025-04-09T00:00:00')",
        a, b);
  }

  store::testing::TempDir dir_;
};

// Nine worksheets, each taking another path through the reader, are compared cell by cell with the
// list's items. The literal states and names at the end catch a mistake that the reader and the
// list would share.
TEST_F(RegisterRows, CellsAreTheListsFigures) {
  store::with_db([&](store::Db& db) {
    const Json two = Json::array({"Jānis Bērziņš", "Līga Ņikiforova"});
    const std::int64_t coded = worksheet(db, 1, "INCOMING", "Importēts", two);
    // Stored as needing review but with no question open, so the effective state has to move on to
    // READY_FOR_APPROVAL.
    const std::int64_t reviewed = worksheet(db, 2, "REVIEW_REQUIRED", "Jāpārbauda", two);
    const std::int64_t asked_a = worksheet(db, 3, "INCOMING", "Importēts", two);
    const std::int64_t asked_b = worksheet(db, 4, "APPROVED", "Apstiprināts", two);
    const std::int64_t superseded = worksheet(db, 5, "SUPERSEDED_REVISION", "Iepriekšējā revīzija", two);
    const std::int64_t archived = worksheet(db, 6, "APPROVED", "Arhīvs", two);
    const std::int64_t total_only = worksheet(db, 7, "INCOMING", "Importēts", two);
    const std::int64_t unreadable = worksheet(db, 8, "INCOMING", "Importēts", two);
    const std::int64_t undecodable = worksheet(db, 9, "INCOMING", "Importēts", two);
    question(db, asked_a, asked_b);
    question(db, superseded, coded);  // not open: one side is a closed revision
    // Only four of the eight amounts are given. The missing ones, vat_amount among them, have to
    // come out as empty cells and not fall back to the imported figures.
    office(db, archived,
           Json{{"workers", Json::array({"Ōskars Šķēle"})},
                {"calculations", {{"service_base", 10}, {"expense_total", 2.25}, {"subtotal", 12.25}, {"total", 99.5}}}}
               .dump());
    // Without a calculations object, seven amounts come from the import and the total is the
    // office copy's 99.5.
    office(db, total_only, Json{{"workers", Json::array({"Žanis Ēcis", "Anna Liepa"})}, {"total", 99.5}}.dump());
    // The office row exists, so the reader does not turn to the code for the names, although this
    // worksheet's code is intact.
    office(db, unreadable, "{not json");
    // Only the code is broken; the amount columns stay as imported. The names then have to come
    // from the employee linked below.
    db.run("UPDATE documents SET source_payload = 'TN1:broken' WHERE id = ?", undecodable);
    db.run("INSERT INTO employees (full_name, normalized_name) VALUES ('Ēriks Zariņš', 'eriks zarins')");
    db.run("INSERT INTO document_employees (document_id, employee_id) VALUES (?, ?)", undecodable,
           db.last_insert_rowid());
    // The links below rely on these rows getting ids 1 and 2 in an empty table. The second object
    // has no name, so its cell has to be the bare code with no trailing space.
    db.run(
        "INSERT INTO objects (object_code, name, address, object_type, status, created_at) VALUES ('OBJ-1', 'Skolas "
        "nams', 'Skolas iela 1', 'Gabaldarbs', 'Aktīvs', '2025-01-01T00:00:00'), ('OBJ-2', '', 'Skolas iela 2', "
        "'Gabaldarbs', 'Aktīvs', '2025-01-01T00:00:00')");
    db.run(
        "INSERT INTO object_documents (object_id, document_id, billing_type) VALUES (1, ?, 'HOUSE'), (2, ?, 'HOUSE')",
        coded, reviewed);
  });

  const Json list = registry::list_documents(registry::ListFilter{});
  std::vector<RegisterRow> rows;
  each_register_batch({}, [&](RowBatch&& batch) {
    for (RegisterRow& row : batch) rows.push_back(std::move(row));
  });
  // Fatal, because the loop uses one index for both sequences.
  ASSERT_EQ(rows.size(), list.size());
  std::map<std::string, std::string> states;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& item = list[i];
    const std::vector<Cell>& cells = rows[i].cells;
    SCOPED_TRACE(item["document_id"].get<std::string>());
    ASSERT_EQ(rows[i].id, item["id"].get<std::int64_t>());
    ASSERT_EQ(cells.size(), 16u);
    EXPECT_EQ(cells[0], text_cell(item["effective_work_date"]));
    EXPECT_EQ(cells[1], text_cell(item["document_id"]));
    EXPECT_EQ(cells[2], number_cell(item["revision"]));
    EXPECT_EQ(cells[3], text_cell(item["effective_address"]));
    EXPECT_EQ(cells[4], text_cell(item["workers"]));
    // The expected text is \"OBJ-1 Skolas nams\" for the first object and \"OBJ-2\" for the
    // second; a worksheet without an object gets an empty cell.
    const std::string object =
        item["object_code"].is_string()
            ? item["object_code"].get<std::string>() +
                  (item["object_name"].get<std::string>().empty() ? "" : " " + item["object_name"].get<std::string>())
            : "";
    EXPECT_EQ(cells[5], object.empty() ? Cell() : Cell(object));
    EXPECT_EQ(cells[6], text_cell(item["status"]));
    EXPECT_EQ(cells[7], text_cell(item["lifecycle_state"]));
    states[item["document_id"].get<std::string>()] =
        item["lifecycle_state"].get<std::string>() + " / " + item["status"].get<std::string>();
    // The office data is read again here to choose the expected source. A missing row gives a null
    // value and unreadable text a discarded one; neither is an object, so both count as not
    // calculated.
    const Json data = store::with_read_db([&](store::Db& db) {
      auto row = db.query_one("SELECT data_json FROM document_office_state WHERE document_id = ?", rows[i].id);
      return row ? Json::parse(row->text("data_json"), nullptr, false) : Json();
    });
    const bool calculated = data.is_object() && data.contains("calculations");
    for (std::size_t k = 0; k < std::size(AMOUNTS); ++k) {
      const std::string key = AMOUNTS[k];
      // An office calculation is used alone: a key it lacks gives null, hence an empty cell.
      const Json expected = calculated       ? data["calculations"].value(key, Json())
                            : key == "total" ? item["effective_total"]
                                             : item[key];
      EXPECT_EQ(cells[8 + k], number_cell(expected)) << key;
    }
  }
  // The derived states the comparison went through, and the worker texts of each source.
  EXPECT_EQ(states["TN-RR-2025-2"], "READY_FOR_APPROVAL / Pārskatīts");
  // A question puts both of its sides under review, even worksheet 4, which is stored as approved.
  EXPECT_EQ(states["TN-RR-2025-3"], "REVIEW_REQUIRED / Jāpārbauda");
  EXPECT_EQ(states["TN-RR-2025-4"], "REVIEW_REQUIRED / Jāpārbauda");
  // The question with worksheet 1 changes neither side, since this one is a closed revision.
  EXPECT_EQ(states["TN-RR-2025-5"], "SUPERSEDED_REVISION / Iepriekšējā revīzija");
  EXPECT_EQ(states["TN-RR-2025-1"], "INCOMING / Importēts");
  EXPECT_EQ(states["TN-RR-2025-6"], "APPROVED / Arhīvs");
  std::map<std::string, Cell> workers;
  for (const RegisterRow& row : rows) workers[std::get<std::string>(row.cells[1])] = row.cells[4];
  EXPECT_EQ(workers["TN-RR-2025-1"], Cell(std::string("Jānis Bērziņš,Līga Ņikiforova")));
  EXPECT_EQ(workers["TN-RR-2025-6"], Cell(std::string("Ōskars Šķēle")));
  EXPECT_EQ(workers["TN-RR-2025-7"], Cell(std::string("Žanis Ēcis,Anna Liepa")));
  EXPECT_EQ(workers["TN-RR-2025-8"], Cell(std::string()));
  EXPECT_EQ(workers["TN-RR-2025-9"], Cell(std::string("Ēriks Zariņš")));
}

// A filter narrows the reader's rows exactly as the list, and a refused one is refused the same way.
TEST_F(RegisterRows, FiltersAndRefusalsAreTheLists) {
  store::with_db([&](store::Db& db) {
    // Odd numbers are incoming and even ones approved, with work dates from 11 to 14 March. The
    // approved view should give 2 and 4, and the date filter 3 and 4.
    for (int n = 1; n <= 4; ++n)
      worksheet(db, n, n % 2 ? "INCOMING" : "APPROVED", "Importēts", Json::array({"Anna Liepa"}));
  });
  registry::ListFilter approved;
  approved.view = "approved";
  registry::ListFilter dated;
  dated.date_from = "2025-03-13";
  for (const registry::ListFilter& filter : {approved, dated}) {
    std::vector<std::int64_t> ids;
    each_register_batch(filter, [&](RowBatch&& batch) {
      for (const RegisterRow& row : batch) ids.push_back(row.id);
    });
    std::vector<std::int64_t> listed;
    for (const Json& item : registry::list_documents(filter)) listed.push_back(item["id"].get<std::int64_t>());
    EXPECT_EQ(ids, listed);
    // Without the count, two empty results would also pass as equal.
    EXPECT_EQ(ids.size(), 2u);
  }
  registry::ListFilter bad;
  bad.view = "done";
  // The visitor fails the test if it is called at all: the refusal has to come before the first
  // batch.
  EXPECT_THROW(each_register_batch(bad, [](RowBatch&&) { ADD_FAILURE(); }), ValidationError);
}

}  // namespace
}  // namespace oske::exporter
