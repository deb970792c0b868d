#include "server/register/summary.h"

#include <simdjson.h>
#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common_core/core/decimal.h"
#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/money.h"
#include "common_core/core/rounding.h"
#include "common_core/core/text.h"
#include "server/common/payroll_split.h"
#include "server/register/register.h"
#include "server/store/connection.h"
#include "server/store/paths.h"

namespace oske::registry {
namespace {

constexpr std::string_view FINANCIAL_KEYS[] = {
    "service_base",     "expense_total", "mechanism_amount", "work_coefficient_amount",
    "transport_amount", "subtotal",      "vat_amount",       "total"};
constexpr std::size_t FINANCIAL_COUNT = std::size(FINANCIAL_KEYS);
constexpr std::size_t TOTAL = FINANCIAL_COUNT - 1;

double money2(double value) { return core::round_half_even(value, 2); }

void append_integer(std::string& out, std::int64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// Snapshots are only looked into, never written back, and a summary reads tens of thousands of them, so they
// are parsed with simdjson (one reusable parser, no tree of our own) rather than into JSON records.
class View {
 public:
  View() = default;
  explicit View(simdjson::dom::element element) : element_(element), valid_(true) {}

  bool is_object() const { return valid_ && element_.is_object(); }
  bool is_array() const { return valid_ && element_.is_array(); }
  bool is_null() const { return valid_ && element_.is_null(); }
  bool is_number() const { return valid_ && element_.is_number(); }
  bool is_string() const { return valid_ && element_.is_string(); }
  bool present() const { return valid_; }

  // The member `key` of an object; an absent view otherwise.
  View operator[](const char* key) const {
    if (!is_object()) return {};
    simdjson::dom::element found;
    if (element_.get_object().at_key(key).get(found) != simdjson::SUCCESS) return {};
    return View(found);
  }
  // Fills each of `slots` with the first member named `names[i]`, in one pass over the members (an object
  // member looked up by name is a walk over the members, and a snapshot is asked for many of them).
  template <std::size_t N>
  void members(const std::string_view (&names)[N], View (&slots)[N]) const {
    if (!is_object()) return;
    for (const simdjson::dom::key_value_pair field : element_.get_object()) {
      for (std::size_t i = 0; i < N; ++i) {
        const std::string_view key = field.key;
        // Length and first letter first: most members are told apart without comparing the texts.
        if (!slots[i].valid_ && key.size() == names[i].size() && key[0] == names[i][0] && key == names[i]) {
          slots[i] = View(field.value);
          break;
        }
      }
    }
  }
  std::size_t size() const { return is_array() ? element_.get_array().size() : 0; }
  template <typename F>
  void each(F&& fn) const {
    if (!is_array()) return;
    for (simdjson::dom::element entry : element_.get_array()) fn(View(entry));
  }
  // A number as a double (an integer converted), 0 for anything else.
  double number() const {
    if (!valid_) return 0;
    switch (element_.type()) {
      case simdjson::dom::element_type::DOUBLE:
        return element_.get_double().value_unsafe();
      case simdjson::dom::element_type::INT64:
        return static_cast<double>(element_.get_int64().value_unsafe());
      case simdjson::dom::element_type::UINT64:
        return static_cast<double>(element_.get_uint64().value_unsafe());
      default:
        return 0;
    }
  }
  // A number as a whole number (a double truncated, a huge unsigned one wrapped), 0 for anything else.
  std::int64_t whole() const {
    if (!valid_) return 0;
    switch (element_.type()) {
      case simdjson::dom::element_type::INT64:
        return element_.get_int64().value_unsafe();
      case simdjson::dom::element_type::UINT64:
        return static_cast<std::int64_t>(element_.get_uint64().value_unsafe());
      case simdjson::dom::element_type::DOUBLE:
        return static_cast<std::int64_t>(element_.get_double().value_unsafe());
      default:
        return 0;
    }
  }
  // The text of a string, empty for anything else; points into the parser's document.
  std::string_view text() const { return is_string() ? element_.get_string().value() : std::string_view(); }
  // A scalar in the reply's JSON type; containers and absent values come out as null.
  Json scalar() const {
    if (!valid_) return Json();
    switch (element_.type()) {
      case simdjson::dom::element_type::BOOL:
        return Json(element_.get_bool().value());
      case simdjson::dom::element_type::INT64:
        return Json(element_.get_int64().value());
      case simdjson::dom::element_type::UINT64:
        return Json(element_.get_uint64().value());
      case simdjson::dom::element_type::DOUBLE:
        return Json(element_.get_double().value());
      case simdjson::dom::element_type::STRING:
        return Json(std::string(element_.get_string().value()));
      default:
        return Json();
    }
  }
  // scalar() written as JSON text, without building it.
  void append_scalar(std::string& out) const {
    if (!valid_) {
      out += "null";
      return;
    }
    switch (element_.type()) {
      case simdjson::dom::element_type::BOOL:
        out += element_.get_bool().value() ? "true" : "false";
        return;
      case simdjson::dom::element_type::INT64:
        append_integer(out, element_.get_int64().value());
        return;
      case simdjson::dom::element_type::UINT64: {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, element_.get_uint64().value());
        out.append(buf, res.ptr);
        return;
      }
      case simdjson::dom::element_type::DOUBLE:
        append_double(out, element_.get_double().value());
        return;
      case simdjson::dom::element_type::STRING:
        append_json_string(out, element_.get_string().value());
        return;
      default:
        out += "null";
        return;
    }
  }

 private:
  simdjson::dom::element element_;
  bool valid_ = false;
};

// The snapshot members the summary uses.
constexpr std::string_view SNAPSHOT_KEYS[] = {"work_date", "address",      "workers", "items",
                                              "expenses",  "calculations", "payroll"};
enum SnapshotKey { kWorkDate, kAddress, kWorkers, kItems, kExpenses, kCalculations, kPayroll, kSnapshotKeys };
constexpr std::string_view ITEM_KEYS[] = {"service_code", "code", "quantity", "unit_price", "line_total"};
enum ItemKey { kServiceCode, kCode, kQuantity, kUnitPrice, kLineTotal, kItemKeys };

// Lookups by a string_view into maps keyed by std::string, without making a string of the view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// A worker name as the summary meets it: white space collapsed (this is what identifies the name within one
// work) and case-folded (what identifies the worker). The entries it counts for are looked up once per name.
struct Name {
  std::string name;  // collapsed
  std::string key;   // fold_case(name)
  int worker = -1;   // index into the worker entries, once used
  int payroll = -1;  // index into the payroll entries, once used
};

// One element of a payroll entry's `works`: the text its work's shares have in common (a slice of the
// builder's prefix text, up to the value of "gross") and this share's cents.
struct ShareRef {
  std::size_t prefix_at;
  std::size_t prefix_size;
  std::int64_t cents;
};

struct PayrollEntry {
  std::string name;
  std::int64_t gross_cents = 0;
  std::int64_t work_count = 0;
  std::vector<ShareRef> works = {};
};

struct WorkerEntry {
  std::string name;
  std::int64_t individual_count = 0;
  double individual_total = 0;
  std::int64_t team_count = 0;
};

struct TeamEntry {
  std::vector<std::string> workers;
  std::string name;
  std::int64_t work_count = 0;
  double total = 0;
};

struct ObjectEntry {
  std::optional<std::int64_t> object_id;
  std::optional<std::string> object_code;
  std::string name;
  std::int64_t work_count = 0;
  double total = 0;
};

struct ServiceEntry {
  std::string code;
  std::string name;
  std::int64_t line_count = 0;
  double quantity = 0;
  double amount = 0;
};

// Entries keyed by text, kept in the order of creation (which decides ties when sorting).
template <typename Entry>
class Buckets {
 public:
  int find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? -1 : it->second;
  }
  int add(std::string key, Entry entry) {
    const int at = static_cast<int>(entries_.size());
    index_.emplace(std::move(key), at);
    entries_.push_back(std::move(entry));
    return at;
  }
  Entry& operator[](int at) { return entries_[static_cast<std::size_t>(at)]; }
  std::vector<Entry>& entries() { return entries_; }

