// What a local client can do to the server's handles and memory, against the real server: thousands of idle
// connections under a desktop's descriptor limit, and many of the largest bodies at once. It keeps answering.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common_core/core/json_text.h"
#include "tests/e2e/backup_support.h"
#include "tests/e2e/http_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

constexpr std::size_t MAX_BODY = 26214400;

// A connection that sends nothing; -1 when it could not be made.
int idle_connection(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(ConnectionLimits, ThousandsOfIdleConnectionsUnderADesktopLimitLeaveHealthAnswering) {
  constexpr int IDLE = 3000;
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < IDLE + 200) GTEST_SKIP() << "this process may not hold " << IDLE << " connections";
  own.rlim_cur = own.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &own);

  ServerProcess server;
  server.limit_descriptors(1024);  // soft and hard: the server cannot raise it
  server.start();
  std::vector<int> idle;
  for (int i = 0; i < IDLE; ++i) {
    int fd = idle_connection(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  int answered = 0;
  for (int round = 0; round < 20; ++round) {
    try {
      RawReply r = send_raw(server.port(), make_request("GET", "/api/health", server.port()), std::chrono::seconds(5));
      EXPECT_EQ(r.status, 200) << r.raw.substr(0, 200);
      answered += r.status == 200;
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << "round " << round << ": " << e.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(answered, 20);
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(server.stop(), 0);
}

// Eight bodies at the size limit at once, half a restore payload (one long text) and half a list of small values
// (which would be a huge tree): each gets its own answer, and the health route answers while they are read.
TEST(ConnectionLimits, EightLargestBodiesAtOnceEachGetTheirAnswer) {
  ServerProcess server;
  server.start();
  const std::uint16_t port = server.port();
  std::string database(18 << 20, '\0');
  std::mt19937_64 random(5);
  for (std::size_t i = 0; i + 8 <= database.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(&database[i], &word, 8);
  }
  const std::string payload = json_dumps(payload_of(database));
  std::string list = "[0";
  while (list.size() < MAX_BODY - 2) list += ",0";
  list += "]";
  ASSERT_LE(payload.size(), MAX_BODY);
  ASSERT_LE(list.size(), MAX_BODY);

  std::vector<RawReply> replies(8);
  std::vector<std::thread> senders;
  for (std::size_t i = 0; i < 8; ++i) {
    senders.emplace_back([&, i] {
      replies[i] = send_raw(port, make_request("POST", "/api/restore", port, i % 2 == 0 ? payload : list),
                            std::chrono::seconds(120));
    });
  }
  RawReply health = send_raw(port, make_request("GET", "/api/health", port), std::chrono::seconds(30));
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(health.status, 200);
  for (std::size_t i = 0; i < 8; ++i) {
    if (i % 2 == 0) {
      // Bytes that are no database: SQLite's own refusal, after every check before it has passed.
      EXPECT_EQ(replies[i].status, 500) << replies[i].body.substr(0, 200);
      EXPECT_EQ(replies[i].body, R"({"error":"file is not a database"})");
    } else {
      EXPECT_EQ(replies[i].status, 400) << replies[i].body.substr(0, 200);
      EXPECT_EQ(replies[i].body, R"({"error":"Pieprasījums ir pārāk liels."})");
    }
  }
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace oske::e2e
