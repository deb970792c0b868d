/*
 * Checks the worker pay report by reading finished PDFs back as text and word positions. The
 * fixture approves works in a test store, so its tests cover the path from stored records to the
 * file, including refusals that must leave no file. The last test skips the store and hands
 * made-up summary entries straight to the drawing, where extreme lengths and amounts are easy to
 * set. Expected row distances and page counts follow from the spacing in the report code and
 * change with it.
 */
#include "server/documents/worker_report.h"

#include <gtest/gtest.h>

#include "common_core/core/errors.h"
#include "server/documents/documents_messages.h"
#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_test_support.h"
#include "server/office/office_data.h"
#include "server/office/settings.h"
#include "server/register/register_messages.h"
#include "server/store/store_test_support.h"
#include "tests/support/approved_works.h"

namespace oske::documents {
namespace {

using namespace testing;
using test_support::WorkInput;

// Wraps to three lines at the usual width of the address column; the 47-point row distance
// expected below depends on that.
const std::string THREE_LINES =
    "Ķēniņu iela 12 k-3, Rīga, Latvija, ieeja no pagalma puses caur vārtiem pie veikala, otrais stāvs";

// dir_ is the application root here, so reports land in its reports/workers folder.
class WorkerReportTest : public store::testing::AppTest {
 protected:
  // Ruzi Darodaz works `works` times (every third with Jānis), approved by the office's operations; one work has no
  // workers; Zane has no work.
  void seed(int works) {
    const std::int64_t object = test_support::make_object("Ozolu nams");
    for (int i = 0; i < works; ++i) {
      WorkInput w;
      w.document_id = "TN-A-2025-" + std::to_string(1000 + i);
      // The day runs from 01 to 28 and starts again: i = 8 gives 09, i = 9 gives 10 and i = 28
      // gives 01 once more, so any number of works stays within May.
      w.work_date = "2025-05-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
      // Works of one date on streets apart, so that no duplicate question holds up their approval.
      w.address = i == 1 ? THREE_LINES : (i < 28 ? "Brīvības iela " : "Lāčplēša iela ") + std::to_string(i + 1);
      // Of 40 works, i = 2, 5 and so on up to 38 are shared, which makes 13.
      w.workers = i % 3 == 2 ? std::vector<std::string>{"Ruzi Darodaz", "Jānis Bērziņš"}
                             : std::vector<std::string>{"Ruzi Darodaz"};
      // Prices rise by a cent from 100.00, so each work has a base of its own.
      w.items = {{"SK-1", 1, static_cast<double>(10000 + i) / 100.0}};
      w.object_id = object;
      test_support::approve_work(w);
    }
    // Zane's worksheet, approved and then stored without its names, as a restored record may be (the office
    // never approves a work without workers): nobody's pay, the whole fund unallocated, and Zane an employee
    // without work.
    WorkInput alone;
    alone.document_id = "TN-A-2025-0999";
    alone.work_date = "2025-05-20";
    alone.address = "Ozolu iela 7, Jelgava";
    alone.workers = {"Zane Ozola"};
    alone.items = {{"SK-1", 1, 20.0}};
    alone.object_id = object;
    const std::int64_t nameless = test_support::approve_work(alone);
    with([&](store::Db& db) {
      Json data = test_support::active_snapshot(db, nameless);
      // The old payroll is dropped and the names are emptied before the new one is computed, so it
      // is worked out for a work with nobody to pay: 45 % of 20.00 is 9.00, and the other 11.00
      // stays unallocated.
      data.erase("payroll");
      data["workers"] = Json::array();
      data["payroll"] = office::payroll_snapshot(data, Json("45"));
      test_support::replace_snapshot(db, nameless, office::office_json(data));
    });
  }

