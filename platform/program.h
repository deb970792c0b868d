#pragma once

#include <filesystem>

namespace oske::platform {

// The folder of the running program's own file (/proc/self/exe on Linux, GetModuleFileNameW on Windows): the
// standalone server keeps its pages, and by default its data, beside itself. Throws std::system_error.
std::filesystem::path executable_folder();

}  // namespace oske::platform
