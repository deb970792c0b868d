#pragma once

#include <filesystem>

namespace oske::store {

// The two run-time roots. Standalone both are the executable's folder; on the desktop the data root moves to
// the per-user folder. Fixed once at start-up, before any request or connection; read-only afterwards.
struct AppPaths {
  std::filesystem::path root;       // index.html, static/, shared/, brand/, generated PDFs
  std::filesystem::path data_root;  // data/oske-trombel.db, backups/
  std::filesystem::path static_dir() const { return root / "static"; }
  std::filesystem::path db() const { return data_root / "data" / "oske-trombel.db"; }
  std::filesystem::path backups() const { return data_root / "backups"; }
};

const AppPaths& app_paths();
void set_app_paths(AppPaths paths);

}  // namespace oske::store
