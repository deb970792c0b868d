/*
 * Turns the worksheet register, the period summary and an object's work into XLSX workbooks ready
 * to send. Each export passes a fill function to make_workbook, which runs it on a workbook in a
 * scratch file and returns the detached file with its download names. The register is streamed
 * through a bounded pipe between a reading thread and the writing caller. The summary and the
 * object's data are fetched before the scratch file is made, so their refusals arise before
 * anything is written. Rows are lists of cells matched to columns by position, so both must be
 * built in the same order.
 */
#include "server/export/exports.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common_core/core/errors.h"
#include "server/documents/pdf_names.h"
#include "server/export/export_messages.h"
#include "server/export/register_rows.h"
#include "server/export/workbook.h"
#include "server/export/worksheet_rows.h"
#include "server/objects/accounting.h"
#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"
#include "server/register/summary.h"
#include "server/register/summary_snapshot.h"
#include "server/store/clock.h"

namespace oske::exporter {
namespace {

std::string today() { return store::now().substr(0, 10); }

// A member of the summary's parsed text; an absent or mistyped one reads as empty.
using View = registry::summary::SnapshotView;
Cell text_of(const View& value) { return text_cell(value.scalar()); }
Cell number_of(const View& value) { return number_cell(value.scalar()); }

// Writes the workbook `fill` makes into a new scratch file and hands the finished file over.
template <typename Fill>
ExportedWorkbook make_workbook(std::string file_name, std::string display_name, Fill&& fill) {
  // Outlives the workbook below: if fill throws, the workbook is destroyed first and the scratch
  // file then removes the file by its name.
  ScratchFile scratch;
  {
    Workbook book(scratch.path(), scratch.folder());
    fill(book);
    // The workbook has to be closed and gone before detach takes the name away and hands the file
    // over for reading.
    book.close();
  }
  return ExportedWorkbook{scratch.detach(), std::move(file_name), std::move(display_name)};
}

// Batches of rows from the list's reader to the sheet's writer, a few at a time.
class RowPipe {
 public:
  using Rows = RowBatch;

  // Waits while the pipe is full; gives up quietly once the writer has abandoned it.
  void push(Rows rows) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With four batches queued, a fifth push sleeps here until pop takes one or the writer
    // abandons the pipe.
    room_.wait(lock, [&] { return queue_.size() < DEPTH || abandoned_; });
    // Tested after the wait and even when there is room, so the reader stops at its next push
    // instead of reading the rest of the list for nobody.
    if (abandoned_) throw Abandoned();
    queue_.push_back(std::move(rows));
    ready_.notify_one();
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Batches already queued are still delivered, because pop reports the end only once the queue
    // is empty.
    closed_ = true;
    ready_.notify_one();
  }
  void abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    // Wakes a push blocked on a full queue. The popping side needs no signal, since it is the one
    // that abandons.
    room_.notify_all();
  }
  // The next batch; false once the reader has closed the pipe and everything is taken.
  bool pop(Rows& rows) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    // The wait ends with an empty queue only when the pipe is closed, so this is the end of the
    // rows and not a pause.
    if (queue_.empty()) return false;
    rows = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return true;
  }
  // Thrown by push to unwind the reader out of the list operation. It ends in the reader thread's
  // catch-all and is never shown to the caller.
  struct Abandoned : std::exception {};

 private:
  // Bounds the batches that are queued; one more may be in the writer's hands and another in the
  // reader's.
  static constexpr std::size_t DEPTH = 4;
  // Guards the queue and both flags; they are touched only while it is held.
  std::mutex mutex_;
  // ready_ wakes the popping side for a new batch or the close, room_ the pushing side for a free
  // place or the abandonment.
  std::condition_variable ready_, room_;
  std::deque<Rows> queue_;
  bool closed_ = false;
  bool abandoned_ = false;
};

// Looks a key up without throwing or inserting. A missing key or a record that is no object gives
// null, so calls can be nested: a document without "calculations" yields null for each amount. The
// reference points into the record, which must outlive it.
const Json& member(const Json& record, const char* key) {
  // Static because a reference to it is returned.
  static const Json null_value;
  if (!record.is_object()) return null_value;
  auto it = record.find(key);
  return it == record.end() ? null_value : *it;
}

