#include "server/register/register_index.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/bytes.h"
#include "server/intake/lifecycle.h"
#include "server/register/search_text.h"

namespace oske::registry {
namespace {

enum Stored : std::uint8_t { kIncoming, kReviewRequired, kReady, kApproved, kRejected, kSuperseded, kOther };

Stored stored_of(std::string_view state) {
  if (state == intake::INCOMING) return kIncoming;
  if (state == intake::REVIEW_REQUIRED) return kReviewRequired;
  if (state == intake::READY_FOR_APPROVAL) return kReady;
  if (state == intake::APPROVED) return kApproved;
  if (state == intake::REJECTED_DUPLICATE) return kRejected;
  if (state == intake::SUPERSEDED_REVISION) return kSuperseded;
  return kOther;
}

enum class View { kIncoming, kReview, kReviewed, kApproved, kArchive, kAll };
constexpr const char* VIEW_NAMES[] = {"incoming", "review", "reviewed", "approved", "archive", "all"};

View view_of(const std::string& name) {
  for (std::size_t i = 0; i < std::size(VIEW_NAMES); ++i) {
    if (name == VIEW_NAMES[i]) return static_cast<View>(i);
  }
  return View::kAll;
}

// The views by stored state and status and by whether the worksheet is a side of an open question: the same rule as
// the register's SQL view conditions, which the index's tests compare it with.
bool in_view(View view, std::uint8_t state, bool archived, bool open) {
  const bool closed = state == kRejected || state == kSuperseded;
  switch (view) {
    case View::kIncoming:
      return state == kIncoming && !open;
    case View::kReview:
      return !closed && open;
    case View::kReviewed:
      return (state == kReady || state == kReviewRequired) && !open;
    case View::kApproved:
      return state == kApproved && !archived && !open;
    case View::kArchive:
      return closed || (state == kApproved && archived && !open);
    case View::kAll:
      return true;
  }
  return false;
}

// Appends a column's text folded and ended by the separator; nothing for NULL. A number stored in a text column is
// searched as its text, as the database's own search reads it.
void add_folded(std::string& text, const store::RowCursor& row, int column) {
  if (row.is_null(column)) return;
  if (row.is_text(column)) {
    append_folded(text, row.text_view(column));
  } else {
    append_folded(text, row.text(column));
  }
  text += '\0';
}

std::atomic<bool> index_in_use{true};

struct Held {
  std::mutex mutex;
  std::shared_ptr<const RegisterIndex> current;
  std::mutex build_mutex;  // one build at a time: a second request for the same state waits and takes the first's
  std::atomic<bool> wanted{false};
  std::mutex refresher_mutex;  // starting and stopping the refresher
  std::thread refresher;
  std::atomic<bool> stopping{false};
};

Held& held() {
  static auto* h = new Held();  // outlives request threads and the refresher at exit
  return *h;
}

bool is_fresh(const std::shared_ptr<const RegisterIndex>& index, const std::optional<store::DataVersion>& version) {
  return index && version && index->version() && *index->version() == *version;
}

void keep(const std::shared_ptr<const RegisterIndex>& index) {
  Held& h = held();
  std::lock_guard<std::mutex> lock(h.mutex);
  const auto& current = h.current ? h.current->version() : std::nullopt;
  const auto& built = *index->version();
  // A request reading an older state may finish its build after a newer one was kept.
  if (current && std::tie(current->generation, current->commits) > std::tie(built.generation, built.commits)) return;
  h.current = index;
}

std::shared_ptr<const RegisterIndex> build_and_keep(store::Db& db) {
  Held& h = held();
  std::lock_guard<std::mutex> build_lock(h.build_mutex);
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (is_fresh(h.current, db.snapshot_version())) return h.current;
  }
  std::shared_ptr<const RegisterIndex> index = RegisterIndex::build(db, db.snapshot_version());
  keep(index);
  return index;
}

// Rebuilds the index once the writes have paused, so that the clerk's next list after an import or a correction
// finds it ready; while imports keep arriving the list is read from the database instead.
constexpr std::chrono::milliseconds QUIET{200};
// While writes keep arriving it is rebuilt every few seconds all the same, so that what a search takes from an
// earlier state is never older than that.
constexpr std::chrono::seconds MAX_STALE{5};

// How long a stop waits at most for the refresher to notice it.
constexpr std::chrono::milliseconds STOP_CHECK{100};

void refresh_when_quiet() {
  Held& h = held();
  std::uint64_t seen = store::commits_done();
  while (!h.stopping.load()) {
    std::uint64_t now = store::wait_for_commit(seen, STOP_CHECK);
    if (now == seen && !h.wanted.load()) continue;
    const auto deadline = std::chrono::steady_clock::now() + MAX_STALE;
    for (std::uint64_t later; !h.stopping.load() && std::chrono::steady_clock::now() < deadline &&
                              (later = store::wait_for_commit(now, QUIET)) != now;) {
      now = later;
    }
    if (h.stopping.load()) break;
    seen = now;
    h.wanted.store(false);
    try {
      store::with_read_db([&](store::Db& db) {
        if (!db.snapshot_version()) {
          h.wanted.store(true);  // a commit landed as the snapshot began: try again after the next pause
          return;
        }
        build_and_keep(db);
      });
    } catch (const std::exception&) {
      // No database yet, or it went away (a test's folder): the next request asks again.
    }
  }
}

}  // namespace

