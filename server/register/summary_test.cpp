#include "server/register/summary.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "server/store/approved_work_fixture.h"
#include "server/store/store_test_support.h"

namespace oske::registry {
namespace {

using store::testing::ApprovedWorkSeed;
using store::testing::SeedItem;

// The summary writes its reply as text from entries it resolves once per distinct name, code and object; these
// works are the cases where that could part from the record: texts that need escaping, names that differ only in
// white space or case, team keys that two different sets of names join to, codes found in either field.
class SummaryTextTest : public store::testing::AppTest {
 protected:
  std::int64_t add(ApprovedWorkSeed seed, std::optional<std::string> snapshot = std::nullopt) {
    return with([&](store::Db& db) {
      const std::int64_t dbid = store::testing::seed_approved_work(db, seed);
      if (snapshot) db.run("UPDATE approved_works SET data_json = ? WHERE canonical_document_id = ?", *snapshot, dbid);
      return dbid;
    });
  }

  static ApprovedWorkSeed work(std::string id, std::vector<std::string> workers, std::int64_t base) {
    ApprovedWorkSeed s;
    s.document_id = std::move(id);
    s.workers = std::move(workers);
    s.service_base_cents = base;
    s.items = {SeedItem{"SK-1", 1, base}};
    return s;
  }

  static const Json& named(const Json& list, const std::string& name) {
    for (const Json& entry : list) {
      if (entry.at("name") == name) return entry;
    }
    static const Json none;
    ADD_FAILURE() << "no entry " << name;
    return none;
  }
};

TEST_F(SummaryTextTest, TextIsTheRecordAsWrittenAndEntriesFollowTheNamesNotTheirSpelling) {
  ApprovedWorkSeed quoted = work("TN-A-2025-0001", {"Jānis \"Lielais\" Bērziņš", "Anna\\Liepa"}, 10000);
  quoted.address = "Ielas \"Vārti\"\t2\\b, Rīga";
  add(quoted);
  add(work("TN-A-2025-0002", {"anna\\liepa", "  Jānis   \"Lielais\" Bērziņš "}, 5000));
  // Two spellings of one worker in one work: both stay names of the work, so it is team work counted twice.
  add(work("TN-A-2025-0003", {"Rizi Kalns", "rizi  kalns"}, 3000));
  // Different names that join to the same team key make one team, named after the first.
  add(work("TN-A-2025-0004", {"a|b", "c"}, 2000));
  add(work("TN-A-2025-0005", {"a", "b|c"}, 2000));
  // Codes: the service code, else the code; trimmed and upper-cased; "—" when both are blank.
  add(work("TN-A-2025-0006", {"Rizi Kalns"}, 1000),
      R"({"work_date":"2025-05-06","workers":["Rizi Kalns"],"items":[)"
      R"({"service_code":" ab-1","code":"X","quantity":1,"line_total":2.5},)"
      R"({"service_code":"  ","code":"ab-1 ","quantity":2,"unit_price":1.25,"line_total":0},)"
      R"({"code":" ","quantity":1,"line_total":1}],)"
      R"("calculations":{"total":3,"service_base":10,"total":99},)"
      R"("payroll":{"base":10,"office_percent":45.5,"shares":[{"name":"Rizi  Kalns","gross_cents":550}],)"
      R"("unallocated_cents":1}})");

  const std::string text = local_summary_text(std::nullopt, std::nullopt);
  const Json summary = Json::parse(text);
  EXPECT_EQ(json_dumps(summary), text);
  EXPECT_EQ(local_summary(std::nullopt, std::nullopt), summary);

  const Json& janis = named(summary["payroll_workers"], "Jānis \"Lielais\" Bērziņš");
  EXPECT_EQ(janis["work_count"], 2);
  EXPECT_EQ(janis["works"][0]["address"], "Ielas \"Vārti\"\t2\\b, Rīga");
  EXPECT_EQ(named(summary["payroll_workers"], "Anna\\Liepa")["work_count"], 2);
  EXPECT_EQ(named(summary["teams"], "Anna\\Liepa + Jānis \"Lielais\" Bērziņš")["work_count"], 2);

  const Json& rizi = named(summary["workers"], "Rizi Kalns");
  EXPECT_EQ(rizi["team_count"], 2);
  EXPECT_EQ(rizi["individual_count"], 1);
  EXPECT_EQ(rizi["total"], 3.0);  // the first "total" of the calculations
  EXPECT_EQ(named(summary["teams"], "Rizi Kalns + rizi kalns")["workers"], Json::array({"Rizi Kalns", "rizi kalns"}));
  EXPECT_EQ(named(summary["teams"], "a|b + c")["work_count"], 2);

  const Json& rizi_pay = named(summary["payroll_workers"], "Rizi Kalns");
  const Json& stored = rizi_pay["works"].back();
  EXPECT_EQ(stored["document_id"], "TN-A-2025-0006");
  EXPECT_EQ(stored["address"], "Brīvības iela 1, Rīga");  // none in the snapshot: the worksheet's
  EXPECT_EQ(stored["base"], 10);
  EXPECT_EQ(stored["office_percent"], 45.5);
  EXPECT_EQ(stored["participants"], 1);
  EXPECT_EQ(stored["gross"], 5.5);
  EXPECT_EQ(summary["payroll_unallocated"], 0.01);

  const Json& ab = summary["services"][1];
  EXPECT_EQ(ab["code"], "AB-1");
  EXPECT_EQ(ab["line_count"], 2);
  EXPECT_EQ(ab["amount"], 5.0);
  EXPECT_EQ(summary["services"][2]["code"], "—");
}

// Works outside a range are passed over without parsing when the snapshot's leading work date and the stored date
// are both outside it; whichever of the two the summary would take must still decide.
TEST_F(SummaryTextTest, RangeKeepsWorksByTheDateASnapshotOrItsWorksheetGives) {
  auto dated = [&](const char* id, const char* stored, const std::string& snapshot) {
    ApprovedWorkSeed s = work(id, {"Anna Liepa"}, 1000);
    s.work_date = stored;
    add(s, snapshot);
  };
  dated("TN-A-2025-0001", "2025-05-10", R"({"work_date":"2025-04-30","workers":["Anna Liepa"])");  // damaged
  dated("TN-A-2025-0002", "2025-05-10", R"({"work_date":"2025-04-30","workers":["Anna Liepa"]})");
  dated("TN-A-2025-0003", "2025-04-01", R"({"work_date":"2025-05-02","workers":["Anna Liepa"]})");
  dated("TN-A-2025-0004", "2025-04-01", R"({"work_date":"2025\u002d05-03","workers":["Anna Liepa"]})");
  dated("TN-A-2025-0005", "2025-06-01", R"({"work_date":"","workers":["Anna Liepa"]})");

  const Json summary = Json::parse(local_summary_text("2025-05-01", "2025-05-31"));
  std::vector<std::string> kept;
  for (const Json& work : named(summary["payroll_workers"], "Anna Liepa")["works"]) {
    kept.push_back(work["document_id"].get<std::string>() + " " + work["date"].get<std::string>());
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"TN-A-2025-0001 2025-05-10", "TN-A-2025-0003 2025-05-02",
                                            "TN-A-2025-0004 2025-05-03"}));
  EXPECT_EQ(summary["approved_work_count"], 3);
}