// Sum keys of the accounting groups, in their order, with the register's titles.
constexpr const char* GROUP_AMOUNTS[][2] = {
    {"service_base", COL_SERVICES},
    {"work_coefficient_amount", COL_WORK_COEFFICIENT},
    {"mechanism_amount", COL_MECHANISM},
    {"transport_amount", COL_TRANSPORT},
    {"expense_total", COL_EXPENSES},
    {"subtotal", COL_SUBTOTAL},
    {"vat_amount", COL_VAT},
    {"total", COL_TOTAL},
};

// Joins the strings of an array and skips other values: ["A", null, "B"] gives "A, B". Anything
// but an array gives an empty text.
std::string joined_names(const Json& names) {
  std::string out;
  if (!names.is_array()) return out;
  for (const Json& name : names) {
    if (!name.is_string()) continue;
    if (!out.empty()) out += ", ";
    out += name.get<std::string>();
  }
  return out;
}

// Writes one accounting group as a sheet: five descriptive columns, then the eight of
// GROUP_AMOUNTS. The same table drives the titles, the row amounts and the closing sums, which
// keeps them aligned; a change to the five leading columns must also be made in the row cells and
// in the count of blank cells before the sums.
void group_sheet(Workbook& book, const Json& group) {
  std::vector<Column> columns = {{COL_WORK_DATE, CellKind::kDate},
                                 {COL_ID, CellKind::kText},
                                 {COL_REVISION, CellKind::kInteger},
                                 {COL_ADDRESS, CellKind::kText},
                                 {COL_WORKERS, CellKind::kText}};
  for (const auto& [key, title] : GROUP_AMOUNTS) columns.push_back({title, CellKind::kEuro});
  Sheet& sheet = book.add_sheet(member(group, "label").is_string() ? member(group, "label").get<std::string>() : "",
                                std::move(columns));
  // A group without documents reads as null, which iterates as empty, so the sheet then has only
  // its titles and sums.
  for (const Json& doc : member(group, "documents")) {
    std::vector<Cell> cells = {text_cell(member(doc, "work_date")), text_cell(member(doc, "document_id")),
                               number_cell(member(doc, "revision")), text_cell(member(doc, "address")),
                               Cell(joined_names(member(doc, "workers")))};
    for (const auto& [key, title] : GROUP_AMOUNTS)
      cells.push_back(number_cell(member(member(doc, "calculations"), key)));
    sheet.add_row(cells);
  }
  // Five empty cells stand under the descriptive columns, so the first sum lands in the sixth. The
  // sums are the group's own figures and are not added up here.
  std::vector<Cell> sums(5);
  for (const auto& [key, title] : GROUP_AMOUNTS) sums.push_back(number_cell(member(member(group, "sums"), key)));
  sheet.add_total_row(ROW_GROUP_SUMS, sums);
}

}  // namespace

ExportedWorkbook export_register(const registry::ListFilter& filter) {
  const std::string name = "darba-lapas-" + today() + ".xlsx";
  return make_workbook(name, name, [&](Workbook& book) {
    Sheet& sheet = book.add_sheet(REGISTER_SHEET, worksheet_columns());
    // The rows are read on a thread of their own and handed over in batches, so the library's writing (the
    // longer part) never waits for the reading; at most a few batches wait, so the memory stays flat.
    RowPipe pipe;
    // Written by the reader thread and looked at only after join, which orders the two accesses
    // without a lock.
    std::exception_ptr failure;
    std::thread reader([&] {
      // An exception leaving a thread's function would terminate the process, so it is kept and
      // rethrown on the calling thread.
      try {
        each_register_batch(filter, [&](RowBatch&& rows) { pipe.push(std::move(rows)); });
      } catch (...) {
        failure = std::current_exception();
      }
      // Reached after success and failure alike; without it the loop below would wait forever for
      // another batch.
      pipe.close();
    });
    RowBatch rows;
    try {
      while (pipe.pop(rows)) {
        for (const RegisterRow& row : rows) sheet.add_row(row.cells);
      }
    } catch (...) {
      // Has to come before join: the reader may be asleep in push on a full pipe, and joining it
      // then would never return. The writer's own exception is the one passed on, whatever the
      // reader recorded.
      pipe.abandon();
      reader.join();
      throw;
    }
    reader.join();
    // Batches queued before the failure have been written by now, but throwing here skips the
    // workbook's close and detach, so no partial register is returned.
    if (failure) std::rethrow_exception(failure);
  });
}

