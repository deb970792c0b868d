#include "server/export/export_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "server/store/paths.h"

namespace oske::exporter {
namespace fs = std::filesystem;
namespace {

constexpr const char* PREFIX = "export-";

bool inside(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // a trailing separator
    if (c == child.end() || *c != *r) return false;
  }
  return c != child.end();
}

// Left behind only by a process that ended mid-export; an hour is far beyond any export's time.
void remove_stale(const fs::path& folder) {
  std::error_code ec;
  const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(PREFIX)) continue;
    std::error_code e;
    if (it->is_regular_file(e) && it->last_write_time(e) < limit) fs::remove(it->path(), e);
  }
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

ScratchFile::ScratchFile() {
  const fs::path root = fs::weakly_canonical(store::app_paths().data_root);
  fs::create_directories(root / "tmp");
  folder_ = fs::canonical(root / "tmp");
  if (!inside(folder_, root)) throw std::runtime_error("the export folder lies outside the data root");
  remove_stale(folder_);
  std::string name = folder_.string();
  name.append("/").append(PREFIX).append("XXXXXX.xlsx");
  const int fd = ::mkstemps(name.data(), 5);
  if (fd < 0) throw std::runtime_error("cannot create the export file in " + folder_.string());
  file_ = OpenFile(fd);
  path_ = name;
  named_ = true;
}

ScratchFile::~ScratchFile() {
  if (named_) ::unlink(path_.c_str());
}

OpenFile ScratchFile::detach() {
  if (named_) ::unlink(path_.c_str());
  named_ = false;
  ::lseek(file_.get(), 0, SEEK_SET);
  return std::move(file_);
}

}  // namespace oske::exporter
