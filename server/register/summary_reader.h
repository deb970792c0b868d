#pragma once

// The reading side of the period summary: the active approved works with their documents and objects, stepped
// through on a thread and a connection of their own while the caller counts the rows already read.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace oske::registry::summary {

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

// Reads the works query on a connection of its own, on its own thread, handing rows over in batches: stepping
// SQLite through every snapshot and parsing and counting them take about as long each, so the two overlap. Rows
// come in approved-work id order. The reader ends when the rows do, when stop() is called (or it is destroyed), or
// on a failure, which get() then rethrows. get() is for one consumer thread.
class WorkReader {
 public:
  static constexpr std::size_t BATCH = 512;
  static constexpr std::size_t MAX_QUEUED = 16;

  // Opens the database at `db_path`. Works that are certainly outside [from, to] are not handed over; others
  // outside it may be, so the caller still checks each work's date.
  WorkReader(std::filesystem::path db_path, const std::optional<std::string>& from,
             const std::optional<std::string>& to)
      : from_(from), to_(to), thread_([this, path = std::move(db_path)] { read(path); }) {}
  ~WorkReader() {
    stop();
    thread_.join();
  }
  WorkReader(const WorkReader&) = delete;
  WorkReader& operator=(const WorkReader&) = delete;

  // Replaces `batch` with the next batch, or returns false at the end of the rows. Rethrows the reader's failure.
  bool get(std::vector<WorkRow>& batch);

  void stop();

 private:
  void read(const std::filesystem::path& path);
  std::vector<WorkRow> take_spare();
  bool hand_over(std::vector<WorkRow>& batch, std::size_t used);
  void finish(std::exception_ptr failure);
  bool outside(std::string_view date) const { return (from_ && date < *from_) || (to_ && date > *to_); }

  const std::optional<std::string> from_, to_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::vector<std::vector<WorkRow>> queue_, spare_;
  bool done_ = false, stopped_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once everything it uses exists
};

}  // namespace oske::registry::summary
