// The period summary and the worker pay report through HTTP, over approved works written into the database.
// Every expected figure is computed here from the seeds, in cents.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "common_core/core/text.h"
#include "server/store/approved_work_fixture.h"
#include "server/store/connection.h"
#include "tests/e2e/api_client.h"
#include "tests/e2e/server_process.h"

namespace oske::e2e {
namespace {

using store::testing::ApprovedWorkSeed;
using store::testing::SeedItem;

struct Seeded {
  ApprovedWorkSeed seed;
  bool damaged = false;  // the stored snapshot is no JSON: the work counts with zero amounts
  std::optional<std::string> object_name;
};

class Summary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerProcess>();
    server_->start();
    store::with_db(server_->root() / "data" / "oske-trombel.db", [](store::Db& db) {
      db.run(
          "INSERT INTO catalog (code, name, unit, created_at, updated_at) VALUES ('ab-1', 'Krāsošana', 'm2', 't', "
          "'t')");
      store::testing::seed_employee(db, "Zane Ozola");  // no work at all
      const std::int64_t ozoli = store::testing::seed_object(db, "OBJ-1", "Ozolu nams");
      const std::int64_t nameless = store::testing::seed_object(db, "OBJ-2", "");

      auto work = [](std::string id, std::string date, std::vector<std::string> workers, std::int64_t base,
                     std::int64_t coefficient, std::optional<std::int64_t> object) {
        ApprovedWorkSeed s;
        s.document_id = std::move(id);
        s.work_date = std::move(date);
        s.workers = std::move(workers);
        s.service_base_cents = base;
        s.work_coefficient_amount_cents = coefficient;
        s.vat_amount_cents = (base + coefficient) * 21 / 100;
        s.object_id = object;
        s.items = {SeedItem{"SK-1", 1, base}};
        return s;
      };

      ApprovedWorkSeed alone = work("TN-A-2025-0001", "2025-05-03", {"Rizi Kalns"}, 10000, 1111, ozoli);
      alone.items = {SeedItem{"ab-1", 2, 500, 0}, SeedItem{"AB-1 ", 1, 9000}, SeedItem{" ", 1, 111}};
      alone.expense_cents = {500, 250};
      add(db, alone, "Ozolu nams");
      add(db, work("TN-A-2025-0002", "2025-05-10", {"Rizi  Kalns", "Jānis Bērziņš"}, 5001, 0, ozoli), "Ozolu nams");
      // 6112 cents of fund over three: the remainder cent goes to the first name in folded order (Anna).
      add(db,
          work("TN-A-2025-0003", "2025-05-11", {"Rizi Kalns", "anna Liepa", "Jānis Bērziņš"}, 11112, 0, std::nullopt));
      // Reopened and approved again: only version 2 (new date, amounts and object) counts.
      ApprovedWorkSeed first = work("TN-A-2025-0004", "2025-05-12", {"Jānis Bērziņš"}, 5000, 0, std::nullopt);
      const std::int64_t reopened = store::testing::seed_approved_work(db, first);
      seeded_.push_back(
          {work("TN-A-2025-0004", "2025-05-14", {"Jānis Bērziņš"}, 8000, 0, nameless), false, std::string("Objekts")});
      store::testing::seed_reapproval(db, reopened, seeded_.back().seed);
      add(db, work("TN-A-2025-0005", "2025-05-20", {}, 2000, 0, std::nullopt));  // nobody: all unallocated
      ApprovedWorkSeed older = work("TN-A-2025-0006", "2025-05-21", {"anna Liepa"}, 3333, 0, std::nullopt);
      older.with_payroll = false;  // split at 45 % by the summary
      add(db, older);
      ApprovedWorkSeed broken = work("TN-A-2025-0007", "2025-05-25", {"anna Liepa"}, 4000, 0, ozoli);
      broken.expense_cents = {100};
      const std::int64_t broken_id = add(db, broken, "Ozolu nams", true);
      db.run("UPDATE approved_works SET data_json = '{\"work_date\": ' WHERE canonical_document_id = ?", broken_id);
      add(db, work("TN-A-2025-0008", "2025-06-02", {"Rizi Kalns"}, 7000, 0, std::nullopt));
    });
  }
  static void TearDownTestSuite() {
    server_->stop();
    server_.reset();
    seeded_.clear();
  }

