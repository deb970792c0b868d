/*
 * Implements file access through integer descriptors twice over, with _WIN32 choosing which half
 * is compiled. The Windows half mixes C runtime calls, which set errno themselves, with Win32
 * calls, whose error codes go through set_errno_from where errno is reported. No state is kept
 * between calls, so the caller carries the descriptor and path from one to the next. The functions
 * combine into a durable write: create_unique_file, write_all, sync_file, then add_name or
 * replace_file, and sync_folder last, because a folder entry can only be flushed once it exists.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <random>

#include "platform/utf8.h"
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace oske::platform {
namespace fs = std::filesystem;

#ifdef _WIN32
namespace {

// Win32 errors as the errno values callers look at.
void set_errno_from(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      // Any other code becomes EIO, so errno never keeps a stale value from an earlier call.
      errno = EIO;
  }
}

// FILETIME counts 100 ns steps since 1601-01-01; the Unix epoch is 11,644,473,600 s later.
void set_modified(FileInfo& info, const FILETIME& time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      116444736000000000LL;
  info.modified_seconds = ticks / 10000000;
  info.modified_nanoseconds = (ticks % 10000000) * 100;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 tick gives 0 s and -100
  // ns, which becomes -1 s and 999,999,900 ns.
  if (info.modified_nanoseconds < 0) {
    info.modified_nanoseconds += 1000000000;
    --info.modified_seconds;
  }
}

}  // namespace

int open_for_reading(const fs::path& path) { return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

int open_for_rewriting(const fs::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
}

bool close_file(int fd) { return _close(fd) == 0; }

// The unnamed last parameter (shared) has no effect here: the mode bits passed to _wopen only
// govern the read-only attribute, and access follows the folder's permissions.
CreatedFile create_unique_file(const fs::path& folder, std::string_view prefix, std::string_view suffix, bool) {
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += LETTERS[random() % 62];
    name += suffix;
    fs::path path = folder / path_from_utf8(name);
    const int fd = _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return {fd, std::move(path)};
    // Only a name collision is worth another draw; a missing folder or denied access would fail
    // the same way all 100 times.
    if (errno != EEXIST) break;
  }
  return {};
}

std::ptrdiff_t read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  // The 64-bit offset travels as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  // ReadFile takes a 32-bit count, so one call reads at most 1 GiB; a caller wanting more has to
  // loop on the returned count.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
  if (!ReadFile(file, data, wanted, &done, &at)) {
    // With an explicit offset, reading at or past the end is reported as an error, which is turned
    // into the 0 that pread would give.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    set_errno_from(GetLastError());
    return -1;
  }
  return static_cast<std::ptrdiff_t>(done);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = _write(fd, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1 << 30)));
    // A count of zero is a failure too, otherwise the loop would never end.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::FILE* stdio_from_descriptor(int fd) { return _fdopen(fd, "wb"); }

std::optional<std::uint64_t> open_file_size(int fd) {
  struct _stat64 info {};
  if (_fstat64(fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

int unnamed_for_reading(int fd, const fs::path& path) {
  // The C runtime opens files without sharing deletion, so the DELETE access requested below would
  // be refused while this descriptor is open.
  _close(fd);
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from(GetLastError());
    DeleteFileW(path.c_str());
    return -1;
  }
  // On success the new descriptor owns the handle: closing it closes the handle and thereby
  // deletes the file.
  const int reader = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (reader < 0) CloseHandle(file);  // deletes it
  return reader;
}

bool sync_file(int fd) { return _commit(fd) == 0; }

void sync_folder(const fs::path&) {}

bool add_name(const fs::path& existing, const fs::path& name, bool& taken) {
  taken = false;
  // The new name comes first here, the reverse of link().
  if (CreateHardLinkW(name.c_str(), existing.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
  set_errno_from(error);
  return false;
}

bool replace_file(const fs::path& from, const fs::path& to) {
  // MOVEFILE_COPY_ALLOWED is absent, so a move to another volume fails instead of turning into a
  // copy that is not one step.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  set_errno_from(GetLastError());
  return false;
}

std::optional<FileInfo> file_info(const fs::path& path, bool follow_links) {
  FileInfo info;
  if (!follow_links) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    info.regular = (data.dwFileAttributes &
                    (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    set_modified(info, data.ftLastWriteTime);
    return info;
  }
  // Opening the path resolves links, and FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be
  // opened at all. Asking only for attributes and sharing everything keeps this working on files
  // in use elsewhere.
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION data{};
  const bool read = GetFileInformationByHandle(file, &data);
  CloseHandle(file);
  if (!read) return std::nullopt;
  info.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  set_modified(info, data.ftLastWriteTime);
  return info;
}

#else

int open_for_reading(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// Without O_CREAT a missing file fails with ENOENT rather than being created.
int open_for_rewriting(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); }

bool close_file(int fd) { return ::close(fd) == 0; }

CreatedFile create_unique_file(const fs::path& folder, std::string_view prefix, std::string_view suffix, bool shared) {
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
  // The six X must stand right before the suffix, whose length is passed along: "a-" and ".tmp"
  // give "a-XXXXXX.tmp" with length 4. The call writes the chosen name into pattern, which is then
  // returned as the path.
  const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return {};
  // mkstemps makes the file private; a shared one gets the mode files in the user's folders usually have.
  if (shared && ::fchmod(fd, 0644) != 0) {
    // Saved because close and unlink may overwrite the errno of the failed fchmod.
    const int error = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    errno = error;
    return {};
  }
  return {fd, fs::path(std::move(pattern))};
}

std::ptrdiff_t read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part: if 4 of 10 bytes went out, the next round sends the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// On failure the descriptor stays open and still belongs to the caller.
std::FILE* stdio_from_descriptor(int fd) { return ::fdopen(fd, "wb"); }

std::optional<std::uint64_t> open_file_size(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// The data outlives its name until the last descriptor closes. The position is usually at the end
// after writing, hence the seek back to the start.
int unnamed_for_reading(int fd, const fs::path& path) {
  ::unlink(path.c_str());
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sync_file(int fd) { return ::fsync(fd) == 0; }

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool add_name(const fs::path& existing, const fs::path& name, bool& taken) {
  taken = false;
  if (::link(existing.c_str(), name.c_str()) == 0) return true;
  taken = errno == EEXIST;
  return false;
}

// Both paths must lie on the same file system, otherwise rename fails with EXDEV.
bool replace_file(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

std::optional<FileInfo> file_info(const fs::path& path, bool follow_links) {
  struct stat st {};
  // lstat describes a link itself, so S_ISREG below is false even for a link to a plain file.
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified_seconds = st.st_mtim.tv_sec;
  info.modified_nanoseconds = st.st_mtim.tv_nsec;
  return info;
}

#endif

}  // namespace oske::platform
