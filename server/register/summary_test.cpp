#include "server/register/summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "server/office/office_data.h"
#include "server/store/store_test_support.h"
#include "tests/support/approved_works.h"

namespace oske::registry {
namespace {

using test_support::WorkInput;

// The summary writes its reply as text from entries it resolves once per distinct name, code and object; these
// works are the cases where that could part from the record: texts that need escaping, names that differ only in
// white space or case, team keys that two different sets of names join to, codes found in either field. The works
// are approved by the office's operations; where a case needs a record the approval never writes (a restored
// backup may hold any), the stored snapshot is then changed.
class SummaryTextTest : public store::testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    object_ = test_support::make_object("Ozolu nams");
  }

  std::int64_t add(WorkInput work, std::optional<std::string> snapshot = std::nullopt) {
    work.object_id = object_;
    const std::int64_t dbid = test_support::approve_work(work);
    if (snapshot) with([&](store::Db& db) { test_support::replace_snapshot(db, dbid, *snapshot); });
    return dbid;
  }
  // The stored snapshot of `dbid` changed by `change`.
  void edit(std::int64_t dbid, const std::function<void(Json&)>& change) {
    with([&](store::Db& db) {
      Json data = test_support::active_snapshot(db, dbid);
      change(data);
      test_support::replace_snapshot(db, dbid, office::office_json(data));
    });
  }

  // Each work on a day of its own, so that no two raise a duplicate question.
  WorkInput work(std::string id, std::vector<std::string> workers, std::int64_t base_cents) {
    WorkInput w;
    w.document_id = std::move(id);
    w.workers = std::move(workers);
    const int day = sequence_++ % 28 + 1;
    w.work_date = "2025-05-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    w.items = {{"SK-1", 1, static_cast<double>(base_cents) / 100.0}};
    return w;
  }

  static const Json& named(const Json& list, const std::string& name) {
    for (const Json& entry : list) {
      if (entry.at("name") == name) return entry;
    }
    static const Json none;
    ADD_FAILURE() << "no entry " << name;
    return none;
  }

  std::int64_t object_ = 0;
  int sequence_ = 0;
};

TEST_F(SummaryTextTest, TextIsTheRecordAsWrittenAndEntriesFollowTheNamesNotTheirSpelling) {
  const std::int64_t quoted = add(work("TN-A-2025-0001", {"Jānis \"Lielais\" Bērziņš", "Anna\\Liepa"}, 10000));
  // The office collapses the tab; a restored record may keep it.
  edit(quoted, [](Json& data) { data["address"] = "Ielas \"Vārti\"\t2\\b, Rīga"; });
  add(work("TN-A-2025-0002", {"anna\\liepa", "  Jānis   \"Lielais\" Bērziņš "}, 5000));
  // Two spellings of one worker in one work (the office keeps one; a restored record may hold both): both stay
  // names of the work, so it is team work counted twice.
  const std::int64_t twice = add(work("TN-A-2025-0003", {"Rizi Kalns"}, 3000));
  edit(twice, [](Json& data) { data["workers"] = Json::array({"Rizi Kalns", "rizi  kalns"}); });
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
    WorkInput w = work(id, {"Anna Liepa"}, 1000);
    w.work_date = stored;
    add(w, snapshot);
  };
  dated("TN-A-2025-0001", "2025-05-10", R"({"work_date":"2025-04-30","workers":["Anna Liepa"])");  // damaged
  dated("TN-A-2025-0002", "2025-05-11", R"({"work_date":"2025-04-30","workers":["Anna Liepa"]})");
  dated("TN-A-2025-0003", "2025-04-01", R"({"work_date":"2025-05-02","workers":["Anna Liepa"]})");
  dated("TN-A-2025-0004", "2025-04-02", R"({"work_date":"2025\u002d05-03","workers":["Anna Liepa"]})");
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
  constexpr int WORKS = 1200;  // over two batches; written by the writer, which the approval's rows check
  std::vector<test_support::ApprovedWorkWriter::Prepared> works;
  for (int i = 0; i < WORKS; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "TN-B-2025-%04d", i);
    WorkInput w = work(id, {i % 2 == 0 ? "Anna Liepa" : "Rizi Kalns"}, 100 + i);
    w.object_id = object_;
    works.push_back(test_support::ApprovedWorkWriter::prepare(w));
  }
  with([&](store::Db& db) {
    db.begin_immediate();
    for (const auto& w : works) test_support::ApprovedWorkWriter::write(db, w);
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