  static std::int64_t add(store::Db& db, const ApprovedWorkSeed& seed, std::optional<std::string> object = {},
                          bool damaged = false) {
    seeded_.push_back({seed, damaged, seed.object_id ? object : std::nullopt});
    return store::testing::seed_approved_work(db, seed);
  }

  static ApiReply get(const std::string& target) { return api(server_->port(), "GET", target); }

  static inline std::unique_ptr<ServerProcess> server_;
  static inline std::vector<Seeded> seeded_;
};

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

Expected expected_for(const std::vector<Seeded>& seeded, const std::string& from, const std::string& to) {
  Expected e;
  for (const Seeded& s : seeded) {
    const ApprovedWorkSeed& w = s.seed;
    if ((!from.empty() && w.work_date < from) || (!to.empty() && w.work_date > to)) continue;
    ++e.works;
    e.expenses += static_cast<std::int64_t>(w.expense_cents.size());
    const std::int64_t total = s.damaged ? 0 : store::testing::seed_total_cents(w);
    e.total += total;
    e.service_base += s.damaged ? 0 : w.service_base_cents;
    e.vat += s.damaged ? 0 : w.vat_amount_cents;
    store::testing::SeedPayroll payroll = store::testing::seed_payroll(w);
    if (s.damaged) {
      for (auto& share : payroll.shares) share.second = 0;
      payroll.unallocated_cents = 0;
    }
    e.unallocated += payroll.unallocated_cents;
    for (const auto& [name, cents] : payroll.shares) {
      auto& entry = e.pay[core::fold_case(name)];
      entry.first += cents;
      entry.second += 1;
    }
    std::vector<std::string> names = store::testing::seed_names(w.workers);
    if (names.size() == 1) {
      auto& [individual, team, sum] = e.workers[core::fold_case(names[0])];
      ++individual;
      sum += total;
    } else if (names.size() > 1) {
      std::string team_name;
      for (const std::string& name : names) {
        ++std::get<1>(e.workers[core::fold_case(name)]);
        team_name += (team_name.empty() ? "" : " + ") + name;
      }
      e.teams[team_name].first += 1;
      e.teams[team_name].second += total;
    }
    const std::string object = s.object_name ? *s.object_name : "Bez objekta piesaistes";
    e.objects[object].first += 1;
    e.objects[object].second += total;
    for (const SeedItem& item : w.items) {
      std::string code = core::upper_case(core::trim_whitespace(item.code));
      if (code.empty()) code = "—";
      e.services[code].first += 1;
      e.services[code].second += static_cast<std::int64_t>(item.quantity) * item.unit_price_cents;
    }
  }
  return e;
}

struct RangeCase {
  const char* query;
  const char* from;  // normalized, "" for none
  const char* to;
};

