// The register through HTTP: views and their counts, the object, date and text filters, and the refusals.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "server/register/register_messages.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

// One register for the suite, filled once; the tests only read it.
class Register : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
    // Imports one worksheet through the real route and returns its numeric row id. A failed import
    // throws, because the tests below depend on all five worksheets being there.
    auto add = [](const std::string& id, const std::string& date, const std::string& address, Json workers,
                  const std::string& code) {
      Worksheet w;
      w.document_id = id;
      w.work_date = date;
      w.address = address;
      w.workers = std::move(workers);
      w.items = {Json{{"code", code}, {"quantity", 1}, {"unit_price", 10}, {"mechanism", false}}};
      ApiReply r = api(server_->port(), "POST", "/api/import", Json{{"payload", w.code()}});
      if (r.status != 201) throw std::runtime_error(r.raw.body);
      return r.body["document"]["id"].get<std::int64_t>();
    };
    // Worksheet n ends up in ids_[n - 1]. The addresses and codes carry the characters the search
    // tests look for: a percent sign here, then a quote, an underscore and a backslash. Changing
    // one of them changes the expected results.
    ids_.push_back(add("TN-A1-2025-1", "2025-01-05", "Skolas iela 100%", {"Ilze Bērza"}, "MN1"));  // incoming
    ids_.push_back(
        add("TN-A1-2025-2", "2025-02-10", "O'Konora iela 2_a", {"Oskars Kalns"}, "MN_2"));           // object, approved
    ids_.push_back(add("TN-A1-2025-3", "2025-03-15", "Back\\slash iela 3", {"Ilze Bērza"}, "MN3"));  // archived object
    ids_.push_back(add("TN-A1-2025-4", "2024-12-31", "Tālā iela 4", {"Aiga Priede"}, "MN4"));        // office copy
    ids_.push_back(add("TN-A1-2025-5", "2025-04-01", "Jūras iela 5", {"Dace Ozola"}, "MN5"));        // edited, no match
    // The new database gives these two objects the ids 1 and 2, which the link below and the
    // object_id=1 filter use as fixed numbers.
    exec(
        "INSERT INTO objects (object_code, name, address, created_at) VALUES ('OBJ-7', 'Skolas nams', 'x', 't'), "
        "('OBJ-8', 'Vecais nams', 'y', 't')");
    // Archives the object of worksheet 3.
    exec("UPDATE objects SET status = 'Arhīvs' WHERE object_code = 'OBJ-8'");
    exec("INSERT INTO object_documents (object_id, document_id, billing_type) VALUES (1, " + std::to_string(ids_[1]) +
         ", 'INDIVIDUAL'), (2, " + std::to_string(ids_[2]) + ", 'HOUSE')");
    exec("UPDATE documents SET lifecycle_state = 'APPROVED', status = 'Apstiprināts' WHERE id = " +
         std::to_string(ids_[1]));
    exec("UPDATE documents SET lifecycle_state = 'APPROVED', status = 'Arhīvs' WHERE id = " + std::to_string(ids_[2]));
    // Worksheet 4 moves from 2024-12-31 to 2025-01-20 through its copy. The state is left to the
    // column's default, which the tests read as Labots, and the worksheet's own state is not
    // touched, so it stays among the incoming ones. No log entry is written either.
    exec("INSERT INTO document_office_state (document_id, data_json, work_date, address, total, updated_at) VALUES (" +
         std::to_string(ids_[3]) +
         ", '{\"workers\": [\"Aiga Priede\", \"Jauns Cilvēks\"]}', '2025-01-20', 'Labotā iela 4', 99.5, 't')");
    // Stored as waiting for review but with no duplicate question open, so the views must show
    // worksheet 5 as reviewed.
    exec("UPDATE documents SET lifecycle_state = 'REVIEW_REQUIRED', status = 'Jāpārbauda' WHERE id = " +
         std::to_string(ids_[4]));
  }
  static void TearDownTestSuite() {
    server_->stop();
    server_.reset();
  }
  static void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open((server_->root() / "data" / "oske-trombel.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is copied before it is freed, and the connection is closed before the throw,
      // since nothing else would close it.
      std::string message = error ? error : "?";
      sqlite3_free(error);
      sqlite3_close(db);
      throw std::runtime_error(message);
    }
    sqlite3_close(db);
  }
  // `query` includes its leading question mark; left empty, it asks for the plain list.
  static ApiReply list(const std::string& query = "") { return api(server_->port(), "GET", "/api/documents" + query); }
  // The worksheet IDs of a list, in list order.
  static std::vector<std::string> ids(const std::string& query) {
    ApiReply r = list(query);
    EXPECT_EQ(r.status, 200) << query << " " << r.raw.body;
    std::vector<std::string> out;
    // Cuts off the 11 characters of "TN-A1-2025-", so TN-A1-2025-4 becomes "4" and the expected
    // lists stay short.
    for (const Json& d : r.body["documents"]) out.push_back(d["document_id"].get<std::string>().substr(11));
    return out;
  }

  static inline std::unique_ptr<ServerProcess> server_;
  static inline std::vector<std::int64_t> ids_;
};

