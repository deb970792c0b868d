#include "server/register/register_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "server/register/register.h"
#include "server/store/store_test_support.h"

namespace oske::registry {
namespace {

// A small register with every case the filters tell apart: each stored state, archived and not, office copies that
// move the date and the address, ties in the received time, object links, workers and codes with Latvian letters
// and with "%" and "_", open questions and one whose other side is closed.
class RegisterIndexTest : public store::testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    static const char* STATES[][2] = {
        {"INCOMING", "Importēts"},           {"INCOMING", "Aktuālā revīzija"},
        {"REVIEW_REQUIRED", "Jāpārbauda"},   {"READY_FOR_APPROVAL", "Pārskatīts"},
        {"APPROVED", "Apstiprināts"},        {"APPROVED", "Arhīvs"},
        {"REJECTED_DUPLICATE", "Dublikāts"}, {"SUPERSEDED_REVISION", "Iepriekšējā revīzija"}};
    static const char* STREETS[] = {"Ķēniņu iela", "Ērika iela", "STRASSE 5", "Skolas iela 100%", "O'Konora 2_a"};
    static const char* WORKERS[] = {"Ērika Ķēniņa", "Jānis Bērziņš", "Anna Liepa"};
    static const char* CODES[] = {"MN_1", "MN1", "ŪD-2", "SK%3"};
    with([&](store::Db& db) {
      db.exec(
          "INSERT INTO objects (object_code, name, address, created_at) VALUES ('OBJ-7', 'Ģertrūdes nams', 'x', "
          "'t'), ('obj-8', 'Vecais nams', 'y', 't')");
      for (const char* w : WORKERS) {
        db.run("INSERT INTO employees (full_name, normalized_name) VALUES (?, ?)", w, w);
      }
      for (int i = 0; i < 40; ++i) {
        const auto& state = STATES[i % 8];
        // Every third pair shares its received time, so the id decides their order.
        const std::string received = "2025-03-" + std::to_string(10 + i / 3 % 15) + "T08:00:00";
        const std::string date = "2025-0" + std::to_string(1 + i % 5) + "-1" + std::to_string(i % 10);
        db.run(
            "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, "
            "transport_coefficient, transport_price, mechanism_rate, vat_rate, service_base, expense_total, "
            "mechanism_amount, work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, "
            "source_payload, status, lifecycle_state) VALUES (?, 1, ?, ?, 1, 1, 0, 0, 21, 10, 0, 0, 0, 0, 10, 2.1, "
            "12.1, ?, 'TN1:x', ?, ?)",
            "TN-A" + std::to_string(i % 3) + "-2025-" + std::to_string(i), date, STREETS[i % 5], received, state[1],
            state[0]);
        const std::int64_t id = db.last_insert_rowid();
        ids_.push_back(id);
        db.run("INSERT INTO document_employees (document_id, employee_id) VALUES (?, ?)", id, 1 + i % 3);
        if (i % 4 == 0)
          db.run("INSERT INTO document_employees (document_id, employee_id) VALUES (?, ?)", id, 1 + (i + 1) % 3);
        db.run(
            "INSERT INTO work_items (document_id, position, service_code, quantity, unit_price, line_total) VALUES "
            "(?, 1, ?, 1, 10, 10)",
            id, CODES[i % 4]);
        if (i % 6 == 1) {
          db.run(
              "INSERT INTO document_office_state (document_id, data_json, work_date, address, total, updated_at) "
              "VALUES (?, '{}', ?, ?, 1, 't')",
              id, "2025-0" + std::to_string(1 + (i + 2) % 5) + "-05", i % 12 == 1 ? "Labotā iela" : "Ķēniņu iela 9");
        }
        if (i % 5 == 2) {
          db.run("INSERT INTO object_documents (object_id, document_id) VALUES (?, ?)", 1 + i % 2, id);
        }
      }
      // Open questions: between two open worksheets, one whose other side is closed (so not open), and one
      // settled.
      for (auto [a, b, decision] :
           {std::tuple{0, 3, "pending"}, std::tuple{9, 14, "pending"}, std::tuple{16, 22, "pending"},
            std::tuple{4, 12, "same_work"}, std::tuple{20, 6, "pending"}}) {
        db.run(
            "INSERT INTO document_matches (document_a, document_b, score, reasons_json, decision, created_at) "
            "VALUES (?, ?, 80, '[]', ?, 't')",
            ids_[static_cast<std::size_t>(a)], ids_[static_cast<std::size_t>(b)], decision);
      }
    });
  }
  void TearDown() override {
    use_register_index(true);
    AppTest::TearDown();
  }

