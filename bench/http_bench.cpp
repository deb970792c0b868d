// Request handling cost: parsing a head, dispatching a JSON reply in process, and a whole round trip over
// loopback through the threaded server (connect, thread start, reply, close).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "server/http/http_server.h"
#include "server/http/request_reader.h"

namespace {

// Times a health request at three depths: bytes to Request, Request to reply inside a Handler, and
// a full exchange over a socket. The first two share HEALTH and open no socket. The third runs an
// HttpServer on its own thread while the benchmark thread plays the client, one new connection per
// iteration.
const std::string HEALTH = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nAccept: */*\r\n\r\n";

void BM_ReadRequestHead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(oske::http::read_request_bytes(HEALTH));
}
BENCHMARK(BM_ReadRequestHead);

void BM_HandleHealth(benchmark::State& state) {
  oske::http::Handler handler(std::make_shared<const oske::http::RouteTable>(oske::http::default_routes()),
                              oske::http::HandlerOptions{8766, {}});
  // Parsed once before the loop, so only handle() is timed.
  oske::http::Request request = oske::http::read_request_bytes(HEALTH).request;
  for (auto _ : state) benchmark::DoNotOptimize(handler.handle(request));
}
BENCHMARK(BM_HandleHealth);

void BM_HealthRoundTrip(benchmark::State& state) {
  oske::http::ServerOptions options;
  // Port 0 lets the system pick a free port, so server.port() is read after start() for both the
  // Host header and the address.
  options.port = 0;
  options.access_log = false;
  oske::http::HttpServer server(oske::http::default_routes(), options);
  server.start();
  std::thread serving([&] { server.serve(); });
  const std::string request =
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char buffer[4096];
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // Leaves the loop instead of returning, so the shutdown below still runs; destroying a
      // joinable std::thread would terminate the program.
      state.SkipWithError("connect failed");
      ::close(fd);
      break;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Drains the reply until recv gives 0 or an error, so an iteration also covers the wait for
    // the server to close.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }
  server.stop();
  serving.join();
  server.wait_idle(std::chrono::seconds(5));
}
// Wall time, because much of the work happens on server threads that this thread's CPU time would
// miss.
BENCHMARK(BM_HealthRoundTrip)->UseRealTime();

}  // namespace
