// A backup payload and a restore of a 40 MB database, beside the floor of the same work done by the command-line
// tools on the same file in the same run: `sqlite3 .backup` plus `base64` for a payload, `base64 -d` plus
// `sqlite3 .restore` for a restore, and that with the checks a restore must make (digest, integrity and foreign
// keys, the safety backup).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "server/backup/payload.h"
#include "server/store/connection.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

namespace fs = std::filesystem;

// One data root with a 40 MB database for the whole run, removed at exit.
struct Fixture {
  fs::path root;
  fs::path scratch;
  oske::Json payload;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "oske-backup-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    scratch = root / "scratch";
    fs::create_directories(scratch);
    oske::store::set_app_paths({root, root});
    oske::store::init_db();
    oske::store::with_db([](oske::store::Db& db) {
      db.exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 19500) "
          "INSERT INTO catalog (code, name, unit, created_at, updated_at) "
          "SELECT 'K' || i, 'Darbs ' || i, hex(randomblob(900)), '', '' FROM n");
    });
    payload = oske::backup::create_backup_payload();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void clear_backups() const {
    std::error_code ec;
    fs::remove_all(oske::store::app_paths().backups(), ec);
  }
  void run(const std::string& command) const {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void set_size(benchmark::State& state) {
  state.counters["db_MB"] = static_cast<double>(fs::file_size(oske::store::app_paths().db())) / 1e6;
}

void BM_FloorBackupCli(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string db = oske::store::app_paths().db().string();
  const std::string copy = (f.scratch / "copy.db").string();
  const std::string text = (f.scratch / "copy.b64").string();
  for (auto _ : state) {
    fs::remove(copy);
    f.run("sqlite3 '" + db + "' \".backup '" + copy + "'\" && base64 -w0 '" + copy + "' > '" + text + "'");
  }
  set_size(state);
}

void BM_CreateBackupPayload(benchmark::State& state) {
  fixture();
  for (auto _ : state) benchmark::DoNotOptimize(oske::backup::create_backup_payload());
  set_size(state);
}

void BM_FloorRestoreCli(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string text = (f.scratch / "in.b64").string();
  std::ofstream(text) << f.payload.at("database_b64").get<std::string>();
  const std::string decoded = (f.scratch / "in.db").string();
  const std::string target = (f.scratch / "target.db").string();
  f.run("sqlite3 '" + target + "' 'CREATE TABLE t(x)'");
  for (auto _ : state) {
    f.run("base64 -d '" + text + "' > '" + decoded + "' && sqlite3 '" + target + "' \".restore '" + decoded + "'\"");
  }
  set_size(state);
}

// The floor with the checks a restore must make, each by its own tool: the digest, the integrity and foreign-key
// checks on the decoded file, and the safety backup of the live data (a copy and its Base64 file).
void BM_FloorRestoreWithChecksCli(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string text = (f.scratch / "in.b64").string();
  std::ofstream(text) << f.payload.at("database_b64").get<std::string>();
  const std::string decoded = (f.scratch / "in.db").string();
  const std::string target = (f.scratch / "target.db").string();
  const std::string safety = (f.scratch / "safety.db").string();
  f.run("sqlite3 '" + target + "' 'CREATE TABLE t(x)'");
  for (auto _ : state) {
    fs::remove(safety);
    f.run("base64 -d '" + text + "' > '" + decoded + "' && sha256sum '" + decoded + "' > /dev/null && sqlite3 '" +
          decoded + "' 'PRAGMA integrity_check; PRAGMA foreign_key_check;' > /dev/null && sqlite3 '" + target +
          "' \".backup '" + safety + "'\" && base64 -w0 '" + safety + "' > '" + safety + ".b64' && sqlite3 '" + target +
          "' \".restore '" + decoded + "'\"");
  }
  set_size(state);
}

void BM_RestoreBackupPayload(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(oske::backup::restore_backup_payload(f.payload));
    state.PauseTiming();
    f.clear_backups();  // each restore leaves its 55 MB safety backup
    state.ResumeTiming();
  }
  set_size(state);
}

BENCHMARK(BM_FloorBackupCli)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_CreateBackupPayload)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_FloorRestoreCli)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_FloorRestoreWithChecksCli)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_RestoreBackupPayload)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace
