/*
 * Draws real invoices into a temporary folder and reads text and word positions back from the PDF,
 * so that layout is checked as it appears on the page. The fixture's draw() builds matching
 * accounting and detail groups from the given worksheets, and refusal() wraps it to return the
 * error message and check that the folder is empty. Tests change object_ before drawing when they
 * need other header texts. A test that draws successfully must remove its file before it calls
 * refusal().
 */
#include "server/documents/individual_invoice.h"

#include <gtest/gtest.h>

#include "common_core/core/errors.h"
#include "server/documents/documents_messages.h"
#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_test_support.h"

namespace oske::documents {
namespace {

using namespace testing;

// refusal() returns a std::string, so comparing it with these pointers compares the text up to the
// terminating zero and not the addresses.
const char* const TOO_MANY = INDIVIDUAL_TOO_MANY_ROWS.data();
const char* const NO_FIT = INDIVIDUAL_NOT_ONE_PAGE.data();

// googletest builds a new fixture for each test, so the folder starts empty and changes to object_
// do not reach other tests.
class IndividualInvoiceTest : public ::testing::Test {
 protected:
  fs::path draw(const std::string& recipient, const Json& documents, const Json& extra_groups = Json::array()) {
    fs::path file = dir_.path() / "individual.pdf";
    // The HOUSE group comes first, so the lookup has to pass over a group of another kind before
    // it meets the right one.
    Json details = Json::array({group("HOUSE", "", Json::array()), group("INDIVIDUAL", recipient, documents)});
    // Extra groups go behind the matching one; they serve as near misses that must not be picked.
    for (const Json& g : extra_groups) details.push_back(g);
    generate_compact_individual_invoice_pdf(object_, group("INDIVIDUAL", recipient, documents), details, file,
                                            accounting_unicode_font(), stamp_time());
    return file;
  }

  // The refusal's message, after checking that no file (temporary or complete) was left.
  std::string refusal(const std::string& recipient, const Json& documents) {
    // Only ValidationError counts as a refusal. Another exception type leaves this function and
    // fails the test.
    try {
      draw(recipient, documents);
    } catch (const ValidationError& e) {
      EXPECT_TRUE(files_in(dir_.path()).empty());
      return e.what();
    }
    // Returned as text, so that a missing refusal shows up readably in the failed comparison.
    return "no refusal";
  }