using Ids = std::vector<std::string>;

TEST_F(Register, ViewsUseTheEffectiveStateAndCountsHonourOnlyTheDates) {
  EXPECT_EQ(ids(""), (Ids{"5", "4", "3", "2", "1"}));  // newest import first
  EXPECT_EQ(ids("?view=incoming"), (Ids{"4", "1"}));
  // The view name is accepted with blanks around it and in any mix of capitals.
  EXPECT_EQ(ids("?view=%20Approved%20"), (Ids{"2"}));
  EXPECT_EQ(ids("?view=archive"), (Ids{"3"}));
  EXPECT_EQ(ids("?view=reviewed"), (Ids{"5"}));
  // Worksheet 5 is stored as REVIEW_REQUIRED, but the view goes by the effective state, so nothing
  // is left here.
  EXPECT_EQ(ids("?view=review"), (Ids{}));
  // Neither the view nor a search without hits may lower the counts, so this reply must still
  // count all five worksheets.
  ApiReply all = list("?view=%20Approved%20&q=nothing");
  // The view comes back exactly as it was sent, blanks included, although it was matched without
  // them.
  EXPECT_EQ(all.body["view"], " Approved ");
  EXPECT_EQ(all.body["object_id"], nullptr);
  EXPECT_EQ(all.body["counts"],
            (Json{{"incoming", 2}, {"review", 0}, {"reviewed", 1}, {"approved", 1}, {"archive", 1}, {"all", 5}}));
  EXPECT_EQ(list("?from=1900-01-01&to=2999-12-31").body["counts"], all.body["counts"]);
  // Worksheet 1 (5 January), worksheet 2 (10 February) and worksheet 4 (20 January by its office
  // copy) fall in the range. Two are incoming and one is approved, which makes three in all.
  EXPECT_EQ(list("?from=2025-01-01&to=2025-02-28").body["counts"],
            (Json{{"incoming", 2}, {"review", 0}, {"reviewed", 0}, {"approved", 1}, {"archive", 0}, {"all", 3}}));

  Json item = list("?view=reviewed").body["documents"][0];
  EXPECT_EQ(item["status"], "Pārskatīts");
  EXPECT_EQ(item["lifecycle_state"], "READY_FOR_APPROVAL");
  EXPECT_FALSE(item.contains("pending_match"));
  Json archived = list("?view=archive").body["documents"][0];
  EXPECT_EQ(archived["status"], "Arhīvs");
  EXPECT_EQ(archived["object_code"], "OBJ-8");
  EXPECT_EQ(archived["billing_type"], "HOUSE");
}