 private:
  TextMap<int> index_;
  std::vector<Entry> entries_;
};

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

// One row of the works query, copied out of the cursor so that it can be read on one thread and counted on
// another. Texts that are not stored as text read as their text form (or empty), as the cursor gives them.
struct WorkRow {
  bool has_data = false;  // data_json is a text
  std::string data_json;
  std::optional<std::int64_t> object_id;
  std::int64_t dbid = 0;
  std::string text_id, work_date, address;
  std::optional<std::string> object_code, object_name;
};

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

// Reads the works query on a connection of its own, on its own thread, handing rows over in batches: stepping
// SQLite through every snapshot and parsing and counting them take about as long each, so the two overlap. The
// reader ends when the rows do, when stop() is called, or on a failure, which get() then rethrows.
class WorkReader {
 public:
  static constexpr std::size_t BATCH = 512;
  static constexpr std::size_t MAX_QUEUED = 16;

  // Works that are certainly outside [from, to] are not handed over.
  WorkReader(std::filesystem::path db_path, const std::optional<std::string>& from,
             const std::optional<std::string>& to)
      : from_(from), to_(to), thread_([this, path = std::move(db_path)] { read(path); }) {}
  ~WorkReader() {
    stop();
    thread_.join();
  }
  WorkReader(const WorkReader&) = delete;
  WorkReader& operator=(const WorkReader&) = delete;