  store::testing::TempDir dir_;
  Json object_ = object_record();
};

TEST_F(IndividualInvoiceTest, OnePageForTheRecipient) {
  // Two work rows and one expense here plus one work row below make four numbered rows, which is
  // why the number 4 is looked for further down.
  Json first = worksheet("TN-B-2025-0007", "2025-05-06", 2, 1);
  first["items"][0]["mechanism"] = true;
  Json second = worksheet("TN-B-2025-0009", "2025-05-08", 1);
  fs::path pdf = draw("Jānis Bērziņš", Json::array({first, second}));
  expect_sound_pdf(pdf, "Individuālais rēķins — Jānis Bērziņš", 1);
  std::string text = pdf_text(pdf);
  for (const char* expected : {"OSKE TROMBEL",
                               "Rēķins par veiktajiem darbiem",
                               "INDIVIDUĀLAIS RĒĶINS",
                               "OBJ-2025-0003",
                               "Ķēniņu iela 12, Rīga",
                               "Periods: 01.05.2025 – 31.05.2025",
                               "Saņēmējs: Jānis Bērziņš",
                               "Norēķins: individuāls",
                               "VEIKTIE DARBI",
                               "06.05.2025 · TN-B-2025-0007 · Rev.1",
                               "08.05.2025 · TN-B-2025-0009 · Rev.1",
                               "SK-100 · Mehānisms",
                               "Citi izdevumi · Materiāli 1",
                               "APRĒĶINS",
                               "Koeficientu piemaksas",
                               "Amortizācija",
                               "Citi izdevumi",
                               "Kopā bez PVN",
                               "PAVISAM",
                               "PDF ģenerēts: 02.06.2025 09:07:05",
                               "OSKE TROMBEL · 1/1"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_EQ(count_of(text, "Jānis Bērziņš"), 2u);  // header and "Saņēmējs: "
  std::vector<Word> words = pdf_words(pdf);
  EXPECT_EQ(words_named(words, "4").size(), 1u);  // one row number running over both worksheets
  // The calculation block has eight rows with an expense, seven without.
  EXPECT_NEAR(words_named(words, "APRĒĶINS").at(0).x_min, 277.28, 1.0);
}

TEST_F(IndividualInvoiceTest, DensitySwitchesAfterFourteenLogicalRows) {
  // The worksheet line is the extra logical row: 13 + 1 = 14 keeps the roomy style, 14 + 1 = 15
  // reaches the dense one.
  for (auto [work_rows, step, size] : {std::tuple{13, 26.0, 8.1}, std::tuple{14, 23.0, 7.6}}) {
    SCOPED_TRACE(work_rows);
    fs::path pdf = draw("Dz. 5", Json::array({worksheet("TN-B-2025-0001", "2025-05-06", work_rows)}));
    std::vector<Word> words = pdf_words(pdf);
    const Word one = words_named(words, "1").at(0), two = words_named(words, "2").at(0);
    // The gap between row numbers 1 and 2 is one row height. Word positions grow downwards, so the
    // second row has the larger y.
    EXPECT_NEAR(two.y_min - one.y_min, step, 0.01);
    // Box heights scale with the font size: the service text against the column titles (size 7).
    const Word name = words_named(words, "Santehnikas").at(0), title = words_named(words, "Darbs").at(0);
    EXPECT_NEAR((name.y_max - name.y_min) / (title.y_max - title.y_min), size / 7, 0.01);
    fs::remove(pdf);
  }
}

TEST_F(IndividualInvoiceTest, RowLimits) {
  // 19 work rows and no expenses fit; the block then ends above y = 54.
  fs::path pdf = draw("Dz. 5", Json::array({worksheet("TN-B-2025-0001", "2025-05-06", 19)}));
  expect_sound_pdf(pdf, "Individuālais rēķins — Dz. 5", 1);
  std::vector<Word> words = pdf_words(pdf);
  const Word total = words_named(words, "PAVISAM").at(0);
  // Word boxes are measured from the top of the page and the limit from the bottom, hence the
  // subtraction from PAGE_H.
  EXPECT_GT(PAGE_H - total.y_max, 54 - 4);
  EXPECT_NE(pdf_text(pdf).find("19"), std::string::npos);
  // The refusals below expect an empty folder, so the accepted invoice has to go first.
  fs::remove(pdf);

  // One row more than the case above costs 23 points, and the block would end near 45 instead of
  // 68.
  EXPECT_EQ(refusal("Dz. 5", Json::array({worksheet("TN-B-2025-0001", "2025-05-06", 20)})), NO_FIT);
  // 25 logical rows fail on the count before any measuring; 24 get as far as the measuring.
  EXPECT_EQ(refusal("Dz. 5", Json::array({worksheet("TN-B-2025-0001", "2025-05-06", 24)})), TOO_MANY);
  // 21 work rows, 2 expenses and 2 worksheet lines make 25, so expenses and worksheet lines are
  // shown to count towards the limit.
  EXPECT_EQ(refusal("Dz. 5", Json::array({worksheet("A", "2025-05-06", 10, 2), worksheet("B", "2025-05-07", 11)})),
            TOO_MANY);
  // 21 work rows, 1 expense and 2 worksheet lines make exactly 24. The count lets that through,
  // and the 22 table rows of 23 points then leave no room for the block.
  EXPECT_EQ(refusal("Dz. 5", Json::array({worksheet("A", "2025-05-06", 11, 1), worksheet("B", "2025-05-07", 10)})),
            NO_FIT);
}

TEST_F(IndividualInvoiceTest, FindsItsOwnRecipientCaseIncluded) {
  Json mine = Json::array({worksheet("TN-MAZAIS", "2025-05-06", 1)});
  Json other = group("INDIVIDUAL", "Dz. 5", Json::array({worksheet("TN-LIELAIS", "2025-05-06", 1)}));
  // The two recipients differ only in the case of the first letter, so a lookup that ignored case
  // could not tell them apart.
  fs::path pdf = draw("dz. 5", mine, Json::array({other}));
  std::string text = pdf_text(pdf);
  EXPECT_NE(text.find("TN-MAZAIS"), std::string::npos);
  EXPECT_EQ(text.find("TN-LIELAIS"), std::string::npos);
  fs::remove(pdf);

  fs::path file = dir_.path() / "individual.pdf";
  try {
    // Called directly because draw() always adds a matching group. Here one group has the right
    // kind but another case, and the other holds the right worksheets under the wrong kind and
    // recipient.
    generate_compact_individual_invoice_pdf(object_, group("INDIVIDUAL", "DZ. 5", mine),
                                            Json::array({other, group("HOUSE", "", mine)}), file,
                                            accounting_unicode_font(), stamp_time());
    FAIL() << "expected a refusal";
  } catch (const ValidationError& e) {
    EXPECT_STREQ(e.what(), INDIVIDUAL_DETAIL_MISSING.data());
  }
  EXPECT_TRUE(files_in(dir_.path()).empty());
}

TEST_F(IndividualInvoiceTest, EmptyRecipientAndMissingTexts) {
  // The work date is not a date on purpose; the worksheet line is expected to print it as it
  // stands.
  Json document = worksheet("TN-B-2025-0001", "vakar", 1);
  object_["object_code"] = "";
  object_["location"] = nullptr;
  object_["period_start"] = nullptr;
  fs::path pdf = draw("", Json::array({document}));
  expect_sound_pdf(pdf, "Individuālais rēķins — nenorādīts saņēmējs", 1);
  std::string text = pdf_text(pdf);
  // The placeholder appears twice, beside the subtitle and in the recipient line, just as a real
  // name does.
  EXPECT_EQ(count_of(text, "nenorādīts saņēmējs"), 2u);
  EXPECT_NE(text.find("Saņēmējs: nenorādīts saņēmējs"), std::string::npos);
  EXPECT_NE(text.find("Periods: —"), std::string::npos);
  EXPECT_NE(text.find("vakar · TN-B-2025-0001"), std::string::npos);
  // Without expenses on any worksheet, neither an expense row nor the expense line of the
  // calculation block may appear.
  EXPECT_EQ(text.find("Citi izdevumi"), std::string::npos);
  // The comma belongs to the street followed by a location, so with a null location it must be
  // gone.
  EXPECT_EQ(text.find("Ķēniņu iela 12,"), std::string::npos);
}

TEST_F(IndividualInvoiceTest, StressTextsStayApartInsideThePageAndEveryProductChecks) {
  object_ = stress_object();
  // Three worksheets: every later worksheet line follows a row's rule.
  fs::path pdf = draw(STRESS_PERSON, Json::array({stress_worksheet("TN-ĀŽ-2026-000001", "2026-11-19", 3, 1),
                                                  stress_worksheet("TN-ĀŽ-2026-000002", "2026-11-20", 3, 0),
                                                  stress_worksheet("TN-ĀŽ-2026-000003", "2026-11-21", 2, 0)}));
  expect_sound_pdf(pdf, "Individuālais rēķins — " + STRESS_PERSON, 1);
  expect_clean_layout(pdf, Frame{38 - 0.5, 5 * MM, PAGE_W - 38 + 0.5, PAGE_H - 5 * MM});
  const std::string text = pdf_text(pdf);
  // Eight is the number of work rows, 3 + 3 + 2; the expense row is not among the products
  // counted.
  EXPECT_EQ(expect_products_check(text, INVOICE_ROW), 8u) << text;
  EXPECT_NE(text.find("2,675 €"), std::string::npos);
  for (const char* line : {"19.11.2026 · TN-ĀŽ-2026-000001 · Rev.1", "20.11.2026 · TN-ĀŽ-2026-000002 · Rev.1",
                           "21.11.2026 · TN-ĀŽ-2026-000003 · Rev.1"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST_F(IndividualInvoiceTest, LongHeaderTextsMoveTheTableDownAndCanRefuseTheFit) {
  // 19 rows fit under a one-line header; under a three-line address and a two-line recipient they no longer do.
  Json rows = Json::array({worksheet("TN-B-2025-0001", "2025-05-06", 19)});
  fs::path pdf = draw("Dz. 5", rows);
  expect_clean_layout(pdf);
  fs::remove(pdf);
  object_ = stress_object();
  // The wrapped lines add 11.5 * 2 + 10 = 33 points, which lowers the block's end from about 68 to
  // about 35, under the limit of 54.
  EXPECT_EQ(refusal(STRESS_PERSON, rows), NO_FIT);
}

}  // namespace
}  // namespace oske::documents
