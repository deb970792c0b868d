// Restores arriving while register pages are read and imports keep coming: every read sees one whole register
// (the old or the restored one, its page and counts from the same moment), no request fails, and every import
// answered after a restore stays in the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

std::string code_of(const std::string& id, int n) {
  Worksheet w;
  w.document_id = id;
  w.work_date = "2025-06-" + std::to_string(10 + n % 18);
  w.address = "Ūdens iela " + std::to_string(n) + ", Rīga";
  w.workers = Json::array({"Zane Krūmiņa " + std::to_string(n)});
  return w.code();
}

TEST(RestoreUnderLoad, ReadsSeeOneRegisterAndImportsAfterTheRestoreStay) {
  ServerProcess server;
  server.start();
  const std::uint16_t port = server.port();
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(api(port, "POST", "/api/import", Json{{"payload", code_of("TN-O1-2025-" + std::to_string(i), i)}}).status,
              201);
  }
  const Json backup = api(port, "GET", "/api/backup").body;  // 30 worksheets
  for (int i = 30; i < 60; ++i) {
    ASSERT_EQ(api(port, "POST", "/api/import", Json{{"payload", code_of("TN-O1-2025-" + std::to_string(i), i)}}).status,
              201);
  }

  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  auto fail = [&](std::string text) {
    std::lock_guard<std::mutex> lock(failures_mutex);
    failures.push_back(std::move(text));
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      const std::string target = r % 2 ? "/api/documents?limit=20" : "/api/documents?view=incoming&limit=20&offset=5";
      while (!done) {
        ApiReply reply = api(port, "GET", target);
        if (reply.status != 200) {
          fail(target + " answered " + std::to_string(reply.status) + ": " + reply.raw.body.substr(0, 200));
          continue;
        }
        // The page and the counts come from one moment of one register.
        const Json& counts = reply.body["counts"];
        const Json expected = r % 2 ? counts["all"] : counts["incoming"];
        if (reply.body["total"] != expected) fail("total " + reply.body["total"].dump() + ", counts " + counts.dump());
        if (counts["all"].get<int>() < 30) fail("a register smaller than either: " + counts.dump());
        ++reads;
      }
    });
  }
  // Imports keep arriving; the ones answered after the last restore's reply must stay.
  std::atomic<int> restores_done = 0;
  std::mutex kept_mutex;
  std::vector<std::string> kept;
  std::thread importer([&] {
    for (int i = 100; !done; ++i) {
      const int before = restores_done;
      const std::string id = "TN-O2-2025-" + std::to_string(i);
      ApiReply reply = api(port, "POST", "/api/import", Json{{"payload", code_of(id, i)}});
      if (reply.status != 201) fail("import " + id + " answered " + std::to_string(reply.status));
      std::lock_guard<std::mutex> lock(kept_mutex);
      if (before == 3) kept.push_back(id);  // sent after the last restore answered
    }
  });
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ApiReply restored = api(port, "POST", "/api/restore", backup);
    EXPECT_EQ(restored.status, 200) << restored.raw.body;
    ++restores_done;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  done = true;
  importer.join();
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_GT(reads.load(), 20);
  ApiReply all = api(port, "GET", "/api/documents");
  std::vector<std::string> ids;
  for (const Json& d : all.body["documents"]) ids.push_back(d["document_id"].get<std::string>());
  for (const std::string& id : kept) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id << " was lost";
  // The restored register: the backup's 30, none of the 30 imported after it, and the imports after the restore.
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const std::string& id) { return id.starts_with("TN-O1"); }), 30);
  // Imports under way while the last restore ran, or answered before the test saw its reply, may land on either
  // side of it; the ones sent after its reply are all there.
  EXPECT_GE(all.body["counts"]["all"].get<std::size_t>(), 30 + kept.size());
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace oske::e2e
