/*
 * Asks the system for the running program's path and drops the file name.
 */
#include "platform/program.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace oske::platform {

std::filesystem::path executable_folder() {
#ifdef _WIN32
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    // The count leaves out the terminating NUL, so a complete name stays below the buffer size.
    // Otherwise the buffer doubles, from 260 to 520 and on, and the call is repeated.
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "GetModuleFileNameW");
    // A name that fills the buffer may have been cut off.
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace oske::platform
