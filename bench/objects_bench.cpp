// The object records: the list route writes every object's full record (no paging), and a periodic object's record
// walks its periods. BM_ListObjects and BM_ListObjectsRecordsOnly build the list as Json values (list_objects); the
// route writes it as text (BM_ListObjectsRoute). Measured on 500 objects holding 20,000 assigned worksheets, and on one
// periodic object with 2,000 worksheets across 24 billing periods.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server/http/handler.h"
#include "server/http/replies.h"
#include "server/http/request_reader.h"
#include "server/http/route_table.h"
#include "server/objects/objects.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

using oske::store::Db;

class BenchApp {
 public:
  BenchApp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "oske-objects-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    oske::store::set_app_paths({path_, path_});
    oske::store::init_db();
  }
  ~BenchApp() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

std::string day(int month, int d) {
  char text[16];
  std::snprintf(text, sizeof text, "2024-%02d-%02d", (month - 1) % 12 + 1, d);
  return (month > 12 ? std::string("2025") : std::string("2024")) + std::string(text + 4);
}

// `objects` objects (every tenth periodic) sharing `worksheets` worksheets; half the worksheets have an office
// copy, a third are approved with an active approved work. A periodic object gets `periods` monthly periods, all
// but the last handed over with their worksheets as members.
void fill(int objects, int worksheets, int periods, bool all_periodic) {
  oske::store::with_db([&](Db& db) {
    db.run("UPDATE accounting_period_settings SET date_from = ?, date_to = ? WHERE id = 1", day(periods, 1),
           day(periods, 28));
    auto add_object = db.prepare(
        "INSERT INTO objects (object_code, name, address, object_type, created_at) VALUES (?, ?, 'Iela 1', ?, ?)");
    for (int o = 1; o <= objects; ++o) {
      const bool periodic = all_periodic || o % 10 == 0;
      add_object.run("OBJ-2025-" + std::to_string(o), "Objekts " + std::to_string(o),
                     periodic ? "Periodisks" : "Gabaldarbs", "2025-01-01T00:00:00");
    }
    auto add_period = db.prepare(
        "INSERT INTO object_periods (object_id, date_from, date_to, state, pdfs) VALUES (?, ?, ?, ?, "
        "'[{\"path\":\"data/accounting/x.pdf\",\"label\":\"Māja\"}]')");
    for (int o = 1; o <= objects; ++o) {
      if (!(all_periodic || o % 10 == 0)) continue;
      for (int p = 1; p <= periods; ++p) add_period.run(o, day(p, 1), day(p, 28), p == periods ? "OPEN" : "SUBMITTED");
    }
    auto add_document = db.prepare(
        "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
        "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
        "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, "
        "status, lifecycle_state) VALUES (?, 1, ?, 'Iela 2', 1, 0, 0, 0, 21, 10, 0, 0, 0, 0, 10, 2.1, 12.1, "
        "'2025-01-01T00:00:00', 'TN1:x', ?, ?)");
    auto add_office = db.prepare(
        "INSERT INTO document_office_state (document_id, data_json, work_date, address, total, updated_at) "
        "VALUES (?, '{}', ?, 'Iela 3', 13.31, 'x')");
    auto add_work = db.prepare(
        "INSERT INTO approved_works (canonical_document_id, object_id, data_json, total, approved_at) "
        "VALUES (?, ?, '{}', 12.1, 'x')");
    auto link = db.prepare("INSERT INTO object_documents (object_id, document_id) VALUES (?, ?)");
    auto member = db.prepare(
        "INSERT INTO object_period_documents (period_id, document_id) SELECT id, ? FROM object_periods "
        "WHERE object_id = ? AND date_from = ? AND state = 'SUBMITTED'");
    for (int i = 1; i <= worksheets; ++i) {
      const int object = (i - 1) % objects + 1;
      const int month = (i - 1) / objects % periods + 1;
      const std::string date = day(month, (i % 27) + 1);
      const bool approved = i % 3 == 0 || month < periods;
      add_document.run("TN-B-2025-" + std::to_string(i), date, approved ? "Apstiprināts" : "Importēts",
                       approved ? "APPROVED" : "INCOMING");
      const auto id = db.last_insert_rowid();
      if (i % 2 == 0) add_office.run(id, date);
      if (approved) add_work.run(id, object);
      link.run(object, id);
      member.run(id, object, day(month, 1));
    }
  });
}

void BM_ListObjects(benchmark::State& state) {
  BenchApp app;
  fill(500, 20000, 24, false);
  std::size_t bytes = 0;
  for (auto _ : state) {
    oske::Json list = oske::objects::list_objects();
    bytes = oske::http::json_bytes(oske::Json{{"objects", std::move(list)}}).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListObjects)->Unit(benchmark::kMillisecond);

// The reply as the list route sends it, through the request handler: the records written as text from their rows.
void BM_ListObjectsRoute(benchmark::State& state) {
  BenchApp app;
  fill(500, 20000, 24, false);
  oske::http::Handler handler(std::make_shared<const oske::http::RouteTable>(oske::http::default_routes()),
                              oske::http::HandlerOptions{8766, {}});
  const oske::http::Request request =
      oske::http::read_request_bytes("GET /api/objects HTTP/1.1\r\nHost: 127.0.0.1:8766\r\n\r\n").request;
  std::size_t bytes = 0;
  for (auto _ : state) {
    oske::http::Response reply = handler.handle(request);
    bytes = reply.body.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListObjectsRoute)->Unit(benchmark::kMillisecond);

// The same records without writing the reply, to tell the two costs apart.
void BM_ListObjectsRecordsOnly(benchmark::State& state) {
  BenchApp app;
  fill(500, 20000, 24, false);
  for (auto _ : state) {
    oske::Json list = oske::objects::list_objects();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListObjectsRecordsOnly)->Unit(benchmark::kMillisecond);

void BM_PeriodicObjectRecord(benchmark::State& state) {
  BenchApp app;
  fill(1, 2000, 24, true);
  const bool named = state.range(0) != 0;
  for (auto _ : state) {
    auto record = oske::objects::get_object(1, named ? std::optional<std::int64_t>(5) : std::nullopt);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_PeriodicObjectRecord)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
