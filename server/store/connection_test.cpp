/*
 * Exercises the store's connection layer against real SQLite files, then two clock functions. The
 * ConnectionTest cases do their work in separate blocks that each commit or roll back, so what one
 * block leaves on disk is what the next one sees. The LiveConnectionTest cases point the global
 * paths at a test folder, so that their blocks borrow kept connections, and use promises to fix
 * the order of steps between a reader and a writer thread. The clock cases pin the time, which
 * makes their expected texts exact.
 */
#include "server/store/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>
#include <typeinfo>

#include "server/store/clock.h"
#include "server/store/errors.h"
#include "server/store/schema.h"
#include "server/store/store_test_support.h"

namespace oske::store {
namespace {

using testing::local_time;
using testing::PinnedClock;
using testing::StoreTest;

class ConnectionTest : public StoreTest {};

// The same row is selected in two column orders, so a read by position would pass for one
// statement and fail for the other.
TEST_F(ConnectionTest, RowReadsByNameWhateverThePosition) {
  with([](Db& db) {
    db.exec("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d TEXT)");
    db.run("INSERT INTO t (a, b, c, d) VALUES ('Ā', 7, 2.5, NULL)");
    for (const char* sql : {"SELECT a, b, c, d FROM t", "SELECT d, c, b, a FROM t"}) {
      Row row = *db.query_one(sql);
      EXPECT_EQ(row.text("a"), "Ā");
      // The column is named b; the capital checks that lookup ignores ASCII case.
      EXPECT_EQ(row.integer("B"), 7);
      EXPECT_EQ(row.real("c"), 2.5);
      EXPECT_EQ(row.real("b"), 7.0);
      EXPECT_EQ(row.text("b"), "7");
      EXPECT_TRUE(row.is_null("d"));
      EXPECT_EQ(row.opt_text("d"), std::nullopt);
      EXPECT_EQ(row.opt_integer("b"), 7);
      EXPECT_EQ(row.json("c"), Json(2.5));
      EXPECT_TRUE(row.json("d").is_null());
      EXPECT_THROW(row.text("d"), StoreError);
      EXPECT_THROW(row.integer("a"), StoreError);
      EXPECT_THROW(row.text("missing"), std::out_of_range);
    }
    // The keys must come out in select order, which here differs from both the table's order and
    // the alphabet.
    EXPECT_EQ(db.query_one("SELECT d, b, a, c FROM t")->to_json().dump(), R"({"d":null,"b":7,"a":"Ā","c":2.5})");
    EXPECT_FALSE(db.query_one("SELECT * FROM t WHERE b = ?", 8));
  });
}

// The walked rows are read with the same conversions and failures as built rows, value by value.
TEST_F(ConnectionTest, WalkedRowsReadAsBuiltRows) {
  with([](Db& db) {
    // A column declared without a type converts nothing on insert, so '12' stays text and 3.0
    // stays a double. A declared type could merge the kinds this test needs to keep apart.
    db.exec("CREATE TABLE t (v)");
    db.exec(
        "INSERT INTO t VALUES (NULL), (0), (-7), (2.5), (3.0), (-0.0), (1e20), ('Ā b'), (''), ('12'), "
        "(X'00ff41'), (X'')");
    Statement walk = db.prepare("SELECT rowid AS n, v AS Value FROM t ORDER BY rowid");
    const std::vector<Row> rows = db.query("SELECT rowid AS n, v AS Value FROM t ORDER BY rowid");
    const int v = walk.column("value");
    EXPECT_THROW(walk.column("missing"), std::out_of_range);
    std::size_t seen = 0;
    // Turns either outcome, a value or an exception, into one string, so that failures are
    // compared as well as results. For 2.5 read as an integer both sides must give "throws " and
    // the same exception type; for 3.0 both must give 3. The type name is compared, not the
    // message, which may differ between the two readers.
    auto same = [](auto read_row, auto read_cursor) {
      std::string row_result, cursor_result;
      try {
        row_result = json_dumps(Json(read_row()));
      } catch (const std::exception& e) {
        row_result = std::string("throws ") + typeid(e).name();
      }
      try {
        cursor_result = json_dumps(Json(read_cursor()));
      } catch (const std::exception& e) {
        cursor_result = std::string("throws ") + typeid(e).name();
      }
      EXPECT_EQ(cursor_result, row_result);
    };
    walk.each([&](const RowCursor& c) {
      // Both statements order by rowid, so the walk and the built rows advance together. A surplus
      // walked row makes at() throw; a missing one is caught by the count after the walk.
      const Row& r = rows.at(seen++);
      SCOPED_TRACE(r.integer("n"));
      EXPECT_EQ(c.is_null(v), r.is_null("value"));
      EXPECT_EQ(c.is_text(v), std::holds_alternative<std::string>(r.value("value")));
      EXPECT_TRUE(c.value(v) == r.value("value"));
      EXPECT_EQ(json_dumps(c.json(v)), json_dumps(r.json("value")));
      same([&] { return r.text("value"); }, [&] { return c.text(v); });
      same([&] { return r.integer("value"); }, [&] { return c.integer(v); });
      same([&] { return r.real("value"); }, [&] { return c.real(v); });
      // The fallback values here and in the next two lines do not occur in the table, so an empty
      // optional cannot pass for a stored value.
      same([&] { return r.opt_text("value").value_or("(none)"); }, [&] { return c.opt_text(v).value_or("(none)"); });
      same([&] { return r.opt_integer("value").value_or(-1); }, [&] { return c.opt_integer(v).value_or(-1); });
      same([&] { return r.opt_real("value").value_or(-1); }, [&] { return c.opt_real(v).value_or(-1); });
      // For numbers and NULL text_view gives an empty view instead of a conversion, so only text
      // and blobs can be compared with Row's text.
      if (c.is_text(v)) {
        EXPECT_EQ(std::string(c.text_view(v)), r.text("value"));
      }
    });
    EXPECT_EQ(seen, rows.size());

    // A failing visitor leaves the statement reset and reusable; so does a walk that is not finished.
    EXPECT_THROW(walk.each([](const RowCursor&) { throw std::runtime_error("stop"); }), std::runtime_error);
    db.run("INSERT INTO t VALUES (1)");
    std::size_t again = 0;
    walk.each([&](const RowCursor&) { ++again; });
    // The table began with 12 rows and gained one, so a walk that restarts properly counts 13. One
    // that resumed after the failed visit would count fewer.
    EXPECT_EQ(again, rows.size() + 1);
  });
}

// In-memory ordering must give what ORDER BY gives over any mix of stored kinds.
TEST_F(ConnectionTest, ValuesCompareInSqliteOrder) {
  with([](Db& db) {
    db.exec("CREATE TABLE t (v)");
    // Chosen for the awkward pairs. 9007199254740993 is 2^53 + 1, which a double cannot hold:
    // compared as doubles, the two large integers would tie and the stable sort would leave the
    // larger one first, as inserted. Likewise '10' sorts before '9' as text, and 'B' before 'a' by
    // bytes.
    db.exec(
        "INSERT INTO t VALUES ('b'), (NULL), (2), (1.5), ('B'), ('ā'), ('a'), (-3), (2.0), ('10'), ('9'), "
        "(9007199254740993), (9007199254740992), (''), (NULL), ('a ')");
    // Ties are broken by rowid here and by the stable sort below, so equal values such as 2 and
    // 2.0 keep their insertion order in both lists.
    std::vector<Row> expected = db.query("SELECT v FROM t ORDER BY v, rowid");
    std::vector<Row> sorted = db.query("SELECT v FROM t ORDER BY rowid");
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Row& a, const Row& b) { return compare_values(a.value("v"), b.value("v")) < 0; });
    Json want = Json::array(), got = Json::array();
    for (const Row& r : expected) want.push_back(r.json("v"));
    for (const Row& r : sorted) got.push_back(r.json("v"));
    EXPECT_EQ(got.dump(), want.dump());
  });
}