  struct Listing {
    std::vector<std::int64_t> ids;
    std::int64_t total;
    Json counts;
    bool operator==(const Listing&) const = default;
  };

  // The page and counts as the register route reads them, through the database alone or through the index of
  // exactly the state the read sees.
  static Listing read(const ListFilter& filter, bool indexed, bool build = true) {
    use_register_index(indexed);
    return store::with_read_db([&](store::Db& db) {
      if (indexed && build) {
        EXPECT_NE(register_index(db, true), nullptr);
      }
      Listing out;
      const ListPage page = list_documents_page(db, filter, *list_paging(filter));
      for (const Json& d : page.documents) out.ids.push_back(d["id"].get<std::int64_t>());
      out.total = page.total;
      out.counts = list_document_counts(db, filter.date_from, filter.date_to);
      return out;
    });
  }

  std::vector<std::int64_t> ids_;
};

TEST_F(RegisterIndexTest, EveryFilterListsAndCountsWhatTheDatabaseGives) {
  std::vector<ListFilter> filters;
  for (const char* view : {"all", "incoming", "review", "reviewed", "approved", "archive"}) {
    for (const char* object : {"", "none", "1", "2", "99"}) {
      for (auto [from, to] : {std::pair{"", ""}, std::pair{"2025-02-01", ""}, std::pair{"", "2025-03-12"},
                              std::pair{"2025-02-15", "2025-04-10"}}) {
        ListFilter f;
        f.view = view;
        if (*object) f.object_filter = object;
        if (*from) f.date_from = from;
        if (*to) f.date_to = to;
        f.limit = "7";
        f.offset = "2";
        filters.push_back(f);
      }
    }
  }
  // Searches: Latvian letters in either case, a worker, a code with the pattern characters, an object's name and
  // code, an office copy's address (and not the address it replaced), full folding ("ss" for "ß" would need the
  // other direction; "strasse" is the stored text), and texts found nowhere.
  for (const char* q : {"ķēniņu", "ĒRIKA", "bērziņš", "mn_", "%", "_", "sk%3", "ģertrūdes", "OBJ-", "labotā", "strasse",
                        "tn-a1-2025-1", "nekas", "ū"}) {
    for (const char* view : {"all", "incoming", "archive", "review"}) {
      ListFilter f;
      f.query = q;
      f.view = view;
      f.limit = "100";
      filters.push_back(f);
      f.date_from = "2025-02-01";
      f.object_filter = "none";
      filters.push_back(f);
    }
  }
  for (const ListFilter& f : filters) {
    const Listing by_database = read(f, false);
    const Listing by_index = read(f, true);
    EXPECT_EQ(by_index, by_database) << f.query << " view " << *f.view << " object " << f.object_filter.value_or("-")
                                     << " from " << f.date_from.value_or("-") << " to " << f.date_to.value_or("-");
  }
  ListFilter found;
  found.query = "ĶĒNIŅU";
  found.limit = "100";
  EXPECT_GT(read(found, true).total, 0);
}

