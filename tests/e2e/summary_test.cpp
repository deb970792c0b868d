// The period summary and the worker pay report through HTTP, over works imported, assigned and approved through
// the API. Every expected figure is computed here from the seeds, in cents, by the worksheet calculation's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "common_core/core/text.h"
#include "server/documents/documents_messages.h"
#include "server/register/register_messages.h"
#include "server/store/connection.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

// The code is kept exactly as entered, including case and trailing spaces, because the summary is
// expected to merge spellings such as "ab-1" and "AB-1 ".
struct SeedItem {
  std::string code;
  std::int64_t quantity;
  std::int64_t unit_price_cents;
};

// One approved work as the office enters it; money in cents.
struct Seed {
  std::string document_id;
  std::string work_date;
  std::vector<std::string> workers;
  std::vector<SeedItem> items;
  std::vector<std::int64_t> expense_cents;
  std::int64_t coefficient_cents = 0;  // the work coefficient amount the coefficient is chosen to give
  std::string object;                  // the object's name in the summary; empty: no object

  std::int64_t service_base() const {
    std::int64_t sum = 0;
    for (const SeedItem& item : items) sum += item.quantity * item.unit_price_cents;
    return sum;
  }
  // Transport and mechanism costs have no term here because office_data() sends both as 0; a seed
  // that used them would need them added.
  std::int64_t subtotal() const {
    std::int64_t sum = service_base() + coefficient_cents;
    for (std::int64_t cents : expense_cents) sum += cents;
    return sum;
  }
  // Adding 99 before the whole division rounds up: a subtotal of 11861 gives 249081 + 99 = 249180,
  // so 2491 cents where the exact tax is 2490.81.
  std::int64_t vat() const { return (subtotal() * 21 + 99) / 100; }  // rounded up to the cent
  std::int64_t total() const { return subtotal() + vat(); }
};

// The names as the approval keeps them: white space collapsed, one spelling per person (the first), in folded order.
std::vector<std::string> names_of(const std::vector<std::string>& workers) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& raw : workers) {
    std::string name = core::collapse_whitespace(raw);
    // The folded name is the identity and the collapsed one is what gets kept, so a second
    // spelling of the same person is dropped and blank entries vanish.
    if (!name.empty() && seen.insert(core::fold_case(name)).second) names.push_back(name);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return core::fold_case(a) < core::fold_case(b); });
  return names;
}

// The approval's split at 45 %: the office part rounded half up, the fund in whole cents over the names, the
// remainder cents to the first; with no names all of it unallocated.
struct Payroll {
  std::vector<std::pair<std::string, std::int64_t>> shares;
  std::int64_t unallocated_cents = 0;
};
// Expects `names` in the order of names_of(), since the position decides who gets a remainder
// cent. Expenses and VAT stay out of the base. For 11112 cents the office part is (500040 + 50) /
// 100 = 5000, which leaves a fund of 6112.
Payroll payroll_of(const Seed& w, const std::vector<std::string>& names) {
  const std::int64_t base = w.service_base() + w.coefficient_cents;
  const std::int64_t fund = base - (base * 45 + 50) / 100;
  Payroll out;
  if (names.empty()) {
    out.unallocated_cents = fund;
    return out;
  }
  const auto n = static_cast<std::int64_t>(names.size());
  for (std::int64_t i = 0; i < n; ++i) {
    // The first fund % n names get one cent more, so the shares add up to the fund exactly: 6112
    // over three is 2038, 2037 and 2037.
    out.shares.emplace_back(names[static_cast<std::size_t>(i)], fund / n + (i < fund % n ? 1 : 0));
  }
  return out;
}

// The seed holds the work as approved through the API. The flags record what was changed in the
// database afterwards, and expected_for() applies them to the figures.
struct Seeded {
  Seed seed;
  bool damaged = false;   // the stored snapshot is no JSON: the work counts with zero amounts
  bool nameless = false;  // stored without names: nobody's work, the whole fund unallocated
};

