/*
 * Converts between the program's UTF-8 text and the system's own form of paths and environment
 * variables. On Windows these go through two strict UTF-16 converters that throw on malformed
 * text; elsewhere the bytes pass through unchecked. Both branches define the same path,
 * environment and console functions, so callers need no platform test.
 */
#include "platform/utf8.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
#endif

namespace oske::platform {

#ifdef _WIN32

std::wstring wide_from_utf8(std::string_view text) {
  // The Windows call treats a length of 0 as an error, so empty text is answered here.
  if (text.empty()) return {};
  // MB_ERR_INVALID_CHARS: a broken sequence must fail, not become U+FFFD in a file name.
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "UTF-8 text");
  // The first call measured, the second fills. "J\xC4\x81" is three bytes but two UTF-16 units;
  // with an explicit length no NUL is counted.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  // Refuses an unpaired surrogate, which Windows allows in file names but UTF-8 cannot express.
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "UTF-16 text");
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide_from_utf8(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_from_wide(path.native()); }

std::string generic_path_to_utf8(const std::filesystem::path& path) { return utf8_from_wide(path.generic_wstring()); }

std::optional<std::string> env_utf8(const char* name) {
  const wchar_t* value = _wgetenv(wide_from_utf8(name).c_str());
  // Absent is kept apart from a value, so callers can choose a default.
  if (value == nullptr) return std::nullopt;
  return utf8_from_wide(value);
}

void set_env_utf8(const char* name, const std::optional<std::string>& value) {
  // "NAME=" removes the variable, the only way _wputenv has.
  const std::wstring assignment = wide_from_utf8(name) + L"=" + (value ? wide_from_utf8(*value) : std::wstring());
  if (_wputenv(assignment.c_str()) != 0) throw std::system_error(errno, std::generic_category(), "_wputenv");
}

void use_binary_stdio() {
  // Text mode would turn LF into CR LF on output and take Ctrl+Z as the end of input.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

#else

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::string generic_path_to_utf8(const std::filesystem::path& path) { return path.generic_string(); }

std::optional<std::string> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change to the environment may invalidate the pointer from getenv.
  return std::string(value);
}

void set_env_utf8(const char* name, const std::optional<std::string>& value) {
  // The 1 replaces an existing value. Removing a variable that is not set counts as success.
  const int result = value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  if (result != 0) throw std::system_error(errno, std::generic_category(), "setenv");
}

// POSIX streams have no text mode, so there is nothing to switch.
void use_binary_stdio() {}

void use_utf8_console() {}

#endif

}  // namespace oske::platform
