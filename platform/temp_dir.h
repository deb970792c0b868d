#pragma once

#include <filesystem>
#include <string_view>

namespace oske::platform {

// Creates a new, empty directory in the system's temporary folder, named `prefix` plus a random part, and returns
// its path. Exclusive: a directory that already exists is never returned (mkdtemp on POSIX, CreateDirectoryW with
// fresh names on Windows, which has no mkdtemp). The caller removes it. Throws std::system_error on failure.
std::filesystem::path make_temp_directory(std::string_view prefix);

}  // namespace oske::platform