// One server and one set of works serve all the tests here. The tests send only GET requests, so
// they can run in any order; a test that changed a work would upset the figures the others compare
// with seeded_.
class Summary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
    store::with_db(server_->root() / "data" / "oske-trombel.db", [](store::Db& db) {
      db.run(
          "INSERT INTO catalog (code, name, unit, created_at, updated_at) VALUES ('ab-1', 'Krāsošana', 'm2', 't', "
          "'t')");
    });
    const std::int64_t ozoli = object("Ozolu nams");
    // The code is read back from the server rather than written into the test, so
    // PayDetailsTeamsAndBuckets can compare it without knowing how codes are formed.
    ozoli_code_ = get("/api/objects/" + std::to_string(ozoli)).body["object"]["object_code"].get<std::string>();
    const std::int64_t nameless = object("Bez nosaukuma");
    // An object of an older register, stored without a name (the objects operation requires one).
    sql("UPDATE objects SET name = '' WHERE id = " + std::to_string(nameless));
    // Works without an object were approved on one and then taken off it: their approved works stay in force.
    const std::int64_t detached = object("Noņemtais");

    // Builds a work with a single line of quantity 1, so `base` is directly its service base in
    // cents. An empty object name makes add() detach the work after approval.
    auto work = [](std::string id, std::string date, std::vector<std::string> workers, std::int64_t base,
                   std::int64_t coefficient, std::string object_name) {
      Seed s;
      s.document_id = std::move(id);
      s.work_date = std::move(date);
      s.workers = std::move(workers);
      s.items = {SeedItem{"SK-1", 1, base}};
      s.coefficient_cents = coefficient;
      s.object = std::move(object_name);
      return s;
    };

    // The base of 0 is a placeholder, replaced by the two lines below: 2 × 500 + 9000 = 10000
    // cents. With the 1111 of coefficient the payroll base is 11111, the office part 5000 and the
    // fund 6111; the 750 of expenses count towards the total alone.
    Seed alone = work("TN-A-2025-0001", "2025-05-03", {"Rizi Kalns"}, 0, 1111, "Ozolu nams");
    alone.items = {SeedItem{"ab-1", 2, 500}, SeedItem{"AB-1 ", 1, 9000}};
    alone.expense_cents = {500, 250};
    add(alone, ozoli);
    // The doubled space checks that the name still reaches the same employee. The fund of 2751
    // cents is odd, so Jānis, first in folded order, gets 1376 and Rizi 1375.
    add(work("TN-A-2025-0002", "2025-05-10", {"Rizi  Kalns", "Jānis Bērziņš"}, 5001, 0, "Ozolu nams"), ozoli);
    // 6112 cents of fund over three: the remainder cent goes to the first name in folded order (Anna).
    add(work("TN-A-2025-0003", "2025-05-11", {"Rizi Kalns", "anna Liepa", "Jānis Bērziņš"}, 11112, 0, ""), detached);
    // Reopened, moved to another object and approved again: only version 2 (new date, amounts, object) counts.
    const std::int64_t reopened = approve(work("TN-A-2025-0004", "2025-05-12", {"Jānis Bērziņš"}, 5000, 0, ""), ozoli);
    // Version 1 went through approve(), which remembers nothing, so this push is the only record
    // of the worksheet among the expected figures. "Objekts" is the name the summary is expected
    // to show for the object whose stored name is empty.
    seeded_.push_back({work("TN-A-2025-0004", "2025-05-14", {"Jānis Bērziņš"}, 8000, 0, "Objekts")});
    expect_ok(post(document(reopened, "/reopen"), {{"reason", "Nepareizs daudzums"}}));
    assign(reopened, nameless);
    expect_ok(post(document(reopened, "/approve"), {{"data", office_data(seeded_.back().seed)}}));
    // Zane's work stored without names, as a record restored from elsewhere may be (the office never approves a
    // work without workers): nobody's work, all of its fund unallocated, and Zane an employee without work.
    const std::int64_t nobody = add(work("TN-A-2025-0005", "2025-05-20", {"Zane Ozola"}, 2000, 0, ""), detached);
    // add() has just appended this work, so back() is the right entry; the flag must be set before
    // another seed is added.
    seeded_.back().nameless = true;
    store::with_db(server_->root() / "data" / "oske-trombel.db", [&](store::Db& db) {
      // Workers and shares are emptied and the fund, 1100 of the 2000 cents, becomes the
      // unallocated part, so the stored payroll still adds up.
      db.run(
          "UPDATE approved_works SET data_json = json_set(data_json, '$.workers', json('[]'), '$.payroll.shares', "
          "json('[]'), '$.payroll.unallocated_cents', json_extract(data_json, '$.payroll.fund_cents')) "
          "WHERE canonical_document_id = ?",
          nobody);
      // The worksheet's own employee links go too. The damaged work further down shows that names
      // can be taken from them, which would give this work back to Zane.
      db.run("DELETE FROM document_employees WHERE document_id = ?", nobody);
    });
    // An approved work from before the payroll snapshot: split at 45 % by the summary.
    const std::int64_t older = add(work("TN-A-2025-0006", "2025-05-21", {"anna Liepa"}, 3333, 0, ""), detached);
    // No flag is needed: payroll_of() uses the same 45 %, so the expected share stays 1833 cents
    // whether it is read from the snapshot or worked out again.
    sql("UPDATE approved_works SET data_json = json_remove(data_json, '$.payroll') WHERE canonical_document_id = " +
        std::to_string(older));
    Seed broken = work("TN-A-2025-0007", "2025-05-25", {"anna Liepa"}, 4000, 0, "Ozolu nams");
    broken.expense_cents = {100};
    const std::int64_t broken_id = add(broken, ozoli);
    seeded_.back().damaged = true;
    // The text breaks off in the middle of an object, so nothing in it can be parsed. The expected
    // figures still place this work by its date, its worker and its object.
    sql("UPDATE approved_works SET data_json = '{\"work_date\": ' WHERE canonical_document_id = " +
        std::to_string(broken_id));
    // The one work outside May: it must appear in the ranges without an end and stay out of those
    // that close in May.
    add(work("TN-A-2025-0008", "2025-06-02", {"Rizi Kalns"}, 7000, 0, ""), detached);
  }
  // These members are static and outlive the suite, so seeded_ is emptied here; a repeated run in
  // the same process would otherwise count each seed twice. Resetting the pointer also removes the
  // server's temporary folder.
  static void TearDownTestSuite() {
    server_->stop();
    server_.reset();
    seeded_.clear();
  }

  static ApiReply get(const std::string& target) { return api(server_->port(), "GET", target); }
  static ApiReply post(const std::string& target, const Json& body) {
    return api(server_->port(), "POST", target, body);
  }
  static void expect_ok(const ApiReply& reply) { EXPECT_EQ(reply.status, 200) << reply.raw.body; }
  static void sql(const std::string& text) {
    store::with_db(server_->root() / "data" / "oske-trombel.db", [&](store::Db& db) { db.exec(text); });
  }
  static std::string document(std::int64_t dbid, const std::string& rest) {
    return "/api/documents/" + std::to_string(dbid) + rest;
  }

  static std::int64_t object(const std::string& name) {
    ApiReply r = post("/api/objects", {{"name", name}, {"address", "Ozolu iela 1"}, {"object_type", "Gabaldarbs"}});
    EXPECT_EQ(r.status, 201) << r.raw.body;
    return r.body["object"]["id"].get<std::int64_t>();
  }
  static void assign(std::int64_t dbid, std::int64_t object_id) {
    expect_ok(post(document(dbid, "/object"), {{"object_id", object_id}, {"billing_type", "HOUSE"}}));
  }
  // Prices leave the test's whole cents only here, as euros for the API: 9000 becomes 90.0.
  static Json items_of(const Seed& s) {
    Json items = Json::array();
    for (const SeedItem& item : s.items) {
      items.push_back(Json{{"code", item.code},
                           {"quantity", item.quantity},
                           {"unit_price", static_cast<double>(item.unit_price_cents) / 100.0},
                           {"mechanism", false}});
    }
    return items;
  }
  static Json expenses_of(const Seed& s) {
    Json expenses = Json::array();
    for (std::int64_t cents : s.expense_cents) {
      expenses.push_back(Json{{"description", "Materiāli"}, {"amount", static_cast<double>(cents) / 100.0}});
    }
    return expenses;
  }
  // A work coefficient amount of c cents on a service base of b is the coefficient 1 + c / b.
  static double coefficient_of(const Seed& s) {
    // The service base must not be 0. For the first seed this is 1 + 1111 / 10000 = 1.1111, while
    // a coefficient amount of 0 gives exactly 1.0.
    return 1.0 + static_cast<double>(s.coefficient_cents) / static_cast<double>(s.service_base());
  }
  // The office's final record of `s`: what the approval route takes as `data`.
  static Json office_data(const Seed& s) {
    Json items = items_of(s);
    // The office record carries the code under both keys, whereas the imported worksheet has
    // `code` alone.
    for (Json& item : items) item["service_code"] = item["code"];
    return Json{{"work_date", s.work_date},
                {"address", "Brīvības iela 1, Rīga"},
                {"workers", s.workers},
                {"items", items},
                {"expenses", expenses_of(s)},
                {"work_coefficient", coefficient_of(s)},
                {"transport_price", 0},
                {"mechanism_rate", 0},
                {"vat_rate", 21}};
  }
  // Imports, assigns and approves `s` through the API; the worksheet's row id.
  static std::int64_t approve(const Seed& s, std::int64_t object_id) {
    Worksheet w;
    w.document_id = s.document_id;
    w.work_date = s.work_date;
    w.address = "Brīvības iela 1, Rīga";
    w.workers = s.workers;
    w.items = items_of(s);
    w.expenses = expenses_of(s);
    w.parameters = Json::array({coefficient_of(s), 1, 0, 0, 21});
    ApiReply imported = post("/api/import", {{"payload", w.code()}});
    EXPECT_EQ(imported.status, 201) << imported.raw.body;
    const std::int64_t dbid = imported.body["document"]["id"].get<std::int64_t>();
    assign(dbid, object_id);
    expect_ok(post(document(dbid, "/approve"), {{"data", office_data(s)}}));
    return dbid;
  }
  // approve(), remembered for the expected figures; a work without an object is taken off `object_id` again.
  static std::int64_t add(const Seed& s, std::int64_t object_id) {
    const std::int64_t dbid = approve(s, object_id);
    // The name in the seed decides this, not `object_id`, which is needed in either case because
    // approve() assigns the work first.
    if (s.object.empty()) {
      expect_ok(post("/api/objects/" + std::to_string(object_id) + "/documents/" + std::to_string(dbid) + "/detach",
                     Json::object()));
    }
    seeded_.push_back({s});
    return dbid;
  }

  static inline std::unique_ptr<ServerProcess> server_;
  static inline std::vector<Seeded> seeded_;
  static inline std::string ozoli_code_;
};

