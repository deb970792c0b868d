#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

// Files through descriptors, the same way on both systems: always binary (Windows' default text mode writes
// "\n" as "\r\n", so 4 bytes land as 6), never inherited by a child process, named by std::filesystem::path
// (wide on Windows, so Latvian letters survive; see utf8.h). Failures return -1 or false with errno set, as the
// POSIX calls do; the callers choose their own messages.
namespace oske::platform {

// An existing file for reading, or -1.
int open_for_reading(const std::filesystem::path& path);
// An existing file for writing from its start, its old content dropped, or -1.
int open_for_rewriting(const std::filesystem::path& path);
// False when the close reports a failure (a write the system had deferred failed).
bool close_file(int fd);

struct CreatedFile {
  int fd = -1;
  std::filesystem::path path;
};
// A new file named `prefix` + six random characters + `suffix` in `folder`, created exclusively (never a file
// that exists), open for reading and writing. Private to the user (0600) unless `shared` (0644). Fails with
// fd -1.
CreatedFile create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                               std::string_view suffix = {}, bool shared = false);

// Up to `size` bytes from `offset`, without moving the file position (pread; ReadFile with an offset on
// Windows): the count, 0 at the end, -1 on failure.
std::ptrdiff_t read_at(int fd, void* data, std::size_t size, std::uint64_t offset);
// All of `bytes` from the file position on, retried across interruptions; false when a write fails.
bool write_all(int fd, std::string_view bytes);
// A stdio stream that writes to `fd` in binary, taking it over (fclose closes it), or nullptr.
std::FILE* stdio_from_descriptor(int fd);
// The size of the open file, or nullopt.
std::optional<std::uint64_t> open_file_size(int fd);

// Hands `fd`, open on the file `path`, over as a descriptor that reads the file from its start while the name
// goes: no failure or abandoned reader leaves the file behind. Linux removes the name at once and returns `fd`;
// Windows cannot remove the name of an open file, so `fd` is closed and the file opened again to be deleted when
// the returned descriptor is closed. -1 on failure, and then `fd` is closed and the file removed.
int unnamed_for_reading(int fd, const std::filesystem::path& path);

// Forces what was written to the file onto the disk (fsync; _commit, that is FlushFileBuffers, on Windows).
bool sync_file(int fd);
// Forces the folder's entries (a new or renamed name) onto the disk. On Windows NTFS journals its names itself
// and a folder cannot be flushed through a descriptor: nothing to do.
void sync_folder(const std::filesystem::path& folder);

// Gives the file `existing` the further name `name` without ever replacing a file there (link(); CreateHardLinkW
// on Windows). False with `taken` set when `name` exists, false alone on other failures.
bool add_name(const std::filesystem::path& existing, const std::filesystem::path& name, bool& taken);
// Renames `from` to `to`, replacing `to` in one step (rename(); MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH on Windows, where std::filesystem::rename may not replace). False on failure.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

struct FileInfo {
  bool regular = false;  // a plain file: no folder, device or (when not following links) link
  std::uint64_t size = 0;
  // The last modification, in seconds and nanoseconds since 1970 (Windows keeps it to 100 ns).
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
};
// What the file `path` is (stat; lstat when not `follow_links`), or nullopt when it cannot be read.
std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow_links);

}  // namespace oske::platform