TEST_F(RegisterIndexTest, TheWholeListWrittenAsTextIsTheListsJson) {
  // More rows than one batch of the writer, so that its batches and its reservation are crossed.
  with([&](store::Db& db) {
    db.exec(
        "WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n WHERE value < 2100) INSERT INTO "
        "documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
        "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
        "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, "
        "lifecycle_state) SELECT 'TN-B-' || value, 1, '2025-06-01', 'Iela \"' || value || '\"', 1.5, 1, 0.1, 0, "
        "21, 10.25, 0, 0, 0, 0, 10.25, 2.15, 12.4, '2025-06-02T08:00:00', 'TN1:x', 'Importēts', 'INCOMING' FROM n");
  });
  for (const char* q : {"", "iela", "ērika", "nekas"}) {
    for (bool indexed : {false, true}) {
      use_register_index(indexed);
      ListFilter f;
      f.query = q;
      store::with_read_db([&](store::Db& db) {
        std::string text = "x";
        append_documents_json(db, f, text);
        EXPECT_EQ(text, "x" + json_dumps(list_documents(db, f))) << q;
      });
    }
  }
}

// While imports keep arriving, a search takes what the index of an earlier state found and reads the rest from the
// database: worksheets stored since and every state, view and filter are today's.
TEST_F(RegisterIndexTest, ASearchBetweenImportsFindsTheNewWorksheetsAndTodaysStates) {
  ListFilter any;
  any.limit = "100";
  read(any, true);  // the index of this state is held
  with([&](store::Db& db) {
    db.run(
        "INSERT INTO documents (document_id, revision, work_date, address, work_coefficient, transport_coefficient, "
        "transport_price, mechanism_rate, vat_rate, service_base, expense_total, mechanism_amount, "
        "work_coefficient_amount, transport_amount, subtotal, vat_amount, total, received_at, source_payload, status, "
        "lifecycle_state) VALUES ('TN-N-2025-1', 1, '2025-02-20', 'Ķēniņu iela 77', 1, 1, 0, 0, 21, 10, 0, 0, 0, 0, "
        "10, 2.1, 12.1, '2025-04-01T08:00:00', 'TN1:x', 'Importēts', 'INCOMING')");
    db.run("UPDATE documents SET lifecycle_state = 'APPROVED', status = 'Apstiprināts' WHERE id = ?", ids_[8]);
    db.run("DELETE FROM documents WHERE id = ?", ids_[10]);
  });
  for (const char* view : {"all", "incoming", "approved"}) {
    for (const char* q : {"ķēniņu", "77", "ērika", "mn"}) {
      ListFilter f;
      f.query = q;
      f.view = view;
      f.limit = "100";
      store::with_read_db([&](store::Db& db) { EXPECT_NE(earlier_register_index(db), nullptr); });
      EXPECT_EQ(read(f, true, false), read(f, false)) << q << " " << view;
    }
  }
}

TEST_F(RegisterIndexTest, AWriteBySelfOrByAnotherProgramIsSeenByTheNextRead) {
  ListFilter search;
  search.query = "jaunā iela";
  search.limit = "10";
  EXPECT_EQ(read(search, true).total, 0);
  // Through the application's own connections.
  with([&](store::Db& db) { db.run("UPDATE documents SET address = 'Jaunā iela 1' WHERE id = ?", ids_[0]); });
  EXPECT_EQ(read(search, true).ids, std::vector<std::int64_t>{ids_[0]});
  // Through a connection of another program, which the application is never told of.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store::app_paths().db().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "UPDATE documents SET address = 'Jaunā iela 2' WHERE document_id = 'TN-A2-2025-5'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(read(search, true).total, 2);
  ListFilter view;
  view.view = "incoming";
  view.limit = "100";
  const Listing before = read(view, true);
  with([&](store::Db& db) { db.run("UPDATE documents SET lifecycle_state = 'APPROVED' WHERE id = ?", ids_[8]); });
  const Listing after = read(view, true);
  EXPECT_EQ(after.total, before.total - 1);
  EXPECT_EQ(after.counts["approved"], before.counts["approved"].get<std::int64_t>() + 1);
}

}  // namespace
}  // namespace oske::registry
