#pragma once

#include <filesystem>
#include <string>

namespace oske::desktop {

// The application window: GTK with a WebKit view on `url` (the start page of the server in this process), with
// window.DesktopAPI offered to the page, until the user closes it (SIGTERM and SIGINT close it the same way).
// The icon and the UI files come from `program_folder`. Throws std::runtime_error when GTK cannot start, for
// instance without a display. Call on the main thread, once.
void run_window(const std::string& url, const std::filesystem::path& program_folder);

}  // namespace oske::desktop
