// The register at 5,000 and 100,000 realistic worksheets (bench/register_fixture.h): an import with duplicate
// detection (median per import), a page of 200 rows of every view, the counts, a date-bounded view of about 1,000
// rows, searches, and the full list beside `sqlite3 -json` of the same rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/register_fixture.h"
#include "server/http/replies.h"
#include "server/register/register.h"
#include "server/register/register_index.h"
#include "server/register/worksheet_operations.h"
#include "server/store/connection.h"

namespace {

using oske::Json;
using oske::bench::code_of;
using oske::bench::register_fixture;
namespace registry = oske::registry;
namespace store = oske::store;

int size_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// Indexed: the register's index holds the state read, as it does once the writes have paused; otherwise the list
// and counts read the database alone, as while imports keep arriving.
void prepare_index(bool indexed) {
  registry::use_register_index(indexed);
  if (indexed) store::with_read_db([](store::Db& db) { registry::register_index(db, true); });
}

// What the register route does for one request: the list or page and the counts in one read, then the reply text.
std::size_t route_bytes(const registry::ListFilter& filter) {
  if (!registry::list_paging(filter)) {
    // The whole list is written as text straight from the rows, as the route does.
    std::string body = "{\"documents\":";
    store::with_read_db([&](store::Db& db) {
      registry::append_documents_json(db, filter, body);
      body += ",\"counts\":";
      oske::append_json(body, registry::list_document_counts(db, filter.date_from, filter.date_to));
    });
    return body.size();
  }
  Json reply = Json::object();
  store::with_read_db([&](store::Db& db) {
    registry::ListPage page = registry::list_documents_page(db, filter, *registry::list_paging(filter));
    reply["documents"] = std::move(page.documents);
    reply["total"] = page.total;
    reply["counts"] = registry::list_document_counts(db, filter.date_from, filter.date_to);
  });
  return oske::http::json_bytes(reply).size();
}

// New worksheets, some of them likely duplicates of stored ones (the same job handed in by another phone), so that
// detection has candidates to score; the median of single imports is the figure.
void BM_Import(benchmark::State& state) {
  register_fixture(size_of(state));
  static int next = 0;
  std::vector<double> times;
  for (auto _ : state) {
    state.PauseTiming();
    const int i = ++next;
    // A third are another phone's copy of a stored worksheet; the rest are new work of the register's last days.
    Json w = oske::bench::fixture_worksheet(i % 3 == 0 ? size_of(state) - 1 - i * 7 % 2000 : size_of(state) + i,
                                            "TN-N" + std::to_string(i));
    const std::string code = code_of(w);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(registry::import_document(code));
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
}

// One page of 200 rows of a view, from the start and from deep inside the list.
void BM_Page(benchmark::State& state) {
  register_fixture(size_of(state));
  prepare_index(state.range(3) != 0);
  static const char* VIEWS[] = {"all", "incoming", "review", "reviewed", "approved", "archive"};
  registry::ListFilter filter;
  filter.view = VIEWS[state.range(1)];
  filter.limit = "200";
  filter.offset = state.range(2) ? "10000" : "0";
  std::size_t bytes = 0;
  const auto paging = *registry::list_paging(filter);
  for (auto _ : state) {
    bytes = store::with_read_db([&](store::Db& db) {
      Json reply = Json::object();
      registry::ListPage page = registry::list_documents_page(db, filter, paging);
      reply["documents"] = std::move(page.documents);
      reply["total"] = page.total;
      return oske::http::json_bytes(reply).size();
    });
  }
  state.SetLabel(std::string(VIEWS[state.range(1)]) + (state.range(2) ? " offset 10000" : "") +
                 (state.range(3) ? "" : ", database alone"));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Counts(benchmark::State& state) {
  register_fixture(size_of(state));
  prepare_index(state.range(2) != 0);
  const bool dated = state.range(1) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store::with_read_db([&](store::Db& db) {
      return dated ? registry::list_document_counts(db, oske::bench::day_text(60), oske::bench::day_text(89))
                   : registry::list_document_counts(db, std::nullopt, std::nullopt);
    }));
  }
  state.SetLabel(std::string(dated ? "one month" : "whole register") + (state.range(2) ? "" : ", database alone"));
}

// About 1,000 worksheets by their effective date: the whole view (no paging), as the register export reads it.
void BM_DateView1000(benchmark::State& state) {
  register_fixture(size_of(state));
  registry::ListFilter filter;
  prepare_index(state.range(2) != 0);
  // 25 working days of 40 worksheets.
  filter.date_from = oske::bench::day_text(50);
  filter.date_to = oske::bench::day_text(74);
  if (state.range(1)) filter.limit = "200";
  const std::int64_t rows = store::with_read_db([&](store::Db& db) {
    if (filter.limit) return registry::list_documents_page(db, filter, *registry::list_paging(filter)).total;
    return static_cast<std::int64_t>(registry::list_documents(db, filter).size());
  });
  for (auto _ : state) benchmark::DoNotOptimize(route_bytes(filter));
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(std::string(state.range(1) ? "first page of 200" : "whole view") +
                 (state.range(2) ? "" : ", database alone"));
}

// Searches as the clerk types them: a worker's name in capitals, part of a street, an object's code.
void BM_Search(benchmark::State& state) {
  register_fixture(size_of(state));
  registry::use_register_index(true);
  static const char* QUERIES[] = {"PĒTERIS KALNIŅŠ", "ģertrūdes iela 5", "obj-1042", "nekas tāds"};
  registry::ListFilter filter;
  filter.query = QUERIES[state.range(1)];
  filter.limit = "200";
  // The first search after a start or a write builds the register's index (as the background refresh would have,
  // once the writes paused); what is timed is the clerk's searches after that.
  const std::int64_t total = store::with_read_db(
      [&](store::Db& db) { return registry::list_documents_page(db, filter, *registry::list_paging(filter)).total; });
  for (auto _ : state) benchmark::DoNotOptimize(route_bytes(filter));
  state.SetLabel(QUERIES[state.range(1)]);
  state.counters["found"] = static_cast<double>(total);
}

// Building the register's index, as after a write once the writes pause (or at a search that finds it stale).
void BM_IndexBuild(benchmark::State& state) {
  register_fixture(size_of(state));
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = store::with_read_db([](store::Db& db) { return registry::RegisterIndex::build(db, std::nullopt)->size(); });
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_FullList(benchmark::State& state) {
  register_fixture(size_of(state));
  registry::use_register_index(true);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = route_bytes({});
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Sqlite3Json(benchmark::State& state) {
  const std::filesystem::path dir = register_fixture(size_of(state));
  const std::string command =
      "sqlite3 -json '" + (dir / "data" / "oske-trombel.db").string() + "' 'SELECT * FROM documents' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond); }

void pages(benchmark::internal::Benchmark* b) {
  for (int view = 0; view < 6; ++view) b->Args({100000, view, 0, 1});
  b->Args({100000, 0, 1, 1})->Args({100000, 1, 1, 1})->Args({5000, 0, 0, 1});
  for (int view = 0; view < 6; ++view) b->Args({100000, view, 0, 0});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Import)->Apply(sizes)->Iterations(200);
BENCHMARK(BM_Page)->Apply(pages);
BENCHMARK(BM_Counts)
    ->Args({100000, 0, 1})
    ->Args({100000, 1, 1})
    ->Args({5000, 0, 1})
    ->Args({100000, 0, 0})
    ->Args({100000, 1, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DateView1000)
    ->Args({100000, 0, 1})
    ->Args({100000, 1, 1})
    ->Args({5000, 0, 1})
    ->Args({100000, 0, 0})
    ->Args({100000, 1, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({100000, 2})
    ->Args({100000, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexBuild)->Apply(sizes);
BENCHMARK(BM_FullList)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_Sqlite3Json)->Apply(sizes)->Iterations(3);

}  // namespace
