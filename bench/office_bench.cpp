// The office-preview route runs on every pause in typing, so its cost is what the editor feels: a 40-line
// worksheet validated, recalculated and named from a catalog of 600 items, through the whole request handler
// (body parsing, dispatch, reply bytes), and the same without the HTTP layer.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common_core/core/json_text.h"
#include "server/http/handler.h"
#include "server/http/request_reader.h"
#include "server/office/office_state.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

using oske::Json;

// Times the office preview of one stored worksheet, first as a direct call to preview_office_data
// and then as a POST through the Handler, so the difference is the cost of the HTTP layer.
// BenchApp builds a throwaway database holding the catalog and the worksheet, and hands out the
// row id both benchmarks address. edited_worksheet supplies the same edited data to each. The app
// must exist before the first preview and outlive the last, as its destructor deletes the folder.
class BenchApp {
 public:
  BenchApp() {
    // mkdtemp replaces the X's in place, hence a writable string whose content is afterwards the
    // real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "oske-office-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // Paths come first: init_db() and with_db() are given none here and work on the application
    // paths.
    oske::store::set_app_paths({dir_, dir_});
    oske::store::init_db();
    oske::store::with_db([&](oske::store::Db& db) {
      auto add = db.prepare(
          "INSERT INTO catalog (code, name, unit, price, created_at, updated_at) "
          "VALUES (?, ?, 'm2', 4.5, '2025-01-01T00:00:00', '2025-01-01T00:00:00')");
      for (int i = 1; i <= 600; ++i) add.run("MN" + std::to_string(i), "Pakalpojums Nr. " + std::to_string(i));
      db.run(
          "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
          "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
          "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload) "
          "VALUES ('TN-B-2025-1', 1, '2025-05-06', 'Rīga', 1, 1, 0, 6, 21, 0, 0, 0, 0, 0, 0, 0, 0, "
          "'2025-05-06T10:00:00', 'TN1:x')");
      // Read right after the insert on the same connection, since a further insert would change
      // the value.
      dbid_ = db.last_insert_rowid();
    });
  }
  ~BenchApp() {
    // The error_code overload reports failure without a filesystem exception, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::int64_t dbid() const { return dbid_; }

 private:
  std::filesystem::path dir_;
  std::int64_t dbid_ = 0;
};

// As the editor sends it: numbers typed with decimal commas, some lines under mechanism, a few expenses.
Json edited_worksheet(int items) {
  Json data = Json::parse(R"({"work_date": "2025-05-06", "address": "Brīvības iela 12, Rīga",
    "workers": ["Jānis Bērziņš", "Anna Liepa", "Pēteris Ozols"], "items": [],
    "expenses": [{"description": "Degviela", "amount": "12,40"}, {"description": "Stāvvieta", "amount": 3}],
    "work_coefficient": "1,1", "transport_coefficient": 1, "transport_price": "15", "mechanism_rate": 6,
    "vat_rate": 21})");
  for (int i = 1; i <= items; ++i) {
    data["items"].push_back({{"service_code", "mn" + std::to_string(i * 7)},
                             {"quantity", std::to_string(i) + ",5"},
                             {"unit_price", "4,50"},
                             {"mechanism", i % 3 == 0}});
  }
  return data;
}

void BM_OfficePreviewOperation(benchmark::State& state) {
  BenchApp app;
  // Built outside the loop, so composing the worksheet is not timed.
  const Json data = edited_worksheet(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(oske::office::preview_office_data(app.dbid(), data));
}
BENCHMARK(BM_OfficePreviewOperation)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_OfficePreviewRoute(benchmark::State& state) {
  BenchApp app;
  oske::http::Handler handler(std::make_shared<const oske::http::RouteTable>(oske::http::default_routes()),
                              oske::http::HandlerOptions{8766, {}});
  // The body is made before the head because Content-Length needs its size; size() counts bytes,
  // not characters, as the header requires.
  const std::string body = oske::json_dumps(Json{{"data", edited_worksheet(static_cast<int>(state.range(0)))}});
  const std::string bytes = "POST /api/documents/" + std::to_string(app.dbid()) +
                            "/office-preview HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nContent-Type: application/json\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
  const oske::http::Request request = oske::http::read_request_bytes(bytes).request;
  // One untimed request proves the route answers 200; otherwise the loop could be timing a quick
  // error reply.
  if (handler.handle(request).status != 200) throw std::runtime_error("preview failed");
  for (auto _ : state) benchmark::DoNotOptimize(handler.handle(request));
}
BENCHMARK(BM_OfficePreviewRoute)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace
