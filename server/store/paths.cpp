/*
 * Holds the process's two root folders and checks that a path stays under a given folder. The
 * roots live in one function-local static, filled from the executable's location on first use and
 * replaced as a whole by set_app_paths.
 */
#include "server/store/paths.h"

#include <algorithm>
#include <system_error>

#include "common_core/core/errors.h"
#include "server/store/store_messages.h"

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

std::filesystem::path checked_inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), error);
  std::filesystem::path target;
  if (!error) target = std::filesystem::weakly_canonical(std::filesystem::absolute(file), error);
  if (!error) {
    // Comparing whole path components, not characters, keeps a sibling out: against /app/data,
    // /app/data2/x stops at data2, and /app/data itself is refused because nothing is left after
    // the base.
    auto [in_base, in_target] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (in_base == base.end() && in_target != target.end() && !in_target->empty()) return file;
  }
  throw ValidationError(std::string(PATH_OUTSIDE_ROOT));
}

}  // namespace oske::store
