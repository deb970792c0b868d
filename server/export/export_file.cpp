/*
 * Gives an export a uniquely named file under the data root's tmp folder and later trades that
 * name for a bare descriptor. The constructor resolves the folder, checks it, sweeps old leftovers
 * and only then creates the file. Until detach is called, the destructor closes and deletes it;
 * afterwards the caller owns the descriptor.
 */
#include "server/export/export_file.h"

#include <chrono>
#include <stdexcept>

#include "platform/file_io.h"
#include "platform/utf8.h"
#include "server/store/paths.h"

namespace oske::exporter {
namespace fs = std::filesystem;
namespace {

constexpr const char* PREFIX = "export-";

// Compares whole path components, so for root /srv/data the child /srv/data/tmp passes while
// /srv/data-old/tmp fails. The root itself does not count as inside.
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
    if (!platform::path_to_utf8(it->path().filename()).starts_with(PREFIX)) continue;
    // Separate from ec, so trouble with one entry does not end the loop.
    std::error_code e;
    if (it->is_regular_file(e) && it->last_write_time(e) < limit) fs::remove(it->path(), e);
  }
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) platform::close_file(fd_);
    fd_ = other.release();
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) platform::close_file(fd_);
}

ScratchFile::ScratchFile() {
  const fs::path root = fs::weakly_canonical(store::app_paths().data_root);
  fs::create_directories(root / "tmp");
  folder_ = fs::canonical(root / "tmp");
  // Must precede the sweep, which would otherwise delete files outside the data root.
  if (!inside(folder_, root)) throw std::runtime_error("the export folder lies outside the data root");
  remove_stale(folder_);
  platform::CreatedFile created = platform::create_unique_file(folder_, PREFIX, ".xlsx");
  if (created.fd < 0) throw std::runtime_error("cannot create the export file in " + platform::path_to_utf8(folder_));
  file_ = OpenFile(created.fd);
  path_ = std::move(created.path);
  named_ = true;
}

ScratchFile::~ScratchFile() {
  // Closed first: Windows removes no open file.
  file_ = OpenFile();
  if (named_) {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
}

OpenFile ScratchFile::detach() {
  // From here the destructor neither closes nor removes anything.
  named_ = false;
  const int fd = platform::unnamed_for_reading(file_.release(), path_);
  if (fd < 0) throw std::runtime_error("cannot read the export file back");
  return OpenFile(fd);
}

}  // namespace oske::exporter