// Sums are kept in whole cents and divided once at the end, so the result can be compared exactly
// with the reply; adding up euro amounts would gather rounding errors.
double euro(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// The expected figures of one range, in cents, from the seeds.
struct Expected {
  std::int64_t works = 0, expenses = 0, total = 0, service_base = 0, vat = 0, unallocated = 0;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> pay;  // folded name -> gross cents, works
  std::map<std::string, std::tuple<std::int64_t, std::int64_t, std::int64_t>> workers;  // individual, team, total
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> teams;                   // name -> works, total
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> objects;                 // name -> works, total
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> services;                // code -> lines, cents
};

// Recomputes the summary for one range from the seeds alone. Both bounds are inclusive and an
// empty one is open. A damaged work loses its money figures but keeps its place in the counts of
// works, expenses, shares and service lines.
Expected expected_for(const std::vector<Seeded>& seeded, const std::string& from, const std::string& to) {
  Expected e;
  for (const Seeded& s : seeded) {
    const Seed& w = s.seed;
    // Comparing as text gives date order because seeds and bounds are zero-padded year-month-day;
    // this is why RangeCase holds normalized bounds beside the query.
    if ((!from.empty() && w.work_date < from) || (!to.empty() && w.work_date > to)) continue;
    ++e.works;
    e.expenses += static_cast<std::int64_t>(w.expense_cents.size());
    const std::int64_t total = s.damaged ? 0 : w.total();
    e.total += total;
    e.service_base += s.damaged ? 0 : w.service_base();
    e.vat += s.damaged ? 0 : w.vat();
    const std::vector<std::string> names = s.nameless ? std::vector<std::string>{} : names_of(w.workers);
    Payroll payroll = payroll_of(w, names);
    if (s.damaged) {
      // The shares are zeroed, not removed, so the worker's number of works still rises by one.
      for (auto& share : payroll.shares) share.second = 0;
      payroll.unallocated_cents = 0;
    }
    e.unallocated += payroll.unallocated_cents;
    for (const auto& [name, cents] : payroll.shares) {
      auto& entry = e.pay[core::fold_case(name)];
      entry.first += cents;
      entry.second += 1;
    }
    if (names.size() == 1) {
      // A work done alone adds its whole total to its worker. A team work adds to the team count
      // alone, since its money belongs to the team's entry.
      auto& [individual, team, sum] = e.workers[core::fold_case(names[0])];
      ++individual;
      sum += total;
    } else if (names.size() > 1) {
      std::string team_name;
      for (const std::string& name : names) {
        ++std::get<1>(e.workers[core::fold_case(name)]);
        // The names are already in folded order, so the same people give the same key however they
        // were entered: "Rizi  Kalns" and "Jānis Bērziņš" become "Jānis Bērziņš + Rizi Kalns".
        team_name += (team_name.empty() ? "" : " + ") + name;
      }
      e.teams[team_name].first += 1;
      e.teams[team_name].second += total;
    }
    const std::string object = w.object.empty() ? "Bez objekta piesaistes" : w.object;
    e.objects[object].first += 1;
    e.objects[object].second += total;
    // Service lines are counted in full even for a damaged work, and per line, not per work: the
    // first seed adds two lines to AB-1.
    for (const SeedItem& item : w.items) {
      std::string code = core::upper_case(core::trim_whitespace(item.code));
      if (code.empty()) code = "—";
      e.services[code].first += 1;
      e.services[code].second += item.quantity * item.unit_price_cents;
    }
  }
  return e;
}

// Pairs a query as a user may type it with the bounds it should be understood as.
struct RangeCase {
  const char* query;
  const char* from;  // normalized, "" for none
  const char* to;
};

TEST_F(Summary, FiguresOfEachRangeComeFromItsActiveApprovedWorks) {
  // The bounds fall on seeded dates on purpose of checking the edges: 2025-05-11 and 2025-05-20
  // must both be included. The range ending 2025-05-12 must leave out TN-A-2025-0004, whose
  // replaced first version carried that very date. The last range holds no work at all.
  const RangeCase cases[] = {
      {"", "", ""},
      {"?from=2025-5-1&to=2025-05-31", "2025-05-01", "2025-05-31"},
      {"?from=2025-05-11&to=2025-05-20", "2025-05-11", "2025-05-20"},
      {"?from=2025-05-13", "2025-05-13", ""},
      {"?to=2025-05-12", "", "2025-05-12"},
      {"?from=2025-07-01", "2025-07-01", ""},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.query);
    ApiReply reply = get(std::string("/api/summary") + c.query);
    ASSERT_EQ(reply.status, 200) << reply.raw.body;
    const Json& s = reply.body;
    Expected e = expected_for(seeded_, c.from, c.to);

    std::vector<std::string> keys;
    for (const auto& [key, value] : s.items()) keys.push_back(key);
    // Compared as a list, so a missing, extra or reordered key fails.
    EXPECT_EQ(keys, (std::vector<std::string>{"period", "control", "approved_work_count", "financials", "expense_count",
                                              "objects", "payroll_workers", "payroll_unallocated", "workers", "teams",
                                              "services", "vat_rule"}));
    // The reply must give the normalized date, "2025-05-01" for 2025-5-1, and null for a bound
    // that was not sent.
    EXPECT_EQ(s["period"]["from"], *c.from ? Json(c.from) : Json());
    EXPECT_EQ(s["period"]["to"], *c.to ? Json(c.to) : Json());
    EXPECT_TRUE(s["control"].contains("approved") && s["control"].contains("all"));
    EXPECT_EQ(s["approved_work_count"], e.works);
    EXPECT_EQ(s["expense_count"], e.expenses);
    EXPECT_EQ(s["financials"]["total"].get<double>(), euro(e.total));
    EXPECT_EQ(s["financials"]["service_base"].get<double>(), euro(e.service_base));
    EXPECT_EQ(s["financials"]["vat_amount"].get<double>(), euro(e.vat));
    EXPECT_EQ(s["payroll_unallocated"].get<double>(), euro(e.unallocated));

    // Every employee is listed, with or without work; the lists are in their orders.
    std::set<std::string> listed;
    std::string previous;
    for (const Json& p : s["payroll_workers"]) {
      const std::string key = core::fold_case(p["name"].get<std::string>());
      // The strict comparison checks three things at once: the order, that no name is empty, and
      // that no employee is listed twice.
      EXPECT_LT(previous, key);
      previous = key;
      listed.insert(key);
      auto it = e.pay.find(key);
      // An employee without work in the range has no entry among the expected figures but is still
      // listed, with zeros.
      const auto [cents, works] = it == e.pay.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
      EXPECT_EQ(p["gross_cents"], cents) << key;
      EXPECT_EQ(p["work_count"], works) << key;
      EXPECT_EQ(p["works"].size(), static_cast<std::size_t>(works));
      EXPECT_EQ(p["gross"].get<double>(), euro(cents));
      std::int64_t sum = 0;
      // Each amount is rounded back to cents before adding, because a value such as 20.38 has no
      // exact binary form.
      for (const Json& w : p["works"]) sum += std::llround(w["gross"].get<double>() * 100);
      EXPECT_EQ(sum, cents);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"anna liepa", "jānis bērziņš", "rizi kalns", "zane ozola"}));

    ASSERT_EQ(s["workers"].size(), 4u);
    for (std::size_t i = 0; i < s["workers"].size(); ++i) {
      const Json& w = s["workers"][i];
      // For an employee without work, operator[] supplies a tuple of zeros, which is what the
      // reply should show.
      auto [individual, team, total] = e.workers[core::fold_case(w["name"].get<std::string>())];
      EXPECT_EQ(w["individual_count"], individual) << w;
      EXPECT_EQ(w["team_count"], team) << w;
      EXPECT_EQ(w["work_count"], individual + team);
      EXPECT_EQ(w["total"].get<double>(), euro(total));
      // Both fields are expected to be equal, as team works contribute no money to a single
      // worker.
      EXPECT_EQ(w["individual_total"].get<double>(), euro(total));
      if (i > 0) {
        const Json& before = s["workers"][i - 1];
        // More works done alone come first, then more team works. Equal pairs pass in either
        // order.
        EXPECT_TRUE(before["individual_count"] > w["individual_count"] ||
                    (before["individual_count"] == w["individual_count"] && before["team_count"] >= w["team_count"]));
      }
    }

    // The equal sizes matter as much as the lookups below: together they show that no expected
    // team is absent from the reply.
    ASSERT_EQ(s["teams"].size(), e.teams.size());
    for (const Json& t : s["teams"]) {
      auto it = e.teams.find(t["name"].get<std::string>());
      ASSERT_NE(it, e.teams.end()) << t;
      EXPECT_EQ(t["work_count"], it->second.first);
      EXPECT_EQ(t["total"].get<double>(), euro(it->second.second));
    }

    ASSERT_EQ(s["objects"].size(), e.objects.size());
    for (std::size_t i = 0; i < s["objects"].size(); ++i) {
      const Json& o = s["objects"][i];
      auto it = e.objects.find(o["name"].get<std::string>());
      ASSERT_NE(it, e.objects.end()) << o;
      EXPECT_EQ(o["work_count"], it->second.first);
      EXPECT_EQ(o["total"].get<double>(), euro(it->second.second));
      if (o["name"] == "Bez objekta piesaistes") {
        // The bucket of works without an object has a label but stands for no stored object, so it
        // has neither id nor code.
        EXPECT_TRUE(o["object_id"].is_null() && o["object_code"].is_null());
      }
      if (i > 0) {
        EXPECT_GE(s["objects"][i - 1]["total"].get<double>(), o["total"].get<double>());
      }
    }

    ASSERT_EQ(s["services"].size(), e.services.size());
    for (const Json& sv : s["services"]) {
      auto it = e.services.find(sv["code"].get<std::string>());
      ASSERT_NE(it, e.services.end()) << sv;
      EXPECT_EQ(sv["line_count"], it->second.first);
      EXPECT_EQ(sv["amount"].get<double>(), euro(it->second.second)) << sv;
      // The catalogue row is stored as "ab-1" and must still be found for AB-1. SK-1 is not in the
      // catalogue, so its code serves as its name.
      EXPECT_EQ(sv["name"], sv["code"] == "AB-1" ? "Krāsošana" : sv["code"].get<std::string>());
    }
  }
}

TEST_F(Summary, PayDetailsTeamsAndBuckets) {
  ApiReply reply = get("/api/summary?from=2025-05-01&to=2025-05-31");
  ASSERT_EQ(reply.status, 200);
  const Json& s = reply.body;
  EXPECT_EQ(s["vat_rule"], std::string(registry::SUMMARY_VAT_RULE));
  // anna Liepa: the remainder cent of the three-way split, and her older work split at 45 % here.
  const Json& anna = s["payroll_workers"][0];
  ASSERT_EQ(anna["name"], "anna Liepa");
  ASSERT_EQ(anna["works"].size(), 3u);
  EXPECT_EQ(anna["works"][0], (Json{{"document_id", "TN-A-2025-0003"},
                                    {"date", "2025-05-11"},
                                    {"address", "Brīvības iela 1, Rīga"},
                                    {"base", 111.12},
                                    {"office_percent", 45},
                                    {"participants", 3},
                                    {"gross", 20.38}}));
  EXPECT_EQ(anna["works"][1]["base"], 33.33);  // 45 %: office 15.00, fund 18.33
  EXPECT_EQ(anna["works"][1]["gross"], 18.33);
  // The work is listed although its amounts are gone, which makes it the third of the three
  // counted above.
  EXPECT_EQ(anna["works"][2]["gross"], 0.0);  // the damaged snapshot, named from the worksheet's employees
  EXPECT_EQ(s["payroll_workers"][1]["works"][2]["document_id"], "TN-A-2025-0004");
  EXPECT_EQ(s["payroll_workers"][1]["works"][2]["base"], 80.0);  // the active version only

  // One work each: the tie goes by name, ignoring case.
  EXPECT_EQ(s["teams"][0]["name"], "anna Liepa + Jānis Bērziņš + Rizi Kalns");
  EXPECT_EQ(s["teams"][1]["name"], "Jānis Bērziņš + Rizi Kalns");
  EXPECT_EQ(s["teams"][1]["workers"], (Json::array({"Jānis Bērziņš", "Rizi Kalns"})));
  const Json& zane = s["workers"].back();
  EXPECT_EQ(zane, (Json{{"name", "Zane Ozola"},
                        {"individual_count", 0},
                        {"individual_total", 0.0},
                        {"team_count", 0},
                        {"work_count", 0},
                        {"total", 0.0}}));
  // Ozolu nams leads with 14352 + 6052 + 0 = 20404 cents, just ahead of the 19899 of the works
  // without an object.
  EXPECT_EQ(s["objects"][0]["object_code"], ozoli_code_);
  EXPECT_EQ(s["objects"][0]["name"], "Ozolu nams");
  // AB-1: 2 × 5.00, then 90.00 written "AB-1 " (one code once trimmed and upper-cased).
  EXPECT_EQ(s["services"][0]["code"], "SK-1");
  bool found = false;
  for (const Json& sv : s["services"]) {
    if (sv["code"] != "AB-1") continue;
    found = true;
    EXPECT_EQ(sv["line_count"], 2);
    EXPECT_EQ(sv["quantity"], 3.0);
    EXPECT_EQ(sv["amount"], 100.0);
  }
  EXPECT_TRUE(found);
}

