/*
 * Makes a uniquely named directory under the system's temporary folder, letting creation itself
 * decide whether a name is free.
 */
#include "platform/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <random>

#include "platform/utf8.h"
#endif

namespace oske::platform {

std::filesystem::path make_temp_directory(std::string_view prefix) {
#ifdef _WIN32
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 12; ++i) name += DIGITS[random() % 36];
    const std::filesystem::path dir = base / path_from_utf8(name);
    // Creating and checking are one step, so two processes that draw the same name cannot both get
    // it.
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    // A clash alone is worth another name; other errors would repeat and are thrown at once.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateDirectoryW");
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), "make_temp_directory");
#else
  // mkdtemp overwrites the six X in place, so the string must be writable and afterwards holds the
  // finished path.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).native();
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
#endif
}

}  // namespace oske::platform
