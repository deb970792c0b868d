// Peak memory of one request body at the size limit (25 MiB) through the real handler on a database of its own:
// a restore payload (one long text, the largest legitimate body) and a list of small values (refused before it
// becomes a tree). The counter peak_MB_above_idle is the rise of the process's peak resident size over what it
// held before the request (the peak is reset through /proc/self/clear_refs before each one).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>

#include "common_core/core/json_text.h"
#include "server/backup/base64.h"
#include "server/http/handler.h"
#include "server/http/route_table.h"
#include "server/store/init_db.h"
#include "server/store/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_BODY = 26214400;

long kilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

struct Fixture {
  fs::path root;
  std::unique_ptr<oske::http::Handler> handler;
  std::string payload;
  std::string list;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "oske-body-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    oske::store::set_app_paths({root, root});
    oske::store::init_db();
    handler = std::make_unique<oske::http::Handler>(
        std::make_shared<const oske::http::RouteTable>(oske::http::default_routes()),
        oske::http::HandlerOptions{8766, {}});
    // Random bytes as the "database": every check up to SQLite's own is passed, as with a real backup.
    std::string database(18 << 20, '\0');
    std::mt19937_64 random(3);
    for (std::size_t i = 0; i + 8 <= database.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(&database[i], &word, 8);
    }
    oske::Json body = oske::Json::object();
    body["format"] = "OSKE-TROMBEL-BACKUP";
    body["version"] = 1;
    body["created_at"] = "2025-01-01T00:00:00";
    body["sha256"] = oske::backup::sha256_hex(database);
    body["database_b64"] = oske::backup::base64_encode(database);
    payload = oske::json_dumps(body);
    list = "[0";
    while (list.size() < MAX_BODY - 2) list += ",0";
    list += "]";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void post(benchmark::State& state, const std::string& body) {
  Fixture& f = fixture();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    oske::http::Request request;
    request.method = "POST";
    request.version = "HTTP/1.1";
    request.target = request.path = "/api/restore";
    request.headers.add("Host", "127.0.0.1:8766");
    request.headers.add("Content-Length", std::to_string(body.size()));
    std::ofstream("/proc/self/clear_refs") << "5";
    const long idle = kilobytes("VmRSS:");
    request.body = body;  // the body as the reader holds it
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.handler->handle(request));
    state.PauseTiming();
    peak = std::max(peak, static_cast<double>(kilobytes("VmHWM:") - idle) / 1024.0);
    state.ResumeTiming();
  }
  state.counters["peak_MB_above_idle"] = peak;
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1048576.0;
}

void BM_RestorePayloadBody(benchmark::State& state) { post(state, fixture().payload); }
void BM_SmallValuesBody(benchmark::State& state) { post(state, fixture().list); }

BENCHMARK(BM_RestorePayloadBody)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmallValuesBody)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
