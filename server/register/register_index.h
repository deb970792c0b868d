#pragma once

// The register held in memory for its list and counts: per worksheet what the filters test (stored state and
// status, effective work date, object link, whether it is a side of an open question) and its searched texts,
// folded, in the list's order. Built from one committed state and used only by read blocks that see exactly that
// state, so a list read through it is the list the database gives; a write makes it stale, and it is built again
// in the background once the writes pause (a search that finds it stale builds it at once).
//
// A search over the database folds every text of every worksheet per request; over the held texts it is one scan
// of a few megabytes, and the counts and a page's row ids come from a pass over an array instead of index ranges
// whose cost grows with the register.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/store/connection.h"

namespace oske::registry {

struct IndexFilter {
  std::string view = "all";             // one of the register's view names
  std::optional<std::string> from, to;  // bounds of the effective work date, YYYY-MM-DD
  enum class Object { kAny, kNone, kId } object = Object::kAny;
  std::int64_t object_id = 0;               // with kId
  std::optional<std::string> folded_query;  // the search text, folded; absent: no search
};

class RegisterIndex {
 public:
  // Reads the state `db` sees; `version` is that state's, when known.
  static std::shared_ptr<const RegisterIndex> build(store::Db& db, std::optional<store::DataVersion> version);

  const std::optional<store::DataVersion>& version() const { return version_; }

  // The number of worksheets the filter lists, and in `ids` the row ids of those from `offset` on, at most
  // `limit` (negative: all), in the list's order.
  std::int64_t select(const IndexFilter& filter, std::int64_t limit, std::int64_t offset,
                      std::vector<std::int64_t>& ids) const;

  // The count of each view among the worksheets whose effective work date lies within the bounds.
  Json counts(const std::optional<std::string>& from, const std::optional<std::string>& to) const;

  std::size_t size() const { return entries_.size(); }

  // The row ids of the worksheets whose texts hold `folded_query` (index_can_search), in no particular order.
  std::vector<std::int64_t> matching_ids(const std::string& folded_query) const;
  // The highest row id held: row ids only grow, so a worksheet stored later has a higher one.
  std::int64_t max_id() const { return max_id_; }

 private:
  struct Entry {
    std::int64_t id;
    std::int64_t object_id;  // with has_object
    std::string date;        // effective work date
    std::uint8_t state;      // the stored lifecycle state
    bool archived;           // stored status "Arhīvs"
    bool has_object;
    bool open;  // a side of an active pending match
  };
  std::vector<char> found(const std::string& needle) const;  // by entry; the needle is folded
  bool in_dates(const Entry& e, const std::optional<std::string>& from, const std::optional<std::string>& to) const;

  std::optional<store::DataVersion> version_;
  // A folded text ends at `end` in text_ and belongs to the entry `owner`, or, from entries_.size() on, to the
  // group owner - entries_.size(): a text many worksheets share (an object's, a worker's name, a service code).
  struct Segment {
    std::uint32_t end;
    std::uint32_t owner;
  };

  std::vector<Entry> entries_;  // newest received first, then the higher id
  std::int64_t max_id_ = 0;
  std::string text_;  // every folded text, each ended by '\0'
  std::vector<Segment> segments_;
  std::vector<std::vector<std::uint32_t>> groups_;
};

// Whether the held texts can answer a search for `folded_query` (they cannot for text holding their separator).
bool index_can_search(const std::string& folded_query);

// The index for exactly the state `db` sees, or null when the one held is of another state and `build` is false
// (a background rebuild is then asked for). With `build`, one is built from `db` when needed: kept for the next
// request when its state is known exactly, used for this request only otherwise.
std::shared_ptr<const RegisterIndex> register_index(store::Db& db, bool build);

// The index held for the database `db` reads when it was built from an earlier state of it (null when it holds
// exactly that state, or there is none): what it found is still right for every worksheet whose texts have not
// changed since, and worksheets stored since have higher row ids.
std::shared_ptr<const RegisterIndex> earlier_register_index(store::Db& db);

// Starts the background rebuild of the index after writes (once; later calls do nothing until it is stopped). For a
// server, at start.
void start_register_refresh();
// Stops that rebuild and waits for its thread (at most a build and a tenth of a second), so that nothing reads the
// roots or the globals once the server has stopped. For a server, when it stops.
void stop_register_refresh();

// Off: the list and counts read the database alone (null from register_index), for comparing the two readings.
void use_register_index(bool on);

}  // namespace oske::registry
