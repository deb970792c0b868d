#pragma once

// Approved works for tests and benchmarks, made the way the office makes them: a worksheet code imported, assigned
// to an object on the house invoice, and approved with the office's record; a correction reopens it and approves
// it again. Everything runs on the application's database (store::app_paths()).
//
// approve_work and approve_again call the operations the routes call, one after another, each on connections of
// its own, so the caller must not hold a connection with uncommitted writes. ApprovedWorkWriter writes the rows
// those operations write, for set-ups that need thousands of works; approved_works_test proves the two equal.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::test_support {

struct ItemInput {
  std::string code;
  double quantity = 1;
  double unit_price = 0;
};

struct ExpenseInput {
  std::string description;
  double amount = 0;
};

// One worksheet and the office's record of it. The code carries the same values, so the approved record is the
// imported worksheet recalculated; with the default parameters that is: service base = the sum of quantity ×
// unit price, subtotal = service base + expenses + the work coefficient amount, VAT 21 % rounded up to the cent.
struct WorkInput {
  std::string document_id;
  std::string work_date = "2025-05-06";
  std::string address = "Brīvības iela 1, Rīga";
  std::vector<std::string> workers{"Jānis Bērziņš"};
  std::vector<ItemInput> items{{"SK-1", 1, 10.0}};
  std::vector<ExpenseInput> expenses;
  double work_coefficient = 1;  // above 1 adds (coefficient − 1) × service base, rounded up to the cent
  std::int64_t object_id = 0;   // approval needs the worksheet on an object
};

// The worksheet code the field application would hand over for `work`.
std::string worksheet_code(const WorkInput& work);
// The office's record of `work` in the editable form: what POST /api/documents/{id}/approve takes as `data`.
Json office_data(const WorkInput& work);

// An active piecework object made by the objects operation; its id.
std::int64_t make_object(const std::string& name);

// Imports, assigns and approves `work`; the worksheet's row id. Throws what an operation throws, so a work that
// raises a duplicate question at import (approval then refuses it) fails the set-up.
std::int64_t approve_work(const WorkInput& work);
// Reopens the approved worksheet `dbid` with `reason` and approves it with the record of `work` (its document_id
// is not used): the previous version becomes SUPERSEDED and the new one ACTIVE.
void approve_again(std::int64_t dbid, const WorkInput& work, const std::string& reason = "Nepareizs daudzums");

// Replaces the stored snapshot of the worksheet's active approved work by `data_json`: the reader tests use it for
// what approval never writes but a database may hold (a version from before the payroll snapshot, a damaged text,
// a restored backup's records).
void replace_snapshot(store::Db& db, std::int64_t dbid, const std::string& data_json);
// The stored snapshot of the worksheet's active approved work, parsed.
Json active_snapshot(store::Db& db, std::int64_t dbid);

// Writes, on its connection, the rows that approve_work and approve_again write, without their checks and
// without the import's duplicate analysis (the works must not be ones that raise a question). The office records
// are validated by the office's own operation, which reads the catalog on a connection of its own: call
// prepare() for all works before opening the connection that write() uses.
class ApprovedWorkWriter {
 public:
  struct Prepared {
    Json decoded;  // the imported worksheet, as the import decodes it
    Json record;   // the office data record, as approval validates it
    std::int64_t object_id = 0;
  };

  static Prepared prepare(const WorkInput& work);
  // approve_work on `db` inside its write transaction (begun by the caller); the row id.
  static std::int64_t write(store::Db& db, const Prepared& work);
  // approve_again on `db` inside its write transaction.
  static void write_again(store::Db& db, std::int64_t dbid, const Prepared& work,
                          const std::string& reason = "Nepareizs daudzums");
};

}  // namespace oske::test_support