  // The next batch, or false at the end of the rows. Rethrows the reader's failure.
  bool get(std::vector<WorkRow>& batch) {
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

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    room_.notify_all();
  }

 private:
  void read(const std::filesystem::path& path) {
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

  std::vector<WorkRow> take_spare() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<WorkRow> batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
  }

  bool hand_over(std::vector<WorkRow>& batch, std::size_t used) {
    batch.resize(used);
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < MAX_QUEUED || stopped_; });
    if (stopped_) return false;
    queue_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
  }

  void finish(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
    done_ = true;
    ready_.notify_all();
  }

  bool outside(std::string_view date) const { return (from_ && date < *from_) || (to_ && date > *to_); }

  const std::optional<std::string> from_, to_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::vector<std::vector<WorkRow>> queue_, spare_;
  bool done_ = false, stopped_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once everything it uses exists
};

core::Decimal decimal_or_zero(const View& value) {
  if (!value.present()) return core::Decimal(0);
  try {
    return core::dec(value.scalar());
  } catch (const ValidationError&) {
    return core::Decimal(0);
  }
}

template <typename Entry, typename Less>
void sort_by(std::vector<Entry>& entries, Less less) {
  std::stable_sort(entries.begin(), entries.end(), less);
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Walks the works once, counting into flat entries: names, service codes and objects are resolved to their
// entries once per distinct text, and each worker's `works` are written as reply text as they are met (a summary
// holds one per pay share, over a hundred thousand of them, and building and freeing them as JSON records cost
// more than all the reading).
class SummaryBuilder {
 public:
  explicit SummaryBuilder(store::Db& db) : db_(db) {}

  void prepare_employees() {
    for (const store::Row& row : db_.query("SELECT full_name FROM employees ORDER BY normalized_name, full_name")) {
      std::string name = row.text("full_name");
      std::string key = core::fold_case(core::collapse_whitespace(name));
      if (payroll_.find(key) < 0) payroll_.add(key, PayrollEntry{name});
      if (workers_.find(key) < 0) workers_.add(key, WorkerEntry{name});
    }
  }

  void load_catalog() {
    for (const store::Row& row : db_.query("SELECT code, name FROM catalog ORDER BY id")) {
      catalog_.emplace(ascii_lower(row.text("code")), row.text("name"));
    }
  }

  void run(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    simdjson::dom::parser parser;
    auto outside = [&](std::string_view date) { return (from && date < *from) || (to && date > *to); };
    WorkReader reader(store::app_paths().db(), from, to);
    std::vector<WorkRow> batch;
    while (reader.get(batch)) {
      for (const WorkRow& row : batch) {
        simdjson::dom::element element;
        View data;
        if (row.has_data) {
          const std::string_view text = row.data_json;
          if (parser.parse(text.data(), text.size()).get(element) == simdjson::SUCCESS && element.is_object()) {
            data = View(element);
          }
        }
        View fields[kSnapshotKeys];
        data.members(SNAPSHOT_KEYS, fields);
        std::string_view work_date = fields[kWorkDate].text();
        if (work_date.empty()) work_date = row.work_date;
        if (outside(work_date)) continue;
        count_work(row, data.present(), fields, work_date);
      }
    }
  }

  std::string reply(const std::optional<std::string>& from, const std::optional<std::string>& to, const Json& control) {
    std::size_t works_size = 0;
    for (const PayrollEntry& entry : payroll_.entries()) {
      for (const ShareRef& share : entry.works) works_size += share.prefix_size + 24;
    }
    std::string out;
    out.reserve(works_size + 64 * 1024);
    auto key = [&out](std::string_view name) {
      out += '"';
      out += name;
      out += "\":";
    };
    auto text = [&out](std::string_view value) { append_json_string(out, value); };
    auto optional_text = [&out](const std::optional<std::string>& value) {
      if (value) {
        append_json_string(out, *value);
      } else {
        out += "null";
      }
    };

    out += '{';
    key("period");
    out += '{';
    key("from");
    optional_text(from);
    out += ',';
    key("to");
    optional_text(to);
    out += "},";
    key("control");
    out += json_dumps(control);
    out += ',';
    key("approved_work_count");
    append_integer(out, approved_count_);
    out += ',';
    key("financials");
    out += '{';
    for (std::size_t i = 0; i < FINANCIAL_COUNT; ++i) {
      if (i > 0) out += ',';
      key(FINANCIAL_KEYS[i]);
      append_double(out, money2(financials_[i]));
    }
    out += "},";
    key("expense_count");
    append_integer(out, expense_count_);
    out += ',';

    auto folded = [this](const std::string& value) -> const std::string& { return fold(value); };

    std::vector<ObjectEntry>& objects = objects_.entries();
    for (ObjectEntry& entry : objects) entry.total = money2(entry.total);
    sort_by(objects, [&](const ObjectEntry& a, const ObjectEntry& b) {
      if (a.total != b.total) return a.total > b.total;
      return folded(a.name) < folded(b.name);
    });
    key("objects");
    out += '[';
    for (std::size_t i = 0; i < objects.size(); ++i) {
      const ObjectEntry& entry = objects[i];
      if (i > 0) out += ',';
      out += '{';
      key("object_id");
      if (entry.object_id) {
        append_integer(out, *entry.object_id);
      } else {
        out += "null";
      }
      out += ',';
      key("object_code");
      optional_text(entry.object_code);
      out += ',';
      key("name");
      text(entry.name);
      out += ',';
      key("work_count");
      append_integer(out, entry.work_count);
      out += ',';
      key("total");
      append_double(out, entry.total);
      out += '}';
    }
    out += "],";

    std::vector<PayrollEntry>& payroll = payroll_.entries();
    sort_by(payroll, [&](const PayrollEntry& a, const PayrollEntry& b) { return folded(a.name) < folded(b.name); });
    key("payroll_workers");
    out += '[';
    for (std::size_t i = 0; i < payroll.size(); ++i) {
      const PayrollEntry& entry = payroll[i];
      if (i > 0) out += ',';
      out += '{';
      key("name");
      text(entry.name);
      out += ',';
      key("gross_cents");
      append_integer(out, entry.gross_cents);
      out += ',';
      key("work_count");
      append_integer(out, entry.work_count);
      out += ',';
      key("works");
      out += '[';
      for (std::size_t w = 0; w < entry.works.size(); ++w) {
        const ShareRef& share = entry.works[w];
        if (w > 0) out += ',';
        out.append(prefixes_, share.prefix_at, share.prefix_size);
        append_double(out, static_cast<double>(share.cents) / 100.0);
        out += '}';
      }
      out += "],";
      key("gross");
      append_double(out, static_cast<double>(entry.gross_cents) / 100.0);
      out += '}';
    }
    out += "],";
    key("payroll_unallocated");
    append_double(out, static_cast<double>(unallocated_cents_) / 100.0);
    out += ',';

    std::vector<WorkerEntry>& workers = workers_.entries();
    sort_by(workers, [&](const WorkerEntry& a, const WorkerEntry& b) {
      if (a.individual_count != b.individual_count) return a.individual_count > b.individual_count;
      if (a.team_count != b.team_count) return a.team_count > b.team_count;
      return folded(a.name) < folded(b.name);
    });
    key("workers");
    out += '[';
    for (std::size_t i = 0; i < workers.size(); ++i) {
      const WorkerEntry& entry = workers[i];
      const double total = money2(entry.individual_total);
      if (i > 0) out += ',';
      out += '{';
      key("name");
      text(entry.name);
      out += ',';
      key("individual_count");
      append_integer(out, entry.individual_count);
      out += ',';
      key("individual_total");
      append_double(out, total);
      out += ',';
      key("team_count");
      append_integer(out, entry.team_count);
      out += ',';
      key("work_count");
      append_integer(out, entry.individual_count + entry.team_count);
      out += ',';
      key("total");
      append_double(out, total);
      out += '}';
    }
    out += "],";

    std::vector<TeamEntry>& teams = teams_.entries();
    sort_by(teams, [&](const TeamEntry& a, const TeamEntry& b) {
      if (a.work_count != b.work_count) return a.work_count > b.work_count;
      return folded(a.name) < folded(b.name);
    });
    key("teams");
    out += '[';
    for (std::size_t i = 0; i < teams.size(); ++i) {
      const TeamEntry& entry = teams[i];
      if (i > 0) out += ',';
      out += '{';
      key("workers");
      out += '[';
      for (std::size_t w = 0; w < entry.workers.size(); ++w) {
        if (w > 0) out += ',';
        text(entry.workers[w]);
      }
      out += "],";
      key("name");
      text(entry.name);
      out += ',';
      key("work_count");
      append_integer(out, entry.work_count);
      out += ',';
      key("total");
      append_double(out, money2(entry.total));
      out += '}';
    }
    out += "],";

    std::vector<ServiceEntry>& services = services_.entries();
    sort_by(services, [](const ServiceEntry& a, const ServiceEntry& b) {
      if (a.line_count != b.line_count) return a.line_count > b.line_count;
      return a.code < b.code;
    });
    key("services");
    out += '[';
    for (std::size_t i = 0; i < services.size(); ++i) {
      const ServiceEntry& entry = services[i];
      if (i > 0) out += ',';
      out += '{';
      key("code");
      text(entry.code);
      out += ',';
      key("name");
      text(entry.name);
      out += ',';
      key("line_count");
      append_integer(out, entry.line_count);
      out += ',';
      key("quantity");
      append_double(out, money2(entry.quantity));
      out += ',';
      key("amount");
      append_double(out, money2(entry.amount));
      out += '}';
    }
    out += "],";
    key("vat_rule");
    text(SUMMARY_VAT_RULE);
    out += '}';
    return out;
  }

 private:
  // Case folding and upper-casing through ICU cost far more than a lookup, and a summary sees the same few names
  // and codes tens of thousands of times.
  const std::string& fold(const std::string& value) {
    auto it = folded_.find(value);
    if (it == folded_.end()) it = folded_.emplace(value, core::fold_case(value)).first;
    return it->second;
  }

  // The name met as `raw`, registered on first sight.
  int name_id(std::string_view raw) {
    auto it = name_by_raw_.find(raw);
    if (it != name_by_raw_.end()) return it->second;
    std::string collapsed = core::collapse_whitespace(raw);
    int id;
    auto same = name_by_collapsed_.find(collapsed);
    if (same != name_by_collapsed_.end()) {
      id = same->second;
    } else {
      id = static_cast<int>(names_.size());
      names_.push_back(Name{collapsed, fold(collapsed)});
      name_by_collapsed_.emplace(std::move(collapsed), id);
    }
    name_by_raw_.emplace(std::string(raw), id);
    return id;
  }

  int worker_of(int id) {
    Name& name = names_[static_cast<std::size_t>(id)];
    if (name.worker < 0) {
      name.worker = workers_.find(name.key);
      if (name.worker < 0) name.worker = workers_.add(name.key, WorkerEntry{name.name});
    }
    return name.worker;
  }

  int payroll_of(int id) {
    Name& name = names_[static_cast<std::size_t>(id)];
    if (name.payroll < 0) {
      name.payroll = payroll_.find(name.key);
      if (name.payroll < 0) name.payroll = payroll_.add(name.key, PayrollEntry{name.name});
    }
    return name.payroll;
  }

  // The names of one work: collapsed, blanks dropped, exact duplicates merged, in case-folded order.
  void work_names(const View& workers, const WorkRow& row) {
    raw_ids_.clear();
    workers.each([&](const View& entry) {
      if (entry.is_string()) {
        raw_ids_.push_back(name_id(entry.text()));
      } else {
        raw_ids_.push_back(name_id(core::value_text(entry.scalar())));
      }
    });
    if (raw_ids_.empty()) {
      for (const store::Row& employee :
           db_.prepare("SELECT e.full_name FROM document_employees de JOIN employees e ON e.id = de.employee_id "
                       "WHERE de.document_id = ? ORDER BY e.normalized_name, e.full_name")
               .query(row.dbid)) {
        raw_ids_.push_back(name_id(employee.text("full_name")));
      }
    }
    ids_.clear();
    for (int id : raw_ids_) {
      if (names_[static_cast<std::size_t>(id)].name.empty()) continue;
      if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) ids_.push_back(id);
    }
    std::stable_sort(ids_.begin(), ids_.end(), [this](int a, int b) {
      return names_[static_cast<std::size_t>(a)].key < names_[static_cast<std::size_t>(b)].key;
    });
  }

  // The team of the names in ids_ (two or more). Teams are identified by the folded names joined by "|", and
  // two different sets of names may join to the same text, so the text decides.
  int team_of() {
    auto known = team_by_ids_.find(ids_);
    if (known != team_by_ids_.end()) return known->second;
    std::string team_key;
    std::string team_name;
    std::vector<std::string> members;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      const Name& name = names_[static_cast<std::size_t>(ids_[i])];
      team_key += (i == 0 ? "" : "|") + name.key;
      team_name += (i == 0 ? "" : " + ") + name.name;
      members.push_back(name.name);
    }
    int team = teams_.find(team_key);
    if (team < 0) team = teams_.add(std::move(team_key), TeamEntry{std::move(members), std::move(team_name)});
    team_by_ids_.emplace(ids_, team);
    return team;
  }

  void count_work(const WorkRow& row, bool snapshot, const View (&fields)[kSnapshotKeys], std::string_view work_date) {
    ++approved_count_;

    // Expense lines.
    if (snapshot) {
      expense_count_ += static_cast<std::int64_t>(fields[kExpenses].size());
    } else {
      expense_count_ += db_.prepare("SELECT COUNT(*) AS n FROM document_expenses WHERE document_id = ?")
                            .query_one(row.dbid)
                            ->integer("n");
    }

    // Amounts.
    const View& calc = fields[kCalculations];
    View amounts[FINANCIAL_COUNT];
    calc.members(FINANCIAL_KEYS, amounts);
    for (std::size_t i = 0; i < FINANCIAL_COUNT; ++i) financials_[i] += amounts[i].number();
    const double work_total = amounts[TOTAL].number();

    // Workers.
    work_names(fields[kWorkers], row);

    // Pay: the shares as (name, cents), and the base and office percent as the reply writes them.
    shares_.clear();
    std::int64_t unallocated = 0;
    const View& stored = fields[kPayroll];
    const std::size_t prefix_at = prefixes_.size();
    if (stored.is_object()) {
      constexpr std::string_view PAYROLL_KEYS[] = {"base", "office_percent", "shares", "unallocated_cents"};
      View pay[std::size(PAYROLL_KEYS)];
      stored.members(PAYROLL_KEYS, pay);
      pay[2].each([&](const View& share) {
        constexpr std::string_view SHARE_KEYS[] = {"name", "gross_cents"};
        View parts[2];
        share.members(SHARE_KEYS, parts);
        shares_.emplace_back(name_id(parts[0].text()), parts[1].whole());
      });
      unallocated = pay[3].is_number() ? pay[3].whole() : 0;
      works_prefix(row, fields, work_date);
      if (pay[0].present()) {
        pay[0].append_scalar(prefixes_);
      } else {
        prefixes_ += '0';
      }
      prefixes_ += ",\"office_percent\":";
      pay[1].append_scalar(prefixes_);
    } else {
      // The split an approval would have fixed at the office's default 45 %, for works stored without one. The
      // office subsystem owns the general form (any percentage, validated); this is its fixed-percentage case.
      const server::PayrollSplit split = server::split_payroll(decimal_or_zero(amounts[0]), decimal_or_zero(amounts[3]),
                                                               core::Decimal(45), ids_.size());
      for (std::size_t i = 0; i < split.share_cents.size(); ++i) shares_.emplace_back(ids_[i], split.share_cents[i]);
      unallocated = split.unallocated_cents;
      works_prefix(row, fields, work_date);
      append_double(prefixes_, core::fnum(split.base));
      prefixes_ += ",\"office_percent\":45";
    }
    unallocated_cents_ += unallocated;
    prefixes_ += ",\"participants\":";
    append_integer(prefixes_, static_cast<std::int64_t>(shares_.size()));
    prefixes_ += ",\"gross\":";
    const std::size_t prefix_size = prefixes_.size() - prefix_at;
    if (shares_.empty()) prefixes_.resize(prefix_at);
    for (const auto& [id, cents] : shares_) {
      PayrollEntry& entry = payroll_[payroll_of(id)];
      entry.gross_cents += cents;
      entry.work_count += 1;
      entry.works.push_back(ShareRef{prefix_at, prefix_size, cents});
    }

    // Individual and team work.
    if (ids_.size() == 1) {
      WorkerEntry& entry = workers_[worker_of(ids_[0])];
      entry.individual_count += 1;
      entry.individual_total += work_total;
    } else if (ids_.size() > 1) {
      for (int id : ids_) workers_[worker_of(id)].team_count += 1;
      TeamEntry& team = teams_[team_of()];
      team.work_count += 1;
      team.total += work_total;
    }

    // Object.
    {
      ObjectEntry& entry = objects_[object_of(row)];
      entry.work_count += 1;
      entry.total += work_total;
    }

    // Services.
    const View& items = fields[kItems];
    if (items.present() && !items.is_null()) {
      items.each([&](const View& item) {
        View parts[kItemKeys];
        item.members(ITEM_KEYS, parts);
        int service = service_of(parts[kServiceCode].text());
        if (service < 0) service = service_of(parts[kCode].text());
        if (service < 0) service = service_of_code("");
        count_service(service, parts[kQuantity].number(), parts[kUnitPrice].number(), parts[kLineTotal].number());
      });
    } else {
      for (const store::Row& item :
           db_.prepare("SELECT service_code, quantity, unit_price, line_total FROM work_items WHERE document_id = ? "
                       "ORDER BY position, id")
               .query(row.dbid)) {
        const std::string code = item.text("service_code");
        int service = service_of(code);
        if (service < 0) service = service_of_code("");
        count_service(service, item.opt_real("quantity").value_or(0), item.opt_real("unit_price").value_or(0),
                      item.opt_real("line_total").value_or(0));
      }
    }
  }

  // Appends to prefixes_ the members of a `works` element that all shares of this work have in common, up to the
  // base's value.
  void works_prefix(const WorkRow& row, const View (&fields)[kSnapshotKeys], std::string_view work_date) {
    prefixes_ += "{\"document_id\":";
    append_json_string(prefixes_, row.text_id);
    prefixes_ += ",\"date\":";
    append_json_string(prefixes_, work_date);
    prefixes_ += ",\"address\":";
    std::string_view address = fields[kAddress].text();
    if (address.empty()) address = row.address;
    append_json_string(prefixes_, address);
    prefixes_ += ",\"base\":";
  }

  int object_of(const WorkRow& row) {
    if (!row.object_id) {
      if (unlinked_ < 0) unlinked_ = objects_.add(std::string(), ObjectEntry{{}, {}, "Bez objekta piesaistes"});
      return unlinked_;
    }
    const std::int64_t id = *row.object_id;
    auto it = object_by_id_.find(id);
    if (it != object_by_id_.end()) return it->second;
    ObjectEntry made;
    made.object_id = id;
    made.object_code = row.object_code;
    made.name = row.object_name.value_or("");
    if (made.name.empty()) made.name = "Objekts";
    const int at = objects_.add(std::to_string(id), std::move(made));
    object_by_id_.emplace(id, at);
    return at;
  }

  // The service entry of an item whose code field reads `raw`; -1 when `raw` is blank (the caller tries the next
  // field).
  int service_of(std::string_view raw) {
    auto it = service_by_raw_.find(raw);
    if (it == service_by_raw_.end()) {
      const bool blank = core::trim_whitespace(raw).empty();
      it = service_by_raw_
               .emplace(std::string(raw), blank ? -1 : service_of_code(core::upper_case(core::trim_whitespace(raw))))
               .first;
    }
    return it->second;
  }

  // The entry of a counted code (trimmed and upper-cased; empty counts as "—").
  int service_of_code(std::string code) {
    if (code.empty()) code = "—";
    int at = services_.find(code);
    if (at < 0) {
      auto known = catalog_.find(ascii_lower(code));
      at = services_.add(code, ServiceEntry{code, known != catalog_.end() ? known->second : code});
    }
    return at;
  }

  void count_service(int service, double quantity, double unit_price, double line_total) {
    ServiceEntry& entry = services_[service];
    entry.line_count += 1;
    entry.quantity += quantity;
    entry.amount += line_total != 0 ? line_total : quantity * unit_price;
  }

  store::Db& db_;
  std::int64_t approved_count_ = 0;
  std::int64_t expense_count_ = 0;
  std::int64_t unallocated_cents_ = 0;
  double financials_[FINANCIAL_COUNT] = {};
  Buckets<PayrollEntry> payroll_;
  Buckets<WorkerEntry> workers_;
  Buckets<TeamEntry> teams_;
  Buckets<ObjectEntry> objects_;
  Buckets<ServiceEntry> services_;
  std::unordered_map<std::string, std::string> catalog_;

  std::unordered_map<std::string, std::string> folded_;
  std::vector<Name> names_;
  TextMap<int> name_by_raw_;
  TextMap<int> name_by_collapsed_;
  std::map<std::vector<int>, int> team_by_ids_;
  std::unordered_map<std::int64_t, int> object_by_id_;
  int unlinked_ = -1;
  TextMap<int> service_by_raw_;

  // Per work, reused.
  std::vector<int> raw_ids_;
  std::vector<int> ids_;
  std::vector<std::pair<int, std::int64_t>> shares_;
  // Every work's common text of its `works` elements, one after the other.
  std::string prefixes_;
};

}  // namespace

std::optional<std::string> summary_date(const std::optional<std::string>& value, const std::string& label) {
  return period_bound(value, label);
}

std::string local_summary_text(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  const auto from = summary_date(start, "perioda sākuma datums");
  const auto to = summary_date(end, "perioda beigu datums");
  if (from && to && *from > *to) throw ValidationError("Perioda sākuma datums nevar būt pēc beigu datuma.");
  const Json control = list_document_counts(start, end);
  return store::with_db([&](store::Db& db) {
    SummaryBuilder builder(db);
    builder.prepare_employees();
    builder.load_catalog();
    builder.run(from, to);
    return builder.reply(from, to, control);
  });
}

Json local_summary(const std::optional<std::string>& start, const std::optional<std::string>& end) {
  return Json::parse(local_summary_text(start, end));
}

}  // namespace oske::registry