// The works are read in batches on a thread of their own: across batch boundaries they keep the order of their
// ids, and a read that fails reaches the caller as its failure.
TEST_F(SummaryTextTest, WorksReadInBatchesKeepTheirOrderAndAFailedReadIsTheCallersFailure) {
  constexpr int WORKS = 1200;  // over two batches
  with([&](store::Db& db) {
    for (int i = 0; i < WORKS; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "TN-B-2025-%04d", i);
      store::testing::seed_approved_work(db, work(id, {i % 2 == 0 ? "Anna Liepa" : "Rizi Kalns"}, 100 + i));
    }
  });
  const Json summary = Json::parse(local_summary_text(std::nullopt, std::nullopt));
  EXPECT_EQ(summary["approved_work_count"], WORKS);
  const Json& anna = named(summary["payroll_workers"], "Anna Liepa")["works"];
  ASSERT_EQ(anna.size(), static_cast<std::size_t>(WORKS / 2));
  for (std::size_t k = 0; k < anna.size(); ++k) {
    char id[32];
    std::snprintf(id, sizeof id, "TN-B-2025-%04zu", 2 * k);
    ASSERT_EQ(anna[k]["document_id"], id) << k;
  }

  with([](store::Db& db) { db.exec("ALTER TABLE approved_works RENAME TO approved_works_gone"); });
  EXPECT_THROW(local_summary_text(std::nullopt, std::nullopt), std::exception);
}

}  // namespace
}  // namespace oske::registry
