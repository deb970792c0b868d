#include "server/backup/backup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <vector>

#include "common_core/core/errors.h"
#include "server/backup/backup_messages.h"
#include "server/backup/payload.h"
#include "server/office/settings.h"
#include "server/store/clock.h"
#include "server/store/paths.h"

namespace oske::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PREFIX = "OSKE-TROMBEL-BACKUP-";
constexpr std::string_view EXTENSION = ".otbackup";
// Hidden names of backup files being written; the list never shows them and the start-up removes what a kill left.
constexpr std::string_view PART_PREFIX = ".OSKE-TROMBEL-BACKUP-part-";

fs::path backup_folder() {
  fs::path folder = store::app_paths().backups();
  fs::create_directories(folder);
  return folder;
}

// OSKE-TROMBEL-BACKUP-YYYYMMDD-HHMMSS from now() (YYYY-MM-DDTHH:MM:SS), so a pinned clock pins the names too.
std::string name_base() {
  std::string t = store::now();
  return std::string(PREFIX) + t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) +
         t.substr(14, 2) + t.substr(17, 2);
}

std::string candidate(const std::string& base, int suffix) {
  return suffix == 0 ? base + std::string(EXTENSION) : base + "-" + std::to_string(suffix) + std::string(EXTENSION);
}

std::string local_timestamp(const struct timespec& when) {
  std::tm tm{};
  localtime_r(&when.tv_sec, &tm);
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buffer, n);
}

bool listed_name(const std::string& name) {
  return name.size() >= PREFIX.size() + EXTENSION.size() && name.starts_with(PREFIX) && name.ends_with(EXTENSION);
}

void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string(FILE_NOT_WRITTEN));
    done += static_cast<std::size_t>(n);
  }
}

// The new name is on disk only once the folder's entry is.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Whether the file reads back as a whole backup as far as can be told without reading it all: one JSON object,
// which the system's own files open with "{" (after a byte-order mark) and close with their only "}". A file cut
// off while it was written, by this version's predecessors or by a full disk, stops inside the Base64 text.
bool looks_whole(const fs::path& path, std::int64_t size) {
  if (size < 2) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[8] = {};
  char tail[8] = {};
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::int64_t>(size, sizeof tail));
  const bool read =
      ::pread(fd, head, sizeof head, 0) > 0 &&
      ::pread(fd, tail, tail_size, size - static_cast<off_t>(tail_size)) == static_cast<ssize_t>(tail_size);
  ::close(fd);
  if (!read) return false;
  std::string_view start(head, sizeof head);
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  const std::size_t first = start.find_first_not_of(" \t\r\n");
  const std::string_view end(tail, tail_size);
  const std::size_t last = end.find_last_not_of(" \t\r\n");
  return first != std::string_view::npos && start[first] == '{' && last != std::string_view::npos && end[last] == '}';
}

}  // namespace

void remove_stale_backup_parts() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(store::app_paths().backups(), error)) {
    if (entry.path().filename().string().starts_with(PART_PREFIX) && !entry.is_symlink(error)) {
      fs::remove(entry.path(), error);
    }
  }
}

std::string backup_file_name() {
  fs::path folder = backup_folder();
  std::string base = name_base();
  for (int suffix = 0;; ++suffix) {
    std::string name = candidate(base, suffix);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / name, ec))) return name;
  }
}

fs::path create_backup_file() {
  std::string text = backup_payload_text(create_backup_payload(), JsonStyle::kIndent2);
  fs::path folder = backup_folder();
  // Written whole under a hidden name first and only then given its final name, so a kill or a power cut never
  // leaves a half-written file that the list shows like the others.
  std::string temp = store::checked_inside(folder, folder / (std::string(PART_PREFIX) + "XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error(std::string(FILE_NOT_CREATED));
  struct RemoveTemp {
    const std::string& path;
    ~RemoveTemp() { ::unlink(path.c_str()); }
  } remove_temp{temp};
  try {
    // mkstemp makes the file private; a backup file keeps the mode the folder's files always had.
    if (::fchmod(fd, 0644) != 0) throw std::runtime_error(std::string(FILE_NOT_CREATED));
    write_all(fd, text);
    if (::fsync(fd) != 0) throw std::runtime_error(std::string(FILE_NOT_SAVED));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  std::string base = name_base();
  for (int suffix = 0;; ++suffix) {
    fs::path path = store::checked_inside(folder, folder / candidate(base, suffix));
    // A link to the new name fails when the name is taken, where a rename would replace that file.
    if (::link(temp.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) continue;
      throw std::runtime_error(std::string(FILE_NOT_CREATED));
    }
    sync_folder(folder);
    return path;
  }
}

Json backup_entry(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(std::string(BACKUP_NOT_FOUND));
  Json entry = Json::object();
  entry["name"] = path.filename().string();
  entry["size"] = static_cast<std::int64_t>(st.st_size);
  entry["created_at"] = local_timestamp(st.st_mtim);
  return entry;
}

Json list_backup_files() {
  struct Found {
    std::string name;
    std::int64_t size;
    struct timespec mtime;
  };
  std::vector<Found> found;
  fs::path folder = backup_folder();
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (!listed_name(name)) continue;
    struct stat st {};
    // Links are not followed: a link planted in the folder is neither listed nor served.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!looks_whole(entry.path(), static_cast<std::int64_t>(st.st_size))) continue;
    found.push_back({name, static_cast<std::int64_t>(st.st_size), st.st_mtim});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
    return a.name > b.name;
  });
  Json list = Json::array();
  for (const Found& f : found) {
    Json entry = Json::object();
    entry["name"] = f.name;
    entry["size"] = f.size;
    entry["created_at"] = local_timestamp(f.mtime);
    list.push_back(std::move(entry));
  }
  return list;
}

fs::path safe_backup_path(const std::string& name) {
  static const std::regex PATTERN(R"(OSKE-TROMBEL-BACKUP-[0-9]{8}-[0-9]{6}(-[0-9]+)?\.otbackup)");
  if (!std::regex_match(name, PATTERN)) throw ValidationError(std::string(BAD_NAME));
  fs::path folder = fs::weakly_canonical(store::app_paths().backups());
  fs::path resolved = fs::weakly_canonical(folder / name);
  if (resolved.parent_path() != folder) throw ValidationError(std::string(BAD_PATH));
  return resolved;
}

Json start_new_accounting_period() {
  fs::path file = create_backup_file();
  Json current = office::accounting_period_settings();
  office::PeriodDate end = office::parse_period_date(current.at("date_to").get<std::string>());
  using namespace std::chrono;
  sys_days next_day = sys_days{year{end.year} / month{end.month} / day{end.day}} + days{1};
  year_month_day start{next_day};
  year_month_day_last last{start.year() / start.month() / std::chrono::last};
  auto iso = [](const year_month_day& d) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return std::string(buffer);
  };
  Json period =
      office::save_accounting_period_settings(Json{{"date_from", iso(start)}, {"date_to", iso(year_month_day{last})}});
  Json out = Json::object();
  out["ok"] = true;
  out["backup"] = Json{{"name", file.filename().string()}};
  out["period"] = std::move(period);
  return out;
}

}  // namespace oske::backup