ExportedWorkbook export_summary(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  // The summary's text read in place: its pay shares (a record per worker and work) make up most of it and are no
  // cell of the workbook, and building the whole record as JSON values took longer than computing it.
  const std::string text = registry::local_summary_text(from, to);
  // Owns the parsed document that root and the views refer to, so it must live until the workbook
  // has been filled.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS) throw std::runtime_error("the summary cannot be read");
  const View summary(root);
  const View period = summary["period"];
  // Bounds from 2024-01-01 to 2024-01-31 give "kopsavilkums-2024-01-01-2024-01-31.xlsx"; with one
  // bound only that date is added, and with both null today's date stands in.
  std::string name = "kopsavilkums";
  for (const char* bound : {"from", "to"}) {
    if (period[bound].is_string()) name.append("-").append(period[bound].text());
  }
  if (period["from"].is_null() && period["to"].is_null()) name += "-" + today();
  name += ".xlsx";
  return make_workbook(name, name, [&](Workbook& book) {
    // The figures of the page's first sections, one per row, each value in its own kind.
    Sheet& overview = book.add_sheet(SUMMARY_SHEET, {{COL_FIGURE, CellKind::kText}, {COL_VALUE, CellKind::kText}});
    // Adds one labelled row. The value column is declared as text, so the kinds passed with the
    // row give each value its own: dates and texts go in as text cells, counts and amounts as
    // number cells.
    const auto figure = [&](const char* label, View value, CellKind kind) {
      overview.add_row({Cell(std::string(label)),
                        kind == CellKind::kText || kind == CellKind::kDate ? text_of(value) : number_of(value)},
                       {CellKind::kText, kind});
    };
    figure(ROW_PERIOD_FROM, period["from"], CellKind::kDate);
    figure(ROW_PERIOD_TO, period["to"], CellKind::kDate);
    for (const auto& [key, label] : COUNT_ROWS) figure(label, summary["control"][key], CellKind::kInteger);
    figure(ROW_APPROVED_WORKS, summary["approved_work_count"], CellKind::kInteger);
    for (const auto& [key, label] : FINANCIAL_ROWS) figure(label, summary["financials"][key], CellKind::kEuro);
    figure(ROW_EXPENSE_LINES, summary["expense_count"], CellKind::kInteger);
    figure(ROW_UNALLOCATED, summary["payroll_unallocated"], CellKind::kEuro);
    figure(ROW_VAT_RULE, summary["vat_rule"], CellKind::kText);

    Sheet& pay = book.add_sheet(
        PAY_SHEET, {{COL_WORKER, CellKind::kText}, {COL_WORKS, CellKind::kInteger}, {COL_GROSS, CellKind::kEuro}});
    // The cells of this and the following lists are given in the order of the columns declared
    // just above them.
    summary["payroll_workers"].each([&](View p) {
      pay.add_row({text_of(p["name"]), number_of(p["work_count"]), number_of(p["gross"])});
    });
    Sheet& workers = book.add_sheet(WORKERS_SHEET, {{COL_WORKER, CellKind::kText},
                                                    {COL_INDIVIDUAL, CellKind::kInteger},
                                                    {COL_INDIVIDUAL_TOTAL, CellKind::kEuro},
                                                    {COL_TEAM, CellKind::kInteger},
                                                    {COL_WORKS_TOTAL, CellKind::kInteger}});
    summary["workers"].each([&](View w) {
      workers.add_row({text_of(w["name"]), number_of(w["individual_count"]), number_of(w["individual_total"]),
                       number_of(w["team_count"]), number_of(w["work_count"])});
    });
    Sheet& teams = book.add_sheet(
        TEAMS_SHEET, {{COL_TEAM_NAME, CellKind::kText}, {COL_WORKS, CellKind::kInteger}, {COL_SUM, CellKind::kEuro}});
    summary["teams"].each([&](View t) {
      teams.add_row({text_of(t["name"]), number_of(t["work_count"]), number_of(t["total"])});
    });
    Sheet& objects = book.add_sheet(OBJECTS_SHEET, {{COL_CODE, CellKind::kText},
                                                    {COL_OBJECT, CellKind::kText},
                                                    {COL_WORKS, CellKind::kInteger},
                                                    {COL_SUM, CellKind::kEuro}});
    summary["objects"].each([&](View o) {
      objects.add_row(
          {text_of(o["object_code"]), text_of(o["name"]), number_of(o["work_count"]), number_of(o["total"])});
    });
    Sheet& services = book.add_sheet(SERVICES_SHEET, {{COL_CODE, CellKind::kText},
                                                      {COL_NAME, CellKind::kText},
                                                      {COL_LINES, CellKind::kInteger},
                                                      {COL_QUANTITY, CellKind::kNumber},
                                                      {COL_SUM, CellKind::kEuro}});
    summary["services"].each([&](View s) {
      services.add_row({text_of(s["code"]), text_of(s["name"]), number_of(s["line_count"]), number_of(s["quantity"]),
                        number_of(s["amount"])});
    });
  });
}