  // Returns the refusal's message and checks that no report file exists at that moment; a missing
  // folder counts as none. The closing text equals no expected message, so a request that succeeds
  // fails the comparison.
  std::string refusal(const std::optional<std::string>& from, const std::optional<std::string>& to,
                      const std::optional<std::string>& worker) {
    try {
      generate_worker_accounting_pdf(from, to, worker);
    } catch (const ValidationError& e) {
      fs::path folder = dir_.path() / "reports" / "workers";
      EXPECT_TRUE(!fs::exists(folder) || files_in(folder).empty());
      return e.what();
    }
    return "no refusal";
  }
};

TEST_F(WorkerReportTest, AllWorkersWithContinuationPagesAndTheUnallocatedFund) {
  seed(40);
  // The start is given without zero padding, while the file name must carry the padded form.
  WorkerReportFile report = generate_worker_accounting_pdf("2025-5-1", "2025-05-31", std::nullopt);
  EXPECT_EQ(report.file_name, "OSKE_TROMBEL_DARBINIEKI_2025-05-01_2025-05-31.pdf");
  EXPECT_EQ(report.path, dir_.path() / "reports" / "workers" / report.file_name);
  // Jānis (13 works) fits on one page, Ruzi's 40 rows need a second, Zane has an empty page.
  expect_sound_pdf(report.path, "Darbinieku uzskaite grāmatvedībai", 4);

  // Every content stream is stored plain.
  testing::Run objects = run("qpdf --show-npages " + quoted(report.path));
  EXPECT_EQ(objects.out, "4\n");
  // With -a grep reads the PDF as text, and -c prints the number of matching lines. Only the
  // output is compared, since grep exits with 1 when nothing matches.
  testing::Run raw = run("grep -c -a FlateDecode " + quoted(report.path));
  EXPECT_EQ(raw.out, "0\n") << "a stream is still compressed";

  const std::string first = pdf_text(report.path, 1);
  EXPECT_NE(first.find("DARBA SAMAKSAS ATSKAITE"), std::string::npos) << first;
  EXPECT_NE(first.find("Jānis Bērziņš"), std::string::npos);
  EXPECT_NE(first.find("Periods: 01.05.2025 - 31.05.2025"), std::string::npos);
  EXPECT_NE(first.find("Darba numurs"), std::string::npos);
  EXPECT_NE(first.find("Bruto daļa"), std::string::npos);
  EXPECT_NE(first.find("OSKE TROMBEL · 1. lapa"), std::string::npos);
  EXPECT_NE(first.find("PDF ģenerēts: "), std::string::npos);

  const std::string second = pdf_text(report.path, 2);
  const std::string third = pdf_text(report.path, 3);
  EXPECT_NE(second.find("Ruzi Darodaz"), std::string::npos) << second;
  // Only the pages after a worker's first one are marked as a continuation.
  EXPECT_EQ(second.find("turpinājums"), std::string::npos);
  EXPECT_NE(third.find("Ruzi Darodaz · turpinājums"), std::string::npos) << third;
  EXPECT_NE(third.find("Darba numurs"), std::string::npos);
  EXPECT_NE(third.find("KOPĀ BRUTO DAĻA"), std::string::npos);
  EXPECT_NE(third.find("Darbu skaits: 40"), std::string::npos);

  const std::string last = pdf_text(report.path, 4);
  EXPECT_NE(last.find("Zane Ozola"), std::string::npos) << last;
  EXPECT_NE(last.find("0.00 EUR"), std::string::npos);
  EXPECT_NE(last.find("Darbu skaits: 0"), std::string::npos);
  // The work without workers: base 20.00, office 9.00, fund 11.00.
  EXPECT_NE(last.find("UZMANĪBU: nesadalīts darbinieku fonds 11.00 EUR"), std::string::npos) << last;
  EXPECT_NE(last.find("OSKE TROMBEL · 4. lapa"), std::string::npos);

  // A three-line address keeps the id, date and amounts on its first line and makes the row 40 high: the next
  // row starts 47 points lower instead of 27.
  std::vector<Word> words = pdf_words(report.path);
  // Each id stands on the first line of its row, so the distance between two ids is the full step
  // from row to row.
  std::vector<Word> ids;
  for (const Word& w : words)
    if (w.page == 2 && w.text.rfind("TN-A-2025-", 0) == 0) ids.push_back(w);
  // Stops the test before the indexing below could run past the end.
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids[0].text, "TN-A-2025-1000");
  EXPECT_NEAR(ids[1].y_min - ids[0].y_min, 27, 0.6);
  EXPECT_NEAR(ids[2].y_min - ids[1].y_min, 47, 0.6);
  std::vector<Word> kenin = words_named(words, "Ķēniņu", 2);
  ASSERT_EQ(kenin.size(), 1u);
  // The first address line shares the baseline of the id.
  EXPECT_NEAR(kenin[0].y_min, ids[1].y_min, 0.6);
  std::vector<Word> courtyard = words_named(words, "Latvija,", 2);
  ASSERT_EQ(courtyard.size(), 1u);