// Only a server starts it (at start, when its roots are fixed for good), and it stops it when it stops: in a
// program that moves the roots between its tests (or runs several servers one after another), a thread reading
// them meanwhile would race with the move, and one still running at exit would read globals being destroyed.
void start_register_refresh() {
  Held& h = held();
  std::lock_guard<std::mutex> lock(h.refresher_mutex);
  if (h.refresher.joinable()) return;
  h.stopping.store(false);
  try {
    h.refresher = std::thread(refresh_when_quiet);
  } catch (...) {
    // No thread to be had: searches still build the index, pages and counts read the database.
  }
}

void stop_register_refresh() {
  Held& h = held();
  std::lock_guard<std::mutex> lock(h.refresher_mutex);
  if (!h.refresher.joinable()) return;
  h.stopping.store(true);
  h.refresher.join();
}

std::shared_ptr<const RegisterIndex> RegisterIndex::build(store::Db& db, std::optional<store::DataVersion> version) {
  auto index = std::make_shared<RegisterIndex>();
  index->version_ = version;
  RegisterIndex& x = *index;
  // Every column is read by a query of its own, so that each is a scan of an index that covers it (the worksheet
  // rows themselves are wide with their codes).
  std::unordered_map<std::int64_t, std::uint32_t> slot;
  db.prepare("SELECT id FROM documents ORDER BY received_at DESC, id DESC").each([&](const store::RowCursor& row) {
    Entry e{};
    e.id = row.integer(0);
    x.max_id_ = std::max(x.max_id_, e.id);
    slot.emplace(e.id, static_cast<std::uint32_t>(x.entries_.size()));
    x.entries_.push_back(std::move(e));
  });
  const auto n = static_cast<std::uint32_t>(x.entries_.size());
  auto each_worksheet = [&](std::string_view sql, auto&& fn) {
    db.prepare(sql).each([&](const store::RowCursor& row) {
      auto at = slot.find(row.integer(0));
      if (at != slot.end()) fn(at->second, row);
    });
  };
  auto add_text = [&](std::uint32_t owner, const store::RowCursor& row, int column) {
    if (row.is_null(column)) return;
    add_folded(x.text_, row, column);
    x.segments_.push_back({static_cast<std::uint32_t>(x.text_.size()), owner});
  };
  // A text shared by many worksheets (an object's, a worker's, a service code) is held once, with its worksheets.
  auto new_group = [&] {
    x.groups_.emplace_back();
    return n + static_cast<std::uint32_t>(x.groups_.size() - 1);
  };
  auto group = [&](std::uint32_t owner) -> std::vector<std::uint32_t>& { return x.groups_[owner - n]; };

  // The office copy's date and address stand for the imported ones.
  std::vector<char> corrected(n, 0);
  each_worksheet("SELECT document_id, work_date, address FROM document_office_state",
                 [&](std::uint32_t i, const store::RowCursor& row) {
                   corrected[i] = 1;
                   x.entries_[i].date = row.is_null(1) ? std::string() : row.text(1);
                   add_text(i, row, 2);
                 });
  each_worksheet("SELECT id, work_date FROM documents", [&](std::uint32_t i, const store::RowCursor& row) {
    if (!corrected[i]) x.entries_[i].date = row.is_null(1) ? std::string() : row.text(1);
  });
  each_worksheet("SELECT id, address FROM documents", [&](std::uint32_t i, const store::RowCursor& row) {
    if (!corrected[i]) add_text(i, row, 1);
  });
  each_worksheet("SELECT id, document_id FROM documents",
                 [&](std::uint32_t i, const store::RowCursor& row) { add_text(i, row, 1); });
  each_worksheet("SELECT id, lifecycle_state, status FROM documents",
                 [&](std::uint32_t i, const store::RowCursor& row) {
                   x.entries_[i].state = stored_of(row.text_view(1));
                   x.entries_[i].archived = !row.is_null(2) && row.text_view(2) == intake::STATUS_ARCHIVE;
                 });

  std::unordered_map<std::int64_t, std::uint32_t> objects;
  db.prepare("SELECT id, name, object_code FROM objects").each([&](const store::RowCursor& row) {
    const std::uint32_t g = new_group();
    objects.emplace(row.integer(0), g);
    add_text(g, row, 1);
    add_text(g, row, 2);
  });
  each_worksheet("SELECT document_id, object_id FROM object_documents",
                 [&](std::uint32_t i, const store::RowCursor& row) {
                   x.entries_[i].has_object = true;
                   x.entries_[i].object_id = row.integer(1);
                   auto g = objects.find(x.entries_[i].object_id);
                   if (g != objects.end()) group(g->second).push_back(i);
                 });
  std::unordered_map<std::int64_t, std::uint32_t> workers;
  db.prepare("SELECT id, full_name FROM employees").each([&](const store::RowCursor& row) {
    const std::uint32_t g = new_group();
    workers.emplace(row.integer(0), g);
    add_text(g, row, 1);
  });
  each_worksheet("SELECT document_id, employee_id FROM document_employees",
                 [&](std::uint32_t i, const store::RowCursor& row) {
                   auto g = workers.find(row.integer(1));
                   if (g != workers.end()) group(g->second).push_back(i);
                 });
  std::unordered_map<std::string, std::uint32_t> codes;
  each_worksheet("SELECT document_id, service_code FROM work_items", [&](std::uint32_t i, const store::RowCursor& row) {
    if (row.is_null(1)) return;
    auto [at, added] = codes.try_emplace(row.text(1), 0);
    if (added) {
      at->second = new_group();
      add_text(at->second, row, 1);
    }
    group(at->second).push_back(i);
  });
  // The sides of the open questions.
  for (const char* side : {"document_a", "document_b"}) {
    each_worksheet("SELECT " + std::string(side) + " FROM (" + std::string(intake::active_pending_matches_sql()) + ")",
                   [&](std::uint32_t i, const store::RowCursor&) { x.entries_[i].open = true; });
  }
  return index;
}

