// Approval, same-work resolution and the duplicate-graph repair in a register of 50,000 worksheets. Approval and
// resolution touch one worksheet each; the repair runs at every start, so it is measured on an already repaired
// graph (every start but the first after a change) and on one whose 5,000 rejected duplicates all need their links
// flattened and their open questions carried over (rolled back after each run).
#include <benchmark/benchmark.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/worksheet_seeder.h"
#include "common_core/core/errors.h"
#include "server/intake/duplicate_graph.h"
#include "server/office/approval.h"
#include "server/office/duplicate_resolution.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

using oske::Json;
using oske::bench::seeded;
namespace intake = oske::intake;
namespace store = oske::store;

constexpr int WORKSHEETS = 50000;
constexpr int REJECTED = 5000;

// The office's final record for one approval.
Json final_record() {
  return Json{{"work_date", "2025-05-06"},
              {"address", "Brīvības iela 12, Rīga"},
              {"workers", Json::array({"Zane Liepa", "anna Egle", "Pēteris Ozola"})},
              {"items", Json::array({Json{{"service_code", "MN4"}, {"quantity", 3}, {"unit_price", 33.37}}})},
              {"transport_coefficient", 1}};
}

std::int64_t house_object() {
  return store::with_db([](store::Db& db) {
    if (auto row = db.query_one("SELECT id FROM objects WHERE object_code = 'BENCH-1'")) return row->integer("id");
    db.run(
        "INSERT INTO objects (object_code, name, address, created_at) VALUES ('BENCH-1', 'Māja', 'Rīga', "
        "'2025-01-01T00:00:00')");
    return db.last_insert_rowid();
  });
}

// Each run approves another worksheet of the register, assigned beforehand.
void BM_ApproveOneWorksheet(benchmark::State& state) {
  seeded(WORKSHEETS);
  const std::int64_t object = house_object();
  constexpr std::int64_t FIRST = 20000;
  constexpr std::int64_t COUNT = 2000;
  store::with_db([&](store::Db& db) {
    db.begin_immediate();
    for (std::int64_t id = FIRST; id < FIRST + COUNT; ++id) {
      db.run("INSERT OR IGNORE INTO object_documents (object_id, document_id) VALUES (?, ?)", object, id);
    }
  });
  const Json record = final_record();
  std::int64_t next = FIRST;
  for (auto _ : state) {
    benchmark::DoNotOptimize(oske::office::approve_office_state(next, record));
    if (++next == FIRST + COUNT) next = FIRST;
  }
}

// Each run answers a fresh question between two neighbouring worksheets, keeping the second; the first becomes
// a rejected duplicate, so the graph grows by one link per run as it would in use.
void BM_ResolveSameWork(benchmark::State& state) {
  seeded(WORKSHEETS);
  static std::int64_t next = 30000;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t a = next;
    const std::int64_t b = next + 1;
    next += 2;
    const std::int64_t match = store::with_db([&](store::Db& db) {
      db.run(
          "INSERT INTO document_matches (document_a, document_b, score, reasons_json, created_at) "
          "VALUES (?, ?, 80, '[\"vienāds datums\"]', '2025-01-01T00:00:00')",
          a, b);
      db.run("UPDATE documents SET lifecycle_state = 'REVIEW_REQUIRED', status = 'Jāpārbauda' WHERE id IN (?, ?)", a,
             b);
      return db.last_insert_rowid();
    });
    state.ResumeTiming();
    try {
      oske::office::resolve_same_work(match, b);
    } catch (const oske::NotFoundError&) {
      state.SkipWithError("match was not open");
      break;
    }
  }
}

// A separate register of 50,000 worksheets in which 5,000 are rejected duplicates in chains of two
// (d1 -> d2 -> root), each of the first with an open question to another worksheet.
void unrepaired_graph() {
  static std::once_flag once;
  std::call_once(once, [] {
    seeded(WORKSHEETS + 1);  // a register of its own
    store::with_db([](store::Db& db) {
      db.begin_immediate();
      auto link = db.prepare(
          "UPDATE documents SET lifecycle_state = 'REJECTED_DUPLICATE', status = 'Dublikāts', "
          "duplicate_of_document_id = ? WHERE id = ?");
      auto question = db.prepare(
          "INSERT INTO document_matches (document_a, document_b, score, reasons_json, created_at) "
          "VALUES (?, ?, 70, '[\"vienāds datums\"]', '2025-01-01T00:00:00')");
      for (int k = 0; k < REJECTED / 2; ++k) {
        const std::int64_t first = 1 + k * 4;
        link.run(first + 1, first);      // first -> second
        link.run(first + 2, first + 1);  // second -> root
        question.run(first, first + 3);
      }
    });
  });
  seeded(WORKSHEETS + 1);
}

void BM_RepairUnrepairedGraph(benchmark::State& state) {
  unrepaired_graph();
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> lock(store::DB_LOCK);
    store::Db db = store::Db::open(store::app_paths().db());
    db.begin_immediate();
    intake::repair_duplicate_graph_conn(db);
    state.PauseTiming();
    db.rollback();
    state.ResumeTiming();
  }
}

// The repair as the start runs it: the whole store initialisation on the repaired register.
void BM_InitDbOnRepairedGraph(benchmark::State& state) {
  unrepaired_graph();
  store::init_db();
  for (auto _ : state) store::init_db();
}

// The repair alone on the repaired register, inside one transaction.
void BM_RepairRepairedGraph(benchmark::State& state) {
  unrepaired_graph();
  store::init_db();
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> lock(store::DB_LOCK);
    store::Db db = store::Db::open(store::app_paths().db());
    db.begin_immediate();
    intake::repair_duplicate_graph_conn(db);
    db.rollback();
  }
}

BENCHMARK(BM_ApproveOneWorksheet)->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK(BM_ResolveSameWork)->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK(BM_RepairUnrepairedGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairRepairedGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitDbOnRepairedGraph)->Unit(benchmark::kMillisecond);

}  // namespace