TEST_F(ConnectionTest, BindsEachKindOfValueAsItsValue) {
  with([](Db& db) {
    auto as_json = [&db](const auto& value) { return db.query_one("SELECT ? AS v", value)->json("v"); };
    EXPECT_EQ(as_json(42), Json(42));
    // Needs more than 32 bits, so a bind or read that narrowed to int would lose the value.
    EXPECT_EQ(as_json(std::int64_t{1} << 40), Json(std::int64_t{1} << 40));
    EXPECT_EQ(as_json(std::size_t{3}), Json(3));
    EXPECT_EQ(as_json(0.1), Json(0.1));
    // SQLite has no boolean kind: true comes back as the integer 1, and Json(false) below as 0.
    EXPECT_EQ(as_json(true), Json(1));
    EXPECT_EQ(as_json(std::string("Ķēniņš")), Json("Ķēniņš"));
    EXPECT_EQ(as_json(std::string_view("sv")), Json("sv"));
    EXPECT_EQ(as_json("literal"), Json("literal"));
    EXPECT_EQ(as_json(std::nullopt), Json(nullptr));
    EXPECT_EQ(as_json(std::optional<int>()), Json(nullptr));
    EXPECT_EQ(as_json(std::optional<std::string>("x")), Json("x"));
    EXPECT_EQ(as_json(Json(nullptr)), Json(nullptr));
    EXPECT_EQ(as_json(Json(false)), Json(0));
    EXPECT_EQ(as_json(Json(-5)), Json(-5));
    EXPECT_EQ(as_json(Json(61.68)), Json(61.68));
    EXPECT_EQ(as_json(Json("t")), Json("t"));
    EXPECT_THROW(as_json(Json::array({1})), StoreError);

    // A value is data, never SQL.
    db.exec("CREATE TABLE t (v TEXT)");
    const std::string hostile = "x'); DROP TABLE t; --";
    db.run("INSERT INTO t (v) VALUES (?)", hostile);
    EXPECT_EQ(db.query_one("SELECT v FROM t")->text("v"), hostile);

    // Too few values, too many values, and two statements in one text are each refused. The row
    // count afterwards shows that none of them changed the table.
    EXPECT_THROW(db.run("INSERT INTO t (v) VALUES (?)"), StoreError);
    EXPECT_THROW(db.run("INSERT INTO t (v) VALUES (?)", 1, 2), StoreError);
    EXPECT_THROW(db.run("DELETE FROM t; DELETE FROM t"), StoreError);
    EXPECT_EQ(db.query("SELECT v FROM t").size(), 1u);
  });
}