  // The first row's baseline is page_h - 106.
  EXPECT_NEAR(ids[0].y_max, 106, 2.5);
  // With the variable set, the pages are also saved as images to look at; nothing is asserted on
  // them.
  if (const char* out = std::getenv("OSKE_PDF_TEST_OUT"); out != nullptr) {
    run("pdftoppm -png -r 80 " + quoted(report.path) + " " + quoted(fs::path(out) / "worker-report"));
  }
}

TEST_F(WorkerReportTest, OneWorkerByFoldedNameOverwritesItsFile) {
  seed(3);
  // Spacing and case differ from the stored name, yet both requests must give one path.
  WorkerReportFile once = generate_worker_accounting_pdf("2025-05-01", "2025-05-31", "  ruzi   DARODAZ ");
  WorkerReportFile twice = generate_worker_accounting_pdf("2025-05-01", "2025-05-31", "ruzi darodaz");
  EXPECT_EQ(once.file_name, "OSKE_TROMBEL_DARBINIEKS_Ruzi-Darodaz_2025-05-01_2025-05-31.pdf");
  EXPECT_EQ(twice.path, once.path);
  EXPECT_EQ(files_in(once.path.parent_path()).size(), 1u);
  expect_sound_pdf(once.path, "Darbinieku uzskaite grāmatvedībai", 1);
  const std::string text = pdf_text(once.path);
  // Jānis shares the third work, but a report for one worker must not name him.
  EXPECT_EQ(text.find("Jānis"), std::string::npos);
  // Shares: base 100.00 / 100.01 / 100.02 at 45 %; the third split with Jānis.
  EXPECT_NE(text.find("Darbu skaits: 3"), std::string::npos) << text;
  // The whole range's unallocated fund, also in a one-worker report.
  EXPECT_NE(text.find("UZMANĪBU: nesadalīts darbinieku fonds 11.00 EUR"), std::string::npos);
}

TEST_F(WorkerReportTest, RefusalsWriteNothing) {
  // Runs before seed(), while no work has been approved.
  EXPECT_EQ(refusal("2025-05-01", "2025-05-31", std::nullopt), NO_WORKERS_IN_PERIOD);
  seed(1);
  EXPECT_EQ(refusal("2025-05-01", "2025-05-31", "Neviens Nav"), WORKER_NOT_IN_PERIOD);
  // Needs the seeded workers: without them the refusal for an empty period would come first.
  EXPECT_EQ(refusal("2025-05-01", std::nullopt, std::nullopt), WORKER_REPORT_NEEDS_DATES);
  EXPECT_EQ(refusal("01.05.2025", "2025-05-31", std::nullopt),
            registry::date_bound_invalid(registry::PERIOD_START_LABEL));
  EXPECT_EQ(refusal("2025-06-01", "2025-05-31", std::nullopt), registry::PERIOD_ORDER_INVALID);
}

// Labour bases of 100 000 EUR, a 95-character name and 150-character addresses, drawn straight from summary rows.
TEST(WorkerReportLayout, StressTextsStayApartInsideThePage) {
  store::testing::TempDir dir;
  Json works = Json::array();
  // Addresses, amounts and participant counts change in cycles of 2, 3 and 4, so long and short
  // values meet in different combinations; the days stay between 10 and 27.
  for (int i = 0; i < 45; ++i) {
    works.push_back(Json{{"document_id", "TN-ĀŽ-2026-" + std::to_string(100000 + i)},
                         {"date", "2026-11-" + std::to_string(10 + i % 18)},
                         {"address", i % 2 == 0 ? STRESS_ADDRESS + ", " + STRESS_LOCATION : "Brīvības iela 1"},
                         {"base", i % 3 == 0 ? 100000.0 : 1234.56},
                         {"participants", i % 4 == 0 ? 12 : 2},
                         {"gross", i % 3 == 0 ? 45000.0 : 555.55}});
  }
  // The gross of 2000000.00 is not the sum of the rows, so finding it in the text shows that the
  // total is taken from the entry.
  const Json workers =
      Json::array({Json{{"name", STRESS_PERSON}, {"gross", 2000000.0}, {"work_count", 45}, {"works", works}},
                   Json{{"name", "Zane Ozola"}, {"gross", 0.0}, {"work_count", 0}, {"works", Json::array()}}});
  const fs::path file = dir.path() / "workers.pdf";
  draw_worker_accounting_pdf(workers, "2026-11-01", "2026-11-30", 123456.78, file, accounting_unicode_font(),
                             stamp_time());
  // The sides follow the report's margin of 34 with half a point to spare. Above and below only 5
  // mm are asked for, because the footer stands lower than the rows may reach.
  expect_clean_layout(file, Frame{34 - 0.5, 5 * MM, PAGE_W - 34 + 0.5, PAGE_H - 5 * MM});
  const std::string text = pdf_text(file);
  // i % 3 == 0 holds for 15 of the 45 works, and each prints its base and its gross once.
  EXPECT_EQ(count_of(text, "100000.00 EUR"), 15u);
  EXPECT_EQ(count_of(text, "45000.00 EUR"), 15u);
  EXPECT_NE(text.find("2000000.00 EUR"), std::string::npos);
  EXPECT_NE(text.find("UZMANĪBU: nesadalīts darbinieku fonds 123456.78 EUR"), std::string::npos);
  if (const char* out = std::getenv("OSKE_PDF_TEST_OUT"); out != nullptr) {
    fs::copy_file(file, fs::path(out) / "stress-workers.pdf", fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace oske::documents
