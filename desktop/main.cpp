// The desktop application: the local server inside this process on a free port, and a window on its start page.
// With --smoke it stops after the server answered, without a window (and without needing a display).
#include <csignal>
#include <ctime>
#include <filesystem>

#include "desktop/startup.h"
#include "desktop/window.h"

int main(int argc, char** argv) {
  tzset();
  std::signal(SIGPIPE, SIG_IGN);
  // The program's own files (index.html, static/, shared/, brand/) lie beside the executable.
  const std::filesystem::path program_folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return oske::desktop::run_desktop(argc, argv, program_folder,
                                    [&](const std::string& url) { oske::desktop::run_window(url, program_folder); });
}