TEST_F(ConnectionTest, OnlyDataChangesOpenATransaction) {
  with([this](Db& db) {
    db.exec("CREATE TABLE t (v INTEGER)");
    db.query("SELECT * FROM t");
    // WITH may also introduce a write, so the leading keyword alone must not open a transaction.
    db.query("WITH x AS (SELECT 1) SELECT * FROM x");
    db.exec("PRAGMA foreign_keys=ON");
    EXPECT_FALSE(db.in_transaction());

    EXPECT_EQ(db.run("INSERT INTO t (v) VALUES (1), (2)"), 2);
    EXPECT_EQ(db.last_insert_rowid(), 2);
    EXPECT_TRUE(db.in_transaction());
    // An inner connection on the same thread sees only committed data.
    EXPECT_EQ(with([](Db& inner) { return inner.query("SELECT v FROM t").size(); }), 0u);
    db.commit();
    EXPECT_FALSE(db.in_transaction());

    db.exec("ALTER TABLE t ADD COLUMN w TEXT");
    EXPECT_FALSE(db.in_transaction());
    // Opens a fresh transaction, since the ALTER TABLE before it ran outside one. The rollback
    // therefore undoes the update alone: column w remains and reads NULL.
    EXPECT_EQ(db.run("UPDATE t SET w = 'a' WHERE v = ?", 1), 1);
    db.rollback();
    EXPECT_TRUE(db.query_one("SELECT w FROM t WHERE v = 1")->is_null("w"));

    db.begin_immediate();
    EXPECT_TRUE(db.in_transaction());
    EXPECT_THROW(db.begin_immediate(), StoreError);
    db.rollback();
  });
}

TEST_F(ConnectionTest, ConstraintFailuresCarrySqliteMessage) {
  with([](Db& db) { run_schema_script(db); });
  // The prefix 'a' in the first case differs from the 'A' inserted by the loop only in letter
  // case, and is still expected to collide.
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"INSERT INTO catalog_groups (name, prefix, created_at, updated_at) VALUES ('B', 'a', '', '')",
       "UNIQUE constraint failed: catalog_groups.prefix"},
      {"INSERT INTO catalog_groups (name, prefix, created_at, updated_at) VALUES (NULL, 'Z', '', '')",
       "NOT NULL constraint failed: catalog_groups.name"},
      {"INSERT INTO payroll_settings (id, office_percent) VALUES (2, '1')", "CHECK constraint failed: id=1"},
      {"INSERT INTO object_documents (object_id, document_id) VALUES (99, 98)", "FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      with([&c](Db& db) {
        // Every case inserts the same group again. That works only because the failed block before
        // it was rolled back; a surviving 'A' would make the later cases fail on the prefix
        // instead of on their own constraint.
        db.run("INSERT INTO catalog_groups (name, prefix, created_at, updated_at) VALUES ('A', 'A', '', '')");
        db.run(c.sql);
      });
      ADD_FAILURE() << "no failure";
    } catch (const ConstraintError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(with([](Db& db) { db.query("SELECT * FROM no_such_table"); }), StoreError);
}

