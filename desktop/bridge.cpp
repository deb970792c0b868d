/*
 * Carries out the window's export and restore-file choices and decides which addresses count as
 * the server's own pages. An export runs from the dialog through the payload to a temporary file
 * that is renamed over the target; a choice runs from the dialog through the extension check to
 * text checked as UTF-8. Cancelling is an ordinary result, while failures are thrown.
 */
#include "desktop/bridge.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common_core/core/code_layers.h"
#include "desktop/desktop_messages.h"
#include "server/backup/payload.h"
#include "server/store/clock.h"

namespace oske::desktop {
namespace {

namespace fs = std::filesystem;

// Comparing the sizes first keeps the index within EXPORT_EXTENSION. Only ASCII letters are
// folded, so the locale plays no part. A file called just ".otbackup" has no extension for
// std::filesystem and gives false.
bool has_backup_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension.size() != EXPORT_EXTENSION.size()) return false;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != EXPORT_EXTENSION[i]) return false;
  }
  return true;
}

std::string failure(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

// The temporary file of one export: removed when the object goes unless it was renamed into place.
class ExportTemp {
 public:
  explicit ExportTemp(const fs::path& folder) {
    std::string pattern = (folder / ".oske-export-XXXXXX").string();
    // mkostemp fills in the X's inside the string, so the real name is known only afterwards. The
    // file lies in the target's folder because rename cannot cross file systems.
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(failure(TEMP_FILE_NOT_CREATED, folder, errno));
    path_ = pattern;
  }
  ~ExportTemp() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ExportTemp(const ExportTemp&) = delete;
  ExportTemp& operator=(const ExportTemp&) = delete;

  void write(std::string_view text) {
    for (std::size_t done = 0; done < text.size();) {
      // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
      // 6 from offset 4.
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(failure(FILE_NOT_WRITTEN, path_, errno));
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd_) != 0) throw std::runtime_error(failure(FILE_NOT_SAVED, path_, errno));
    int fd = fd_;
    // Cleared before close, so the destructor does not close the same number again when close
    // reports an error.
    fd_ = -1;
    if (::close(fd) != 0) throw std::runtime_error(failure(FILE_NOT_SAVED, path_, errno));
  }

  void rename_to(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      throw std::runtime_error(failure(FILE_NOT_SAVED, target, errno));
    }
    // An empty path tells the destructor that there is nothing left to unlink.
    path_.clear();
  }

 private:
  int fd_ = -1;
  fs::path path_;
};

}  // namespace

std::string suggested_export_name(std::string_view local_time) {
  const std::string_view t = local_time;
  // Cuts the digits out by position, so "T06:07:08" ends up as "060708". Anything behind the
  // seconds is ignored, and text under 17 characters makes substr throw.
  std::string stamp = std::string(t.substr(0, 4)) + std::string(t.substr(5, 2)) + std::string(t.substr(8, 2)) + "-" +
                      std::string(t.substr(11, 2)) + std::string(t.substr(14, 2)) + std::string(t.substr(17, 2));
  return "OSKE-TROMBEL-DATA-" + stamp + std::string(EXPORT_EXTENSION);
}

fs::path export_target(const fs::path& chosen) {
  if (has_backup_extension(chosen)) return chosen;
  fs::path target = chosen;
  // Unlike /=, += adds to the file name without a separator.
  target += std::string(EXPORT_EXTENSION);
  return target;
}

void write_file_atomically(const fs::path& target, std::string_view text) {
  fs::path folder = target.parent_path();
  // A bare file name has no parent, so the current folder is named explicitly.
  if (folder.empty()) folder = ".";
  ExportTemp temp(folder);
  temp.write(text);
  temp.rename_to(target);
}

bool is_own_page(std::string_view origin, std::string_view uri) {
  // The origin must come without a trailing slash. With port 8123, a URI on port 81234 shares the
  // prefix but fails on the "4" that follows it.
  return !origin.empty() && uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

Json export_data(const SaveDialog& dialog, const PayloadSource& payload) {
  std::optional<fs::path> chosen = dialog(suggested_export_name(store::now()));
  if (!chosen || chosen->empty()) return Json{{"cancelled", true}};
  fs::path target = export_target(*chosen);
  // The text is complete before any file is created, so a failing payload leaves the disk
  // untouched.
  std::string text = backup::backup_payload_text(payload(), JsonStyle::kIndent2);
  write_file_atomically(target, text);
  Json result = Json::object();
  result["ok"] = true;
  result["name"] = target.filename().string();
  return result;
}

Json choose_backup(const OpenDialog& dialog) {
  std::optional<fs::path> chosen = dialog();
  if (!chosen || chosen->empty()) return Json{{"cancelled", true}};
  if (!has_backup_extension(*chosen)) throw std::runtime_error(NOT_AN_OTBACKUP);

  std::ifstream in(*chosen, std::ios::binary);
  if (!in) throw std::runtime_error(failure(FILE_NOT_READ, *chosen, errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error(failure(FILE_NOT_READ, *chosen, errno));
  // Drops a byte-order mark, three bytes in UTF-8, only at the very start.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  core::check_utf8(text);

  Json result = Json::object();
  result["name"] = chosen->filename().string();
  result["content"] = std::move(text);
  return result;
}

}  // namespace oske::desktop
