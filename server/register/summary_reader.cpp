#include "server/register/summary_reader.h"

#include <utility>

#include "server/store/connection.h"

namespace oske::registry::summary {
namespace {

// The work date of a snapshot that begins {"work_date":"…" with no escape in the date: the first member, which is
// the one a parse would give. Empty for any other form.
std::string_view leading_work_date(std::string_view text) {
  constexpr std::string_view START = R"({"work_date":")";
  if (text.substr(0, START.size()) != START) return {};
  const std::string_view rest = text.substr(START.size());
  const std::size_t end = rest.find_first_of("\"\\");
  if (end == std::string_view::npos || rest[end] != '"') return {};
  return rest.substr(0, end);
}

// The works query's columns, resolved by name once per summary.
struct WorkColumns {
  explicit WorkColumns(const store::Statement& q)
      : data_json(q.column("data_json")),
        object_id(q.column("object_id")),
        dbid(q.column("dbid")),
        text_id(q.column("text_id")),
        work_date(q.column("work_date")),
        address(q.column("address")),
        object_code(q.column("object_code")),
        object_name(q.column("object_name")) {}
  int data_json, object_id, dbid, text_id, work_date, address, object_code, object_name;
};

void assign_text(std::string& to, const store::RowCursor& row, int column) {
  if (row.is_text(column)) {
    to.assign(row.text_view(column));
  } else {
    to = row.opt_text(column).value_or("");
  }
}

void copy_row(const store::RowCursor& row, const WorkColumns& columns, WorkRow& out) {
  out.has_data = row.is_text(columns.data_json);
  if (out.has_data) {
    out.data_json.assign(row.text_view(columns.data_json));
  } else {
    out.data_json.clear();
  }
  out.object_id = row.is_null(columns.object_id) ? std::nullopt : std::optional(row.integer(columns.object_id));
  out.dbid = row.integer(columns.dbid);
  assign_text(out.text_id, row, columns.text_id);
  assign_text(out.work_date, row, columns.work_date);
  assign_text(out.address, row, columns.address);
  out.object_code = row.opt_text(columns.object_code);
  out.object_name = row.opt_text(columns.object_name);
}

}  // namespace

bool WorkReader::get(std::vector<WorkRow>& batch) {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !queue_.empty() || done_; });
  if (!queue_.empty()) {
    // The emptied batch goes back for reuse, so its strings keep their buffers.
    spare_.push_back(std::move(batch));
    batch = std::move(queue_.front());
    queue_.erase(queue_.begin());
    room_.notify_one();
    return true;
  }
  if (failure_) std::rethrow_exception(failure_);
  return false;
}

void WorkReader::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  room_.notify_all();
}

void WorkReader::read(const std::filesystem::path& path) {
  try {
    store::Db db = store::Db::open(path);
    store::Statement works = db.prepare(
        "SELECT aw.data_json, aw.object_id, d.id AS dbid, d.document_id AS text_id, d.work_date, d.address, "
        "o.object_code, o.name AS object_name FROM approved_works aw "
        "JOIN documents d ON d.id = aw.canonical_document_id LEFT JOIN objects o ON o.id = aw.object_id "
        "WHERE +aw.status = 'ACTIVE' ORDER BY aw.id");
    const WorkColumns columns(works);
    std::vector<WorkRow> batch = take_spare();
    std::size_t used = 0;
    bool go_on = true;
    // The status is read from each row rather than through its index: the scan is in id order anyway, and
    // looking up every active row from the index cost more than reading the superseded rows' status.
    const bool ranged = from_ || to_;
    std::string date_holder;
    works.each([&](const store::RowCursor& row) {
      if (!go_on) return;
      if (ranged && row.is_text(columns.data_json)) {
        // A range usually keeps a small part of the works, and a work outside it is known without parsing or
        // copying when its snapshot starts with its work date (as the approval writes it) and the stored date
        // is outside too: whether or not the rest of the snapshot parses, its date is one of the two.
        const std::string_view leading = leading_work_date(row.text_view(columns.data_json));
        if (!leading.empty() && outside(leading)) {
          if (row.is_text(columns.work_date)) {
            if (outside(row.text_view(columns.work_date))) return;
          } else {
            date_holder = row.opt_text(columns.work_date).value_or("");
            if (outside(date_holder)) return;
          }
        }
      }
      if (used == batch.size()) batch.emplace_back();
      copy_row(row, columns, batch[used++]);
      if (used == BATCH) {
        go_on = hand_over(batch, used);
        batch = take_spare();
        used = 0;
      }
    });
    if (go_on && used > 0) hand_over(batch, used);
    finish(nullptr);
  } catch (...) {
    finish(std::current_exception());
  }
}

std::vector<WorkRow> WorkReader::take_spare() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  std::vector<WorkRow> batch = std::move(spare_.back());
  spare_.pop_back();
  return batch;
}

bool WorkReader::hand_over(std::vector<WorkRow>& batch, std::size_t used) {
  batch.resize(used);
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return queue_.size() < MAX_QUEUED || stopped_; });
  if (stopped_) return false;
  queue_.push_back(std::move(batch));
  ready_.notify_one();
  return true;
}

void WorkReader::finish(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
  done_ = true;
  ready_.notify_all();
}

}  // namespace oske::registry::summary