TEST_F(Register, ListItemsCarryEffectiveValuesObjectAndWorkers) {
  // Only the office copy's address contains this text, so the hit already shows that the search
  // reads the copy.
  Json office = list("?q=Labot").body["documents"];
  ASSERT_EQ(office.size(), 1u);
  EXPECT_EQ(office[0]["effective_work_date"], "2025-01-20");
  EXPECT_EQ(office[0]["effective_address"], "Labotā iela 4");
  EXPECT_EQ(office[0]["effective_total"], 99.5);
  EXPECT_EQ(office[0]["work_date"], "2024-12-31");
  EXPECT_EQ(office[0]["office_state"], "Labots");
  EXPECT_EQ(office[0]["workers"], "Aiga Priede,Jauns Cilvēks");
  // The key order is part of what is checked: the keys are collected as they come in the reply and
  // compared as a list.
  Json keys = Json::array();
  for (const auto& [key, value] : office[0].items()) keys.push_back(key);
  // clang-format off
  EXPECT_EQ(keys, (Json{"id", "document_id", "revision", "work_date", "address", "work_coefficient",
                        "transport_coefficient", "transport_price", "mechanism_rate", "vat_rate", "service_base",
                        "expense_total", "mechanism_amount", "work_coefficient_amount", "transport_amount",
                        "subtotal", "vat_amount", "total", "received_at", "source_payload", "status",
                        "lifecycle_state", "duplicate_of_document_id", "effective_work_date", "effective_address",
                        "effective_total", "office_state", "workers", "object_id", "object_code", "object_name",
                        "billing_type"}));
  // clang-format on
  Json detail = api(server_->port(), "GET", "/api/documents/" + std::to_string(ids_[1])).body["document"];
  // The detail nests the object's values, where the list item carries them as flat object_ keys.
  EXPECT_EQ(detail["object"]["object_code"], "OBJ-7");
  EXPECT_EQ(detail["object"]["billing_type"], "INDIVIDUAL");
  EXPECT_EQ(detail["object"]["billing_recipient"], "");
  EXPECT_EQ(detail["status"], "Apstiprināts");
  Json edited = api(server_->port(), "GET", "/api/documents/" + std::to_string(ids_[3])).body["document"];
  EXPECT_EQ(edited["office"]["address"], "Labotā iela 4");
  // The copy was inserted without a log, so its history is an empty array, not null.
  EXPECT_EQ(edited["office"]["history"], Json::array());
  EXPECT_EQ(edited["address"], "Tālā iela 4");  // the detail keeps the imported values
}