TEST_F(Summary, DateRefusalsComeBackAs500) {
  // Covers another date format, a day that does not exist, bounds in reverse and trailing text.
  // FiguresOfEachRangeComeFromItsActiveApprovedWorks accepts 2025-5-1, so the last case fails on
  // its "x" alone.
  const std::pair<const char*, std::string> cases[] = {
      {"?from=01.05.2025", registry::date_bound_invalid(registry::PERIOD_START_LABEL)},
      {"?to=2025-02-30", registry::date_bound_invalid(registry::PERIOD_END_LABEL)},
      {"?from=2025-05-02&to=2025-05-01", std::string(registry::PERIOD_ORDER_INVALID)},
      {"?from=2025-5-1x", registry::date_bound_invalid(registry::PERIOD_START_LABEL)},
  };
  for (const auto& [query, message] : cases) {
    ApiReply reply = get(std::string("/api/summary") + query);
    EXPECT_EQ(reply.status, 500) << query;
    EXPECT_EQ(reply.body, (Json{{"error", message}})) << query;
    // No worker is named, and some queries lack a bound, yet the report must answer with the same
    // message about the dates as the summary does.
    ApiReply pdf = get(std::string("/api/workers/accounting-pdf") + query);
    EXPECT_EQ(pdf.status, 500) << query;
    EXPECT_EQ(pdf.body, (Json{{"error", message}})) << query;
  }
}