TEST_F(ConnectionTest, FailedBlockRollsBackAndReleasesTheLock) {
  // Not derived from std::exception, so it arrives as Boom only if the block rethrows the failure
  // unchanged.
  struct Boom {};
  const std::filesystem::path nested = dir_.path() / "a" / "b" / "c.db";
  EXPECT_EQ(with_db(nested,
                    [](Db& db) {
                      db.exec("CREATE TABLE t (v INTEGER)");
                      db.run("INSERT INTO t (v) VALUES (1)");
                      return std::string("done");
                    }),
            "done");
  EXPECT_THROW(with_db(nested,
                       [](Db& db) {
                         // The sum tells the outcomes apart: 1 if both changes are undone, 3 if
                         // only the insert survived, 2 if both did.
                         db.run("INSERT INTO t (v) VALUES (2)");
                         db.run("DELETE FROM t WHERE v = 1");
                         throw Boom{};
                       }),
               Boom);
  // Another thread gets the lock at once and sees the state before the failed block.
  auto rows = std::async(std::launch::async, [&nested] {
                if (!DB_LOCK.try_lock()) return std::int64_t{-1};
                DB_LOCK.unlock();
                return with_db(nested, [](Db& db) { return db.query_one("SELECT SUM(v) AS s FROM t")->integer("s"); });
              }).get();
  EXPECT_EQ(rows, 1);
}