TEST_F(Register, FiltersCombineAndSearchFindsWhatWasTypedLiterally) {
  // Only worksheets 2 and 3 were linked to an object.
  EXPECT_EQ(ids("?object_id=none"), (Ids{"5", "4", "1"}));
  EXPECT_EQ(ids("?object_id=1"), (Ids{"2"}));
  // An empty value means no filter, unlike "none", which asks for worksheets without an object.
  EXPECT_EQ(ids("?object_id="), (Ids{"5", "4", "3", "2", "1"}));
  EXPECT_EQ(list("?object_id=1").body["object_id"], "1");
  // Month and day may lack their leading zero. Both bounds are inclusive: worksheet 1 is dated on
  // the first day of the range and worksheet 2 on the last.
  EXPECT_EQ(ids("?from=2025-1-5&to=2025-02-10"), (Ids{"4", "2", "1"}));  // the office copy moved 4 into range
  EXPECT_EQ(ids("?from=2025-01-06&view=incoming"), (Ids{"4"}));
  // Search: ID, effective address, employee, service code, object name and code; A-Z case ignored.
  EXPECT_EQ(ids("?q=%20ilze%20"), (Ids{"3", "1"}));
  EXPECT_EQ(ids("?q=mn3"), (Ids{"3"}));
  EXPECT_EQ(ids("?q=skolas%20nams"), (Ids{"2"}));
  EXPECT_EQ(ids("?q=obj-8"), (Ids{"3"}));
  EXPECT_EQ(ids("?q=TN-A1-2025-4"), (Ids{"4"}));
  EXPECT_EQ(ids("?q=T%C4%81l%C4%81"), (Ids{}));  // the imported address is not searched once an office copy exists
  // Typed wildcard, quote and backslash characters match themselves only.
  EXPECT_EQ(ids("?q=100%25"), (Ids{"1"}));
  // Taken as a wildcard, the percent sign would return all five worksheets; only the first has one
  // in its address.
  EXPECT_EQ(ids("?q=%25"), (Ids{"1"}));
  EXPECT_EQ(ids("?q=_"), (Ids{"2"}));
  // As a wildcard the underscore would also match MN1, MN3, MN4 and MN5.
  EXPECT_EQ(ids("?q=MN_"), (Ids{"2"}));
  EXPECT_EQ(ids("?q=O'K"), (Ids{"2"}));
  EXPECT_EQ(ids("?q=%5C"), (Ids{"3"}));
  EXPECT_EQ(ids("?q=%22"), (Ids{}));
  // Beyond A-Z, full case folding: Latvian capitals find small letters and the other way round.
  EXPECT_EQ(ids("?q=B%C4%92RZA"), (Ids{"3", "1"}));     // BĒRZA
  EXPECT_EQ(ids("?q=LABOT%C4%80%20IELA"), (Ids{"4"}));  // LABOTĀ IELA, the office copy's address
  EXPECT_EQ(ids("?q=j%C5%ABras"), (Ids{"5"}));          // jūras
  // The list item shows this name, but the search looks only at the employees linked to the
  // worksheet itself.
  EXPECT_EQ(ids("?q=CILV%C4%92KS"), (Ids{}));           // office copy workers are not an employee of the worksheet
}

// A page is the whole list's slice, whatever the filters: the same items, in the same order, byte for byte, and
// the number of rows of the whole filtered list beside it.
TEST_F(Register, PagesAreSlicesOfTheWholeFilteredList) {
  // The filters are mixed on purpose: some give the full list, some one row and one (view=review)
  // none, so pages are cut from lists of different lengths.
  const std::vector<std::string> filters = {"",
                                            "view=incoming",
                                            "view=%20Approved%20",
                                            "view=archive",
                                            "view=reviewed",
                                            "view=review",
                                            "object_id=none",
                                            "object_id=1",
                                            "from=2025-1-5&to=2025-02-10",
                                            "from=2025-01-06&view=incoming",
                                            "to=2025-01-31",
                                            "q=ilze",
                                            "q=B%C4%92RZA",
                                            "q=%25",
                                            "q=LABOT%C4%80&from=2025-01-01",
                                            "q=mn&object_id=none&view=incoming"};
  // Each entry holds the paging text and the slice it should give, as start and length. The length
  // 99 stands for no limit, which is enough with five worksheets. Covered are a page past the end,
  // a limit of 0, blanks around a number and empty values.
  const std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> pages = {
      {"limit=2", {0, 2}},
      {"limit=2&offset=2", {2, 2}},
      {"limit=2&offset=4", {4, 2}},
      {"offset=3", {3, 99}},
      {"limit=0", {0, 0}},
      {"limit=100&offset=%201%20", {1, 100}},
      {"limit=3&offset=50", {50, 3}},
      {"limit=&offset=", {0, 99}}};
  for (const std::string& filter : filters) {
    ApiReply whole = list("?" + filter);
    ASSERT_EQ(whole.status, 200) << filter << whole.raw.body;
    const Json& all = whole.body["documents"];
    for (const auto& [paging, range] : pages) {
      // The ampersand is added only after a filter, so the empty filter gives "?limit=2".
      const std::string query = "?" + filter + (filter.empty() ? "" : "&") + paging;
      ApiReply page = list(query);
      ASSERT_EQ(page.status, 200) << query << page.raw.body;
      // Compared as raw text, and then skipped, because without real paging values the reply has
      // no total to check.
      if (paging == "limit=&offset=") {
        EXPECT_EQ(page.raw.body, whole.raw.body) << query;  // empty values count as absent
        continue;
      }
      Json expected = Json::array();
      // Stops at the end of the list or of the page, whichever comes first. With five rows,
      // limit=2&offset=4 expects just the last row, and offset=50 expects an empty page.
      for (std::size_t i = range.first; i < all.size() && i < range.first + range.second; ++i) {
        expected.push_back(all[i]);
      }
      // Comparing the dumped text also catches a change in key order or number format, which
      // comparing values could miss.
      EXPECT_EQ(page.body["documents"].dump(), expected.dump()) << query;
      // The total is the number of rows that pass the filter, not of those on the page: two for
      // view=incoming, even with limit=0.
      EXPECT_EQ(page.body["total"], all.size()) << query;
      EXPECT_EQ(page.body["counts"], whole.body["counts"]) << query;
      EXPECT_EQ(page.body["view"], whole.body["view"]) << query;
    }
  }
  // Without paging the reply keeps its keys as they were.
  const ApiReply plain = list("?view=all");
  Json keys = Json::array();
  for (const auto& [key, value] : plain.body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (Json{"documents", "counts", "view", "object_id"}));
  const ApiReply paged = list("?limit=1&offset=1");
  keys = Json::array();
  for (const auto& [key, value] : paged.body.items()) keys.push_back(key);
  // The three paging keys come after the usual ones, so a reader of the old keys sees no
  // difference.
  EXPECT_EQ(keys, (Json{"documents", "counts", "view", "object_id", "total", "limit", "offset"}));
  // Limit and offset come back as numbers, while object_id comes back as the text that was sent.
  EXPECT_EQ(paged.body["limit"], 1);
  EXPECT_EQ(paged.body["offset"], 1);
}

