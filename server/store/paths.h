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

// `file` when it lies strictly inside `folder`, both resolved (symbolic links followed, the file itself need not
// exist); otherwise ValidationError "Faila ceļš ir ārpus lietotnes mapes." Every file the server writes passes
// through here before it is opened: names come from stored text, and a restored backup is outside input.
std::filesystem::path checked_inside(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace oske::store