// The live database's connections: kept, in write-ahead mode, readers beside a writer.
class LiveConnectionTest : public StoreTest {
 protected:
  void SetUp() override {
    // The paths are process-wide, so the old ones are kept for TearDown. They must be replaced
    // before the first with_db, which takes its file from them.
    saved_ = app_paths();
    set_app_paths(AppPaths{dir_path(), dir_path()});
    with_db([](Db& db) { db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)"); });
  }
  void TearDown() override {
    // Done while the paths still name this test's database, so that no idle connection to its file
    // is carried into the next test.
    close_kept_connections();
    set_app_paths(saved_);
  }
  std::filesystem::path dir_path() const { return db_path().parent_path().parent_path(); }
  // Relies on the table holding exactly one row, as SetUp leaves it; the optional is not checked.
  static std::int64_t value(Db& db) { return db.query_one("SELECT v FROM t")->integer("v"); }
  AppPaths saved_;
};

TEST_F(LiveConnectionTest, KeptConnectionsRunWriteAheadWithFullSync) {
  const sqlite3* first = nullptr;
  with_db([&](Db& db) {
    first = db.handle();
    EXPECT_EQ(db.query_one("PRAGMA journal_mode")->text("journal_mode"), "wal");
    EXPECT_EQ(db.query_one("PRAGMA synchronous")->integer("synchronous"), 2);
  });
  // The next block gets the same connection back, its statements prepared; a nested block gets its own.
  with_db([&](Db& db) {
    EXPECT_EQ(db.handle(), first);
    // The outer block still has its connection on loan, so the pool must supply a different one.
    // Taking DB_LOCK a second time works because it is re-entrant.
    with_db([&](Db& inner) { EXPECT_NE(inner.handle(), first); });
  });
  // A file that is not the live database is opened for its block only and keeps the default journal.
  testing::TempDir other;
  with_db(other.path() / "x.db",
          [](Db& db) { EXPECT_EQ(db.query_one("PRAGMA journal_mode")->text("journal_mode"), "delete"); });
}

TEST_F(LiveConnectionTest, ReaderBesideAWriteSeesOneCommittedState) {
  std::promise<void> written;
  std::promise<void> release;
  std::thread writer([&] {
    with_db([&](Db& db) {
      db.run("UPDATE t SET v = 2");
      written.set_value();
      release.get_future().wait();  // the write lock and the open transaction are held meanwhile
    });
  });
  // Makes sure that the update has run and is still uncommitted before the read begins.
  written.get_future().wait();
  // The read neither waits for the writer nor sees its uncommitted change, and keeps its snapshot while the writer
  // commits underneath it.
  with_read_db([&](Db& db) {
    EXPECT_EQ(value(db), 1);
    // The writer is let go only from inside the read block, so a reader that waited for DB_LOCK
    // would hang here. Joining the thread guarantees that the commit is finished before the second
    // read, which must still give 1.
    release.set_value();
    writer.join();
    EXPECT_EQ(value(db), 1);
  });
  EXPECT_EQ(with_read_db([](Db& db) { return value(db); }), 2);
}

TEST_F(LiveConnectionTest, ReadBlocksRefuseChanges) {
  EXPECT_THROW(with_read_db([](Db& db) { db.run("UPDATE t SET v = 5"); }), StoreError);
  // The inner with_db is refused before it takes the lock or a connection, and the outer block
  // passes the std::logic_error on unchanged.
  EXPECT_THROW(with_read_db([](Db&) { with_db([](Db& db) { db.run("UPDATE t SET v = 5"); }); }), std::logic_error);
  EXPECT_EQ(with_read_db([](Db& db) { return value(db); }), 1);
  // The refused blocks gave their connections back clean: the next blocks work.
  with_db([](Db& db) { db.run("UPDATE t SET v = 3"); });
  EXPECT_EQ(with_read_db([](Db& db) { return value(db); }), 3);
}

TEST_F(LiveConnectionTest, ReplacementRenewsEveryKeptConnection) {
  // A reader that holds its connection across the replacement gets it closed when it returns it.
  std::promise<void> reading;
  std::promise<void> replaced;
  std::thread reader([&] {
    with_read_db([&](Db& db) {
      // cache_size set this way belongs to the connection and is not stored in the file, so a
      // later block that reads 123 would have been given this same connection.
      db.exec("PRAGMA cache_size=123");  // marks this connection
      EXPECT_EQ(value(db), 1);
      reading.set_value();
      replaced.get_future().wait();
      EXPECT_EQ(value(db), 1);  // its snapshot is the old database
    });
  });
  reading.get_future().wait();
  {
    LiveDatabaseReplacement replacement;
    // Runs while the replacement holds DB_LOCK, which this thread may take again. The reader is
    // not held up, as read blocks do not use that lock.
    with_db([](Db& db) { db.run("UPDATE t SET v = 9"); });
  }
  // Signalled only after the replacement has ended, so the reader's connection is on loan at that
  // moment and has to be closed on its return rather than as an idle one.
  replaced.set_value();
  reader.join();
  for (int i = 0; i < 3; ++i) {
    with_read_db([&](Db& db) {
      EXPECT_EQ(value(db), 9);
      EXPECT_NE(db.query_one("PRAGMA cache_size")->integer("cache_size"), 123);
    });
  }
}

TEST(ClockTest, NowIsLocalTimeToWholeSeconds) {
  // The extra 900 ms must be cut off, not rounded: rounding would give 14:03:23.
  PinnedClock pinned(local_time(2025, 5, 6, 14, 3, 22) + std::chrono::milliseconds(900));
  EXPECT_EQ(now(), "2025-05-06T14:03:22");
}

// Covers both ends of the year and the leap-year rule: 2024 has a 29 February, while 2100 has
// none, being a century not divisible by 400.
TEST(ClockTest, DefaultAccountingPeriodIsTheCurrentMonth) {
  struct Case {
    int year, month, day;
    const char* first;
    const char* last;
  } cases[] = {
      {2025, 12, 15, "2025-12-01", "2025-12-31"}, {2024, 2, 10, "2024-02-01", "2024-02-29"},
      {2025, 2, 28, "2025-02-01", "2025-02-28"},  {2100, 2, 1, "2100-02-01", "2100-02-28"},
      {2025, 4, 30, "2025-04-01", "2025-04-30"},  {2026, 1, 1, "2026-01-01", "2026-01-31"},
  };
  for (const Case& c : cases) {
    // One second past local midnight is where a mix-up with UTC shows: in a zone ahead of UTC, 1
    // January 2026 is still 31 December there, and the period would come out as December.
    PinnedClock pinned(local_time(c.year, c.month, c.day, 0, 0, 1));
    EXPECT_EQ(default_accounting_period(), std::make_pair(std::string(c.first), std::string(c.last)));
  }
}

}  // namespace
}  // namespace oske::store
