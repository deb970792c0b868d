#include "server/store/paths.h"

#include <system_error>

namespace oske::store {

namespace {

// Standalone, both roots are the folder of the running executable, so a copied app folder is its own installation.
AppPaths executable_paths() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path folder = error ? std::filesystem::current_path() : exe.parent_path();
  return AppPaths{folder, folder};
}

AppPaths& current() {
  static AppPaths paths = executable_paths();
  return paths;
}

}  // namespace

const AppPaths& app_paths() { return current(); }

void set_app_paths(AppPaths paths) { current() = std::move(paths); }

}  // namespace oske::store
