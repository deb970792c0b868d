#pragma once

// The file a workbook is written to for one reply. It is created exclusively in the data root's tmp/ folder
// (checked to lie inside the data root, links followed) and leaves the folder as soon as the workbook is
// complete: the reply then reads it through the open descriptor, so no path, failure or abandoned reply leaves a
// file behind. Files of a process that died on the way carry the "export-" prefix and are removed at the next
// export's start once an hour old.

#include <filesystem>
#include <string>

namespace oske::exporter {

// An open file descriptor, closed on destruction. Move-only.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class ScratchFile {
 public:
  // Throws std::runtime_error when the folder lies outside the data root or the file cannot be made.
  ScratchFile();
  ~ScratchFile();  // removes the file when it is still named
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Removes the name and hands over the descriptor, positioned at the start.
  OpenFile detach();

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  OpenFile file_;
  bool named_ = false;
};

// A finished workbook ready to send: the open file and its names for the download.
struct ExportedWorkbook {
  OpenFile file;
  std::string file_name;     // plain ASCII, safe in any Content-Disposition
  std::string display_name;  // the full UTF-8 name; equal to file_name when that says all
};

inline constexpr const char* XLSX_CONTENT_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

}  // namespace oske::exporter