bool RegisterIndex::in_dates(const Entry& e, const std::optional<std::string>& from,
                             const std::optional<std::string>& to) const {
  return (!from || e.date >= *from) && (!to || e.date <= *to);
}

// The worksheets whose texts hold the search text: one scan of all texts, each match's worksheets found by its
// text's place, the scan going on after that text.
std::vector<char> RegisterIndex::found(const std::string& needle) const {
  std::vector<char> hit(entries_.size(), 0);
  const char* begin = text_.data();
  const char* end = begin + text_.size();
  const char* at = begin;
  const auto n = static_cast<std::uint32_t>(entries_.size());
  while (at < end) {
    const char* match = platform::find_bytes(at, static_cast<std::size_t>(end - at), needle);
    if (match == nullptr) break;
    const auto place = static_cast<std::uint32_t>(match - begin);
    auto segment = std::upper_bound(segments_.begin(), segments_.end(), place,
                                    [](std::uint32_t p, const Segment& s) { return p < s.end; });
    if (segment == segments_.end()) break;
    if (segment->owner < n) {
      hit[segment->owner] = 1;
    } else {
      for (std::uint32_t i : groups_[segment->owner - n]) hit[i] = 1;
    }
    at = begin + segment->end;
  }
  return hit;
}

std::vector<std::int64_t> RegisterIndex::matching_ids(const std::string& folded_query) const {
  const std::vector<char> hit = found(folded_query);
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (hit[i]) ids.push_back(entries_[i].id);
  }
  return ids;
}

