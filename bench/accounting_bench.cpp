// The accounting set of a finished piecework object with 50 approved worksheets in three billing groups: 40 on
// the house invoice (several pages) and 5 for each of two individual recipients (one page each). One iteration is
// the whole operation: the groups and work-detail groups read, three PDFs drawn and the manifest stored. The
// group reading alone is measured beside it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "server/documents/accounting_pdf.h"
#include "server/objects/accounting.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

using oske::Json;
using oske::store::Db;

// A database under a fresh temporary directory for one benchmark. The store functions take no
// path, so the constructor sets the process-wide paths first; an instance has to exist before
// fill() is called and outlive the timed loop. Its destructor removes the directory with
// everything written under it.
class BenchApp {
 public:
  BenchApp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oske-accounting-bench-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and
    // path_ can be taken from it only after the call succeeds.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // Both roots are the same directory. This has to come before init_db(), which works on
    // whatever paths are set at that moment.
    oske::store::set_app_paths({path_, path_});
    oske::store::init_db();
  }
  ~BenchApp() {
    // The error_code overload reports a failed removal instead of throwing; an exception leaving
    // the destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

// The approved office record of one worksheet: two lines, one expense, its calculation.
Json office_record(int n, const std::string& date) {
  Json items = Json::array();
  for (int line = 1; line <= 2; ++line) {
    // The line total is quantity times price: 1.5 x 12.5 = 18.75, then 3 x 12.5 = 37.5. The first
    // line carries its own catalog name and unit; the second leaves both null, and fill() inserts
    // a catalog row for its code MN4.2.
    items.push_back({{"position", line},
                     {"code", "MN4." + std::to_string(line)},
                     {"quantity", 1.5 * line},
                     {"unit_price", 12.5},
                     {"mechanism", false},
                     {"line_total", 18.75 * line},
                     {"service_code", "MN4." + std::to_string(line)},
                     {"catalog_name", line == 1 ? Json("Jumta tīrīšana") : Json()},
                     {"catalog_unit", line == 1 ? Json("m2") : Json()}});
  }
  // The calculations follow from the lines: 18.75 + 37.5 = 56.25, plus the 4.2 expense is 60.45,
  // 21 % VAT on that is 12.69 and the total 73.14. They are literals, so a change to a line or the
  // expense has to be carried through by hand.
  return {{"work_date", date},
          {"address", "Ķēniņu iela " + std::to_string(n) + ", Rīga"},
          {"workers", Json::array({"Jānis Bērziņš", "Anna Liepa"})},
          {"items", items},
          {"expenses", Json::array({{{"position", 1}, {"description", "Materiāli"}, {"amount", 4.2}}})},
          {"work_coefficient", 1.0},
          {"transport_coefficient", 1.0},
          {"transport_price", 0.0},
          {"mechanism_rate", 0.0},
          {"vat_rate", 21.0},
          {"calculations",
           {{"service_base", 56.25},
            {"expense_total", 4.2},
            {"mechanism_amount", 0.0},
            {"work_coefficient_amount", 0.0},
            {"transport_amount", 0.0},
            {"subtotal", 60.45},
            {"vat_amount", 12.69},
            {"total", 73.14}}}};
}

// Inserts the set as rows directly, without going through import or approval, and returns the row
// id of the object that the benchmarks pass on.
std::int64_t fill() {
  return oske::store::with_db([](Db& db) {
    db.run(
        "INSERT INTO objects (object_code, name, address, object_type, status, accounting_status, created_at) "
        "VALUES ('OBJ-2025-0001', 'Ozolu nams', 'Ķēniņu iela 12, Rīga', 'Gabaldarbs', 'Pabeigts', 'Gatavs rēķinam', "
        "'2025-01-01T00:00:00')");
    // Read before the catalog insert below, which would replace the last row id.
    const std::int64_t object = db.last_insert_rowid();
    db.run(
        "INSERT INTO catalog (code, name, unit, price, created_at, updated_at) "
        "VALUES ('MN4.2', 'Notekcauruļu tīrīšana', 'm', 3, 'x', 'x')");
    for (int n = 1; n <= 50; ++n) {
      // Days run from 1 to 28 and are padded to two digits: n = 8 gives 2025-05-09, n = 9 gives
      // 2025-05-10 and n = 28 wraps to 2025-05-01.
      const std::string date = "2025-05-" + std::string(n % 28 + 1 < 10 ? "0" : "") + std::to_string(n % 28 + 1);
      const std::string type = n <= 40 ? "HOUSE" : "INDIVIDUAL";
      const std::string recipient = n <= 40 ? "" : n <= 45 ? "Dz. 5" : "Bērziņš";
      // The amounts repeat those of office_record(), so the document row and the approved record
      // agree only while both are changed together.
      db.run(
          "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
          "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
          "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, "
          "status, lifecycle_state) VALUES (?, 1, ?, 'Rīga', 1, 1, 0, 0, 21, 56.25, 4.2, 0, 0, 0, 60.45, 12.69, "
          "73.14, '2025-05-01T00:00:00', 'TN1:x', 'Apstiprināts', 'APPROVED')",
          "TN-B-2025-" + std::to_string(n), date);
      // Both inserts below need this id, and the first of them already moves the last row id on.
      const std::int64_t doc = db.last_insert_rowid();
      db.run(
          "INSERT INTO object_documents (object_id, document_id, billing_type, billing_recipient) "
          "VALUES (?, ?, ?, ?)",
          object, doc, type, recipient);
      // Billing type and recipient are the same values as in the link row above, so both tables
      // put the worksheet in the same group.
      db.run(
          "INSERT INTO approved_works (canonical_document_id, object_id, billing_type, billing_recipient, version, "
          "data_json, total, status, approved_at) VALUES (?, ?, ?, ?, 1, ?, 73.14, 'ACTIVE', '2025-05-31T10:00:00')",
          doc, object, type, recipient, office_record(n, date).dump());
    }
    return object;
  });
}

// The setup stays outside the timed loop. Iterations share one object and database, so later ones
// run on what earlier ones left there.
void BM_AccountingSet50Worksheets(benchmark::State& state) {
  BenchApp app;
  const std::int64_t object = fill();
  for (auto _ : state) {
    auto result = oske::documents::generate_object_accounting_pdf(object, std::nullopt);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_AccountingSet50Worksheets)->Unit(benchmark::kMillisecond);

// Fills a database of its own with the same rows, which makes its time comparable with that of the
// whole operation.
void BM_WorkDetailGroups50Worksheets(benchmark::State& state) {
  BenchApp app;
  const std::int64_t object = fill();
  for (auto _ : state) {
    auto groups = oske::objects::object_work_details_groups(object);
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_WorkDetailGroups50Worksheets)->Unit(benchmark::kMillisecond);

}  // namespace
