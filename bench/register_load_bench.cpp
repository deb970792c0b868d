// The register under load, through the real threaded server on 127.0.0.1: 64 connections reading register pages
// (every view, pages near the top and deeper down, some searches) back to back for OSKE_LOAD_SECONDS (60 unless
// set) while imports arrive at 20 a second on a schedule of their own, as scanners send them. Reports the view and
// import latencies (median, p99, worst) and the number of failed requests; it measures, it never fails.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/register_fixture.h"
#include "server/http/http_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// One HTTP/1.0 exchange over loopback; the status, or 0 when the exchange failed.
int round_trip(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  // A send that takes only part of the request counts as a failed exchange, and MSG_NOSIGNAL keeps
  // a connection closed by the server from killing the whole process with SIGPIPE.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string head;
    char buffer[65536];
    ssize_t n;
    // The reply's length is not parsed: reading goes on until the server closes the connection, so
    // the measured time covers the whole body and not just the first bytes.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      if (head.size() < 16) head.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 16)));
    }
    // Only an orderly close (n is 0) yields a status; a receive error leaves 0. In "HTTP/1.0 200
    // OK" the code starts at offset 9 and ends at 12, hence the minimum length, and atoi stops at
    // the space after it.
    if (n == 0 && head.size() >= 12) status = std::atoi(head.c_str() + 9);
  }
  ::close(fd);
  return status;
}

std::string get(std::uint16_t port, const std::string& target) {
  return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

std::string post(std::uint16_t port, const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Samples shared by the threads of one kind of request. The mutex covers add() only; at() sorts
// the vector in place without it, so it may be called only after those threads are joined.
struct Latencies {
  std::mutex mutex;
  std::vector<double> ms;
  std::atomic<int> failed = 0;
  void add(double value) {
    std::lock_guard<std::mutex> lock(mutex);
    ms.push_back(value);
  }
  // Takes the sorted sample at index q * size, capped at the last one: with 200 samples, 0.5 reads
  // index 100, and 1.0 gives 200, which the cap turns into 199, the slowest. No samples give 0.
  double at(double q) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  }
};

void BM_RegisterUnderLoad(benchmark::State& state) {
  oske::bench::register_fixture(static_cast<int>(state.range(0)));
  const char* seconds_text = std::getenv("OSKE_LOAD_SECONDS");
  // Text that is not a number becomes 0 seconds, which leaves the import loop without a single
  // pass.
  const auto duration = std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 60);
  oske::http::ServerOptions options;
  // Port 0 lets the system pick a free port, so the real number is asked of the server after
  // start().
  options.port = 0;
  options.access_log = false;
  oske::http::HttpServer server(oske::http::default_routes(), options);
  server.start();
  std::thread serving([&] { server.serve(); });
  const std::uint16_t port = server.port();
  static const char* TARGETS[] = {
      "/api/documents?limit=200",
      "/api/documents?view=incoming&limit=200",
      "/api/documents?view=review&limit=200",
      "/api/documents?view=approved&limit=200&offset=400",
      "/api/documents?view=archive&limit=200",
      "/api/documents?view=reviewed&limit=200",
      "/api/documents?limit=200&offset=2000",
      "/api/documents?q=Brīvības%20iela%2012&limit=200",
  };
  for (auto _ : state) {
    Latencies views, imports;
    const auto end = Clock::now() + duration;
    std::vector<std::thread> readers;
    for (std::size_t r = 0; r < 64; ++r) {
      readers.emplace_back([&, r] {
        // Each reader starts at its own place in the list and walks on from there, so the views
        // are mixed at any moment: reader 9 begins with target 1 of the 8. The deadline is checked
        // only between requests; one already begun is finished and counted.
        for (std::size_t i = r; Clock::now() < end; ++i) {
          const auto start = Clock::now();
          const int status = round_trip(port, get(port, TARGETS[i % std::size(TARGETS)]));
          views.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          // A failed request, including status 0 for a broken exchange, still leaves its time
          // among the latencies.
          if (status != 200) ++views.failed;
        }
      });
    }
    // Imports at fixed moments, each on its own thread, so that a slow one does not delay the next.
    std::vector<std::thread> importing;
    std::atomic<int> next = 0;
    // The next moment is counted from the previous one and not from the current time, so a late
    // wake-up does not shift the rest; 60 seconds give about 1,200 imports.
    for (auto at = Clock::now(); at < end; at += std::chrono::milliseconds(50)) {
      std::this_thread::sleep_until(at);
      const int i = next++;
      importing.emplace_back([&, i] {
        oske::Json w =
            oske::bench::fixture_worksheet(static_cast<int>(state.range(0)) + 5000 + i, "TN-W" + std::to_string(i % 9));
        const std::string body = oske::Json{{"payload", oske::bench::code_of(w)}}.dump();
        // The clock starts once the worksheet is built and encoded, so that work stays out of the
        // import latency.
        const auto start = Clock::now();
        const int status = round_trip(port, post(port, "/api/import", body));
        imports.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (status != 201) ++imports.failed;
      });
    }
    // Both groups must end before the samples are read, and before the locals they hold by
    // reference go out of scope.
    for (std::thread& t : importing) t.join();
    for (std::thread& t : readers) t.join();
    state.counters["views"] = static_cast<double>(views.ms.size());
    state.counters["view_p50_ms"] = views.at(0.5);
    state.counters["view_p99_ms"] = views.at(0.99);
    state.counters["view_max_ms"] = views.at(1.0);
    state.counters["imports"] = static_cast<double>(imports.ms.size());
    state.counters["import_p50_ms"] = imports.at(0.5);
    state.counters["import_p99_ms"] = imports.at(0.99);
    state.counters["import_max_ms"] = imports.at(1.0);
    state.counters["failed"] = views.failed + imports.failed;
  }
  server.stop();
  // A thread still joinable at its destruction would terminate the process, so serving is joined
  // after stop().
  serving.join();
  server.wait_idle(std::chrono::seconds(10));
}
// One iteration is already a full timed run. Real time is reported because this thread mostly
// sleeps and its CPU time would say little.
BENCHMARK(BM_RegisterUnderLoad)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