std::int64_t RegisterIndex::select(const IndexFilter& filter, std::int64_t limit, std::int64_t offset,
                                   std::vector<std::int64_t>& ids) const {
  std::vector<char> hit;
  if (filter.folded_query) hit = found(*filter.folded_query);
  const View view = view_of(filter.view);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (!hit.empty() && !hit[i]) continue;
    if (!in_view(view, e.state, e.archived, e.open) || !in_dates(e, filter.from, filter.to)) continue;
    if (filter.object == IndexFilter::Object::kNone && e.has_object) continue;
    if (filter.object == IndexFilter::Object::kId && (!e.has_object || e.object_id != filter.object_id)) continue;
    if (total >= offset && (limit < 0 || total - offset < limit)) ids.push_back(e.id);
    ++total;
  }
  return total;
}

Json RegisterIndex::counts(const std::optional<std::string>& from, const std::optional<std::string>& to) const {
  std::int64_t n[std::size(VIEW_NAMES)] = {};
  for (const Entry& e : entries_) {
    if (!in_dates(e, from, to)) continue;
    for (std::size_t v = 0; v < std::size(VIEW_NAMES); ++v) {
      if (in_view(static_cast<View>(v), e.state, e.archived, e.open)) ++n[v];
    }
  }
  Json counts = Json::object();
  for (std::size_t v = 0; v < std::size(VIEW_NAMES); ++v) counts[VIEW_NAMES[v]] = n[v];
  return counts;
}

bool index_can_search(const std::string& folded_query) {
  return !folded_query.empty() && folded_query.find('\0') == std::string::npos;
}

void use_register_index(bool on) { index_in_use.store(on); }

std::shared_ptr<const RegisterIndex> earlier_register_index(store::Db& db) {
  if (!index_in_use.load()) return nullptr;
  const std::optional<store::DataVersion>& version = db.snapshot_version();
  if (!version) return nullptr;
  Held& h = held();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (!h.current || !h.current->version() || *h.current->version() == *version) return nullptr;
  const store::DataVersion& built = *h.current->version();
  // Of the same database and not of a later state than the read's.
  if (built.generation != version->generation || built.commits > version->commits) return nullptr;
  return h.current;
}

std::shared_ptr<const RegisterIndex> register_index(store::Db& db, bool build) {
  if (!index_in_use.load()) return nullptr;
  Held& h = held();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (is_fresh(h.current, db.snapshot_version())) return h.current;
  }
  if (db.snapshot_version()) h.wanted.store(true);
  if (!build) return nullptr;
  if (!db.snapshot_version()) return RegisterIndex::build(db, std::nullopt);
  return build_and_keep(db);
}

}  // namespace oske::registry
