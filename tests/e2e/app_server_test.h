#pragma once

// A test fixture with a server of its own for every test: the real app from a fresh copy, the JSON API, and the
// copy's database for reading what the server stored and writing rows no route makes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "server/store/connection.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {

class AppServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
  }
  void TearDown() override {
    if (server_ && server_->pid() > 0) {
      if (int status = server_->stop(); status != 0) ADD_FAILURE() << "server exit status " << status;
    }
  }

  ApiReply get(const std::string& target) { return api(server_->port(), "GET", target); }
  ApiReply post(const std::string& target, const Json& body = Json::object()) {
    return api(server_->port(), "POST", target, body);
  }
  ApiReply del(const std::string& target) { return api(server_->port(), "DELETE", target); }
  const std::filesystem::path& root() const { return server_->root(); }
  std::filesystem::path db_path() const { return root() / "data" / "oske-trombel.db"; }

  // A connection to the copy's database, as the server's own (same lock rules in this process).
  template <typename F>
  auto db(F&& fn) {
    return store::with_db(db_path(), std::forward<F>(fn));
  }
  void sql(const std::string& text) {
    db([&](store::Db& c) { c.exec(text); });
  }
  Json rows(const std::string& query) {
    return db([&](store::Db& c) {
      Json out = Json::array();
      for (const store::Row& row : c.query(query)) out.push_back(row.to_json());
      return out;
    });
  }

  std::unique_ptr<ServerProcess> server_;
};

}  // namespace oske::e2e
