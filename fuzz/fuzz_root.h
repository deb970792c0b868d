#pragma once

// A fresh installation for a fuzz target: both roots in a new temporary folder and the schema set up, so the real
// operations run on a database of their own and nothing outside that folder is touched. The folder goes at exit.

#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/app/upgrades.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace oske::fuzz {

inline std::filesystem::path fresh_installation() {
  std::string pattern = (std::filesystem::temp_directory_path() / "oske-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  static std::filesystem::path root;
  root = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  store::set_app_paths(store::AppPaths{root, root});
  app::add_upgrade_steps();
  store::init_db();
  return root;
}

}  // namespace oske::fuzz