TEST_F(Summary, WorkerReportIsAnInlinePdf) {
  // The worker is given in lower case with two spaces; the file name must carry the stored
  // spelling, Rizi-Kalns.
  ApiReply reply = get("/api/workers/accounting-pdf?from=2025-05-01&to=2025-05-31&worker=rizi%20%20kalns");
  ASSERT_EQ(reply.status, 200) << reply.raw.body;
  EXPECT_EQ(reply.raw.header("Content-Type").value_or(""), "application/pdf");
  EXPECT_NE(reply.raw.header("Content-Disposition")
                .value_or("")
                .find("OSKE_TROMBEL_DARBINIEKS_Rizi-Kalns_2025-05-01_2025-05-31.pdf"),
            std::string::npos);
  EXPECT_EQ(reply.raw.body.rfind("%PDF-", 0), 0u);
  // Besides being sent, the report must also be left as a file under the app's own folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(server_->root() / "reports" / "workers" /
                                               "OSKE_TROMBEL_DARBINIEKS_Rizi-Kalns_2025-05-01_2025-05-31.pdf"));
  // A valid start date on its own is refused too, with the message for missing dates rather than
  // the one for an invalid date.
  ApiReply missing = get("/api/workers/accounting-pdf?from=2025-05-01");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body["error"], std::string(documents::WORKER_REPORT_NEEDS_DATES));
}

}  // namespace
}  // namespace oske::e2e