// Collects everything first: the object's record, its groups or the reason they are refused, and
// the register rows of its worksheets. The workbook then joins the record's worksheets with those
// rows by id.
ExportedWorkbook export_object(std::int64_t object_id, std::optional<std::int64_t> period_id) {
  std::optional<Json> object = objects::get_object(object_id, period_id);
  if (!object) throw NotFoundError(std::string(objects::OBJECT_NOT_FOUND));
  Json groups;
  std::string refusal;
  try {
    groups = objects::object_work_details_groups(object_id, period_id).second;
  } catch (const ValidationError& e) {
    // Only a validation refusal becomes a sheet of the workbook; other exceptions end the export.
    refusal = e.what();
  }

  // The record's worksheets, in its order, with their register rows.
  const Json& documents = (*object)["documents"];
  // The register is filtered by object alone, so these ids narrow its rows to the worksheets the
  // record lists for the period.
  std::unordered_set<std::int64_t> wanted;
  for (const Json& d : documents) wanted.insert(d["id"].get<std::int64_t>());
  std::unordered_map<std::int64_t, std::vector<Cell>> rows;
  registry::ListFilter filter;
  filter.object_filter = std::to_string(object_id);
  each_register_batch(filter, [&](RowBatch&& batch) {
    for (RegisterRow& row : batch) {
      // Kept by id because the sheet follows the record's order, not the order in which the
      // register yields its rows.
      if (wanted.count(row.id)) rows.emplace(row.id, std::move(row.cells));
    }
  });

  const std::string code =
      member(*object, "object_code").is_string() ? (*object)["object_code"].get<std::string>() : "";
  const std::string title = member(*object, "name").is_string() ? (*object)["name"].get<std::string>() : "";
  std::string display = code + " " + title;
  // Despite the local variable of the same name, documents:: means the namespace, since lookup
  // before :: ignores variables.
  std::string file = "objekts-" + documents::safe_pdf_slug(code + " " + title);
  // The dates are added when a period was asked for or the object is of type "Periodisks". Code
  // "A1", name "Jumts" and January 2024 display as "A1 Jumts 2024-01-01 – 2024-01-31", while the
  // file name takes the same dates joined by hyphens.
  if (period_id || (*object)["object_type"] == "Periodisks") {
    for (const char* bound : {"period_start", "period_end"}) {
      if (member(*object, bound).is_string()) {
        display += (std::string_view(bound) == "period_start" ? " " : " – ") + (*object)[bound].get<std::string>();
        file += "-" + (*object)[bound].get<std::string>();
      }
    }
  }
  return make_workbook(file + ".xlsx", display + ".xlsx", [&](Workbook& book) {
    // The two columns added here are matched by the two cells appended to each row below.
    std::vector<Column> columns = worksheet_columns();
    columns.push_back({COL_BILLING_TYPE, CellKind::kText});
    columns.push_back({COL_RECIPIENT, CellKind::kText});
    Sheet& sheet = book.add_sheet(REGISTER_SHEET, std::move(columns));
    for (const Json& d : documents) {
      auto it = rows.find(d["id"].get<std::int64_t>());
      if (it == rows.end()) continue;  // gone between the two reads
      // Moves the cells out of the map, which relies on the record listing each worksheet once.
      std::vector<Cell> cells = std::move(it->second);
      cells.push_back(text_cell(member(d, "billing_type")));
      cells.push_back(text_cell(member(d, "billing_recipient")));
      sheet.add_row(cells);
    }
    if (!refusal.empty()) {
      Sheet& note = book.add_sheet(GROUPS_REFUSED_SHEET, {{GROUPS_REFUSED_SHEET, CellKind::kText}});
      note.add_row({Cell(refusal)});
      // Leaves only the fill function; make_workbook still closes and returns the workbook, with
      // the worksheets and the reason in it.
      return;
    }
    for (const Json& group : groups) group_sheet(book, group);
  });
}

}  // namespace oske::exporter