TEST_F(Register, BadViewsFiltersAndDatesAnswer500WithTheirMessages) {
  // The dates cover a day that does not exist (30 February), a wrong order of parts and a month
  // 13. In the reversed range the end is written 2025-2-1: as text it would sort after 2025-03-01,
  // so the refusal shows that real dates are compared. Among the numbers, %2B5 is "+5", and signs,
  // fractions, exponents and values too large are refused, while a limit of 0 is accepted in the
  // paging test.
  for (const auto& [query, message] : std::vector<std::pair<std::string, std::string>>{
           {"?view=done", registry::VIEW_INVALID.data()},
           {"?object_id=abc", registry::OBJECT_FILTER_INVALID.data()},
           {"?object_id=1.5", registry::OBJECT_FILTER_INVALID.data()},
           {"?from=2025-02-30", registry::date_bound_invalid(registry::PERIOD_START_LABEL)},
           {"?from=05.01.2025", registry::date_bound_invalid(registry::PERIOD_START_LABEL)},
           {"?to=2025-13-01", registry::date_bound_invalid(registry::PERIOD_END_LABEL)},
           {"?from=2025-03-01&to=2025-2-1", registry::PERIOD_ORDER_INVALID.data()},
           {"?limit=-1", registry::LIMIT_INVALID.data()},
           {"?limit=abc", registry::LIMIT_INVALID.data()},
           {"?limit=2.5&offset=1", registry::LIMIT_INVALID.data()},
           {"?limit=99999999999", registry::LIMIT_INVALID.data()},
           {"?limit=%2B5", registry::LIMIT_INVALID.data()},
           {"?limit=5&offset=-5", registry::OFFSET_INVALID.data()},
           {"?offset=1e3", registry::OFFSET_INVALID.data()}}) {
    ApiReply r = list(query);
    // These refusals answer 500, not 400, so the message in the body is what tells one cause from
    // another.
    EXPECT_EQ(r.status, 500) << query;
    EXPECT_EQ(r.body["error"], message) << query;
  }
}

}  // namespace
}  // namespace oske::e2e