TEST_F(Summary, FiguresOfEachRangeComeFromItsActiveApprovedWorks) {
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
    EXPECT_EQ(keys, (std::vector<std::string>{"period", "control", "approved_work_count", "financials", "expense_count",
                                              "objects", "payroll_workers", "payroll_unallocated", "workers", "teams",
                                              "services", "vat_rule"}));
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
      EXPECT_LT(previous, key);
      previous = key;
      listed.insert(key);
      auto it = e.pay.find(key);
      const auto [cents, works] = it == e.pay.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
      EXPECT_EQ(p["gross_cents"], cents) << key;
      EXPECT_EQ(p["work_count"], works) << key;
      EXPECT_EQ(p["works"].size(), static_cast<std::size_t>(works));
      EXPECT_EQ(p["gross"].get<double>(), euro(cents));
      std::int64_t sum = 0;
      for (const Json& w : p["works"]) sum += std::llround(w["gross"].get<double>() * 100);
      EXPECT_EQ(sum, cents);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"anna liepa", "jānis bērziņš", "rizi kalns", "zane ozola"}));

    ASSERT_EQ(s["workers"].size(), 4u);
    for (std::size_t i = 0; i < s["workers"].size(); ++i) {
      const Json& w = s["workers"][i];
      auto [individual, team, total] = e.workers[core::fold_case(w["name"].get<std::string>())];
      EXPECT_EQ(w["individual_count"], individual) << w;
      EXPECT_EQ(w["team_count"], team) << w;
      EXPECT_EQ(w["work_count"], individual + team);
      EXPECT_EQ(w["total"].get<double>(), euro(total));
      EXPECT_EQ(w["individual_total"].get<double>(), euro(total));
      if (i > 0) {
        const Json& before = s["workers"][i - 1];
        EXPECT_TRUE(before["individual_count"] > w["individual_count"] ||
                    (before["individual_count"] == w["individual_count"] && before["team_count"] >= w["team_count"]));
      }
    }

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
      EXPECT_EQ(sv["name"], sv["code"] == "AB-1" ? "Krāsošana" : sv["code"].get<std::string>());
    }
  }
}

TEST_F(Summary, PayDetailsTeamsAndBuckets) {
  ApiReply reply = get("/api/summary?from=2025-05-01&to=2025-05-31");
  ASSERT_EQ(reply.status, 200);
  const Json& s = reply.body;
  EXPECT_EQ(s["vat_rule"],
            "PVN ir jau aprēķināts darba lapā/apstiprinātajā darba ierakstā; OSKE TROMBEL kopsavilkumā to tikai apkopo "
            "un nepieskaita atkārtoti.");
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
  EXPECT_EQ(s["objects"][0]["object_code"], "OBJ-1");
  EXPECT_EQ(s["objects"][0]["name"], "Ozolu nams");
  // AB-1: 2 × 5.00 for a zero line total, then 90.00.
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
  const std::pair<const char*, const char*> cases[] = {
      {"?from=01.05.2025", "Nederīgs perioda sākuma datums. Izmantojiet YYYY-MM-DD."},
      {"?to=2025-02-30", "Nederīgs perioda beigu datums. Izmantojiet YYYY-MM-DD."},
      {"?from=2025-05-02&to=2025-05-01", "Perioda sākuma datums nevar būt pēc beigu datuma."},
      {"?from=2025-5-1x", "Nederīgs perioda sākuma datums. Izmantojiet YYYY-MM-DD."},
  };
  for (const auto& [query, message] : cases) {
    ApiReply reply = get(std::string("/api/summary") + query);
    EXPECT_EQ(reply.status, 500) << query;
    EXPECT_EQ(reply.body, (Json{{"error", message}})) << query;
    ApiReply pdf = get(std::string("/api/workers/accounting-pdf") + query);
    EXPECT_EQ(pdf.status, 500) << query;
    EXPECT_EQ(pdf.body, (Json{{"error", message}})) << query;
  }
}

TEST_F(Summary, WorkerReportIsAnInlinePdf) {
  ApiReply reply = get("/api/workers/accounting-pdf?from=2025-05-01&to=2025-05-31&worker=rizi%20%20kalns");
  ASSERT_EQ(reply.status, 200) << reply.raw.body;
  EXPECT_EQ(reply.raw.header("Content-Type").value_or(""), "application/pdf");
  EXPECT_NE(reply.raw.header("Content-Disposition")
                .value_or("")
                .find("OSKE_TROMBEL_DARBINIEKS_Rizi-Kalns_2025-05-01_2025-05-31.pdf"),
            std::string::npos);
  EXPECT_EQ(reply.raw.body.rfind("%PDF-", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(server_->root() / "reports" / "workers" /
                                               "OSKE_TROMBEL_DARBINIEKS_Rizi-Kalns_2025-05-01_2025-05-31.pdf"));
  ApiReply missing = get("/api/workers/accounting-pdf?from=2025-05-01");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body["error"], "PDF grāmatvedībai vajadzīgs pilns perioda sākuma un beigu datums.");
}

}  // namespace
}  // namespace oske::e2e
