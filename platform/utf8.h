#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Text in this program is UTF-8 everywhere; these are the places where it meets the operating system's own
// encoding. On Linux that encoding is the bytes themselves and every function here is an identity. On Windows the
// system speaks UTF-16, and the narrow defaults (std::filesystem::path(std::string), getenv, argv) go through the
// ANSI code page, which turns "Jānis-Rīga.txt" into another name on disk. Code that builds a path from text or
// reads text from a path or the environment goes through here instead.
namespace oske::platform {

// The path named by UTF-8 `text`. Invalid UTF-8 throws std::system_error on Windows (there is no name for it);
// on Linux any bytes are a valid name.
std::filesystem::path path_from_utf8(std::string_view text);

// The UTF-8 text of `path` (the inverse of path_from_utf8), e.g. for JSON replies and stored relative paths.
std::string path_to_utf8(const std::filesystem::path& path);
// The same with "/" between the parts on every system, as stored relative paths are written.
std::string generic_path_to_utf8(const std::filesystem::path& path);

// The value of environment variable `name` as UTF-8, or nullopt when it is not set. An empty value is returned
// as the empty text; callers that treat empty like absent say so themselves.
std::optional<std::string> env_utf8(const char* name);

// Sets environment variable `name` to UTF-8 `value` for this process and the programs it starts, or removes it
// for nullopt. On Windows an empty value removes the variable too (the system keeps no empty ones). Throws
// std::system_error.
void set_env_utf8(const char* name, const std::optional<std::string>& value);

// Standard input, output and error pass bytes through unchanged. Windows' text mode turns every "\n" into
// "\r\n" and stops reading at Ctrl+Z, so a tool whose output is compared byte for byte calls this first.
// No effect on Linux.
void use_binary_stdio();

// The console shows what the program prints as UTF-8 ("Apturēšana"), not in the console's OEM code page. No
// effect on Linux, nor when the output goes to a file or a pipe.
void use_utf8_console();

#ifdef _WIN32
// UTF-8 to UTF-16 and back for the wide Windows API (throws std::system_error on invalid input).
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);
#endif

}  // namespace oske::platform
