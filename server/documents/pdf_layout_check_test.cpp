/*
 * Checks the layout checker itself against small PDFs drawn for the purpose. The first test draws
 * each table entry on a page of its own, finishes the file and compares the reported faults with
 * the expected fragment. The second reads a two-page file back and compares positions, size and
 * width with the values it was drawn with. In both, canvas.finish() comes before any reading, and
 * drawing coordinates count from the bottom while the results count from the top.
 */
#include "server/documents/pdf_layout_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_font.h"
#include "server/store/store_test_support.h"

namespace oske::documents::testing {
namespace {

using invoice_palette::C_LINE;
using invoice_palette::C_TEXT;

std::string joined(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += f + "\n";
  return out;
}

struct Case {
  const char* name;
  std::function<void(PdfCanvas&)> draw;
  const char* fault;  // a part of the one expected fault; nullptr: clean
};

// Each drawing is one small page; y is measured from the bottom as the layouts draw.
TEST(PdfLayoutCheck, FindsEachKindOfFaultAndPassesCleanPages) {
  // Clean entries matter as much as faulty ones: they hold the tolerances down, so that ordinary
  // spacing is not reported.
  const Case cases[] = {
      {"apart words and a rule under them",
       [](PdfCanvas& c) {
         c.text_left(40, 700, "Ķēniņu iela 12", 9.3, C_TEXT);
         c.text_right(555, 700, "Periods: 01.05.2025 – 31.05.2025", 7.6, C_TEXT);
         c.line(38, 690, 557, 690, C_LINE);
       },
       nullptr},
      {"a row's name and code line stacked 7 points apart",
       [](PdfCanvas& c) {
         // The two words share an x range, so this passes only because their ink is compared, not
         // the full height of the font.
         c.text_left(66, 703, "Santehnikas darbi ģipškartona", 7.8, C_TEXT);
         c.text_left(66, 696, "SK-ĀĒŪ · Mehānisms", 6.2, C_TEXT);
       },
       nullptr},
      {"a long address over the right-aligned period",
       [](PdfCanvas& c) {
         c.text_left(38, 700,
                     "Ķēniņu iela 12 k-3, Rīga, Latvija, ieeja no pagalma puses caur vārtiem pie veikala, otrais "
                     "stāvs, dzīvoklis 5",
                     9.3, C_TEXT);
         // Poppler may return the collision as two overlapping boxes or as one word that is too
         // narrow. The messages say "overlaps" and "glyphs over one another", so the fragment
         // "over" fits either.
         c.text_right(557, 700, "Periods: 01.05.2025", 7.6, C_TEXT);
       },
       "over"},
      {"a rule 3 points above a baseline",
       [](PdfCanvas& c) {
         c.text_left(66, 700, "19.11.2026 · TN-A-2026-0001 · Rev.1", 6.8, C_TEXT);
         // Three points above the baseline is inside the ink of 6.8 pt digits and capitals.
         c.line(38, 703, 557, 703, C_LINE);
       },
       "crosses"},
      {"a vertical rule through a word",
       [](PdfCanvas& c) {
         c.text_left(100, 700, "Sadales", 8, C_TEXT);
         c.line(110, 690, 110, 720, C_LINE, 0.35);
       },
       "crosses"},
      {"two columns one point apart",
       [](PdfCanvas& c) {
         // One column ends at 300 and the next starts at 301. The gap of 1 pt is under MIN_GAP,
         // yet the boxes do not overlap, so "touches" is the message to expect.
         c.text_right(300, 700, "1000.00 EUR", 7.4, C_TEXT);
         c.text_left(301, 700, "Ozolu", 7.4, C_TEXT);
       },
       "touches"},
      {"text past the page edge", [](PdfCanvas& c) { c.text_left(500, 700, "Brīvības gatve 214", 9, C_TEXT); },
       "leaves the printable frame"},
      {"text under the footer line", [](PdfCanvas& c) { c.text_left(40, 6, "OSKE TROMBEL · 1. lapa", 6.2, C_TEXT); },
       "leaves the printable frame"},
  };
  store::testing::TempDir dir;
  const std::string font = accounting_unicode_font();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / "case.pdf";
    PdfCanvas canvas(file, font, "Tests");
    c.draw(canvas);
    canvas.finish();
    // Uses the default frame and the unkerned setting, which suits text drawn through the canvas.
    const std::vector<std::string> faults = pdf_layout_faults(file);
    if (c.fault == nullptr) {
      EXPECT_TRUE(faults.empty()) << joined(faults);
    } else {
      ASSERT_FALSE(faults.empty());
      // The fragment is sought in the whole joined list, so further faults on the same page do not
      // fail the case.
      EXPECT_NE(joined(faults).find(c.fault), std::string::npos) << joined(faults);
    }
  }
}

TEST(PdfLayoutCheck, ReadsWordsAndRulesWhereTheyWereDrawn) {
  store::testing::TempDir dir;
  const auto file = dir.path() / "two-pages.pdf";
  {
    PdfCanvas canvas(file, accounting_unicode_font(), "Tests");
    canvas.text_left(100, 700, "Ā", 20, C_TEXT);
    canvas.new_page();
    canvas.line(50, 100, 200, 100, C_LINE, 1.5);
    canvas.finish();
  }
  const PdfLayout layout = read_pdf_layout(file);
  EXPECT_EQ(layout.pages, 2);
  ASSERT_EQ(layout.words.size(), 1u);
  const LaidWord& a = layout.words[0];
  EXPECT_EQ(a.page, 1);
  EXPECT_NEAR(a.size, 20, 0.05);
  EXPECT_NEAR(a.x_min, 100, 0.1);
  // The ink of a capital with a macron: from above the capital height down to the baseline.
  EXPECT_NEAR(a.ink_bottom, PAGE_H - 700, 0.1);
  // 0.73 × 20 = 14.6: the ink must begin more than 14.6 pt above the baseline, which shows that
  // the macron was measured too.
  EXPECT_LT(a.ink_top, PAGE_H - 700 - 0.73 * 20);
  ASSERT_EQ(layout.rules.size(), 1u);
  const LaidRule& r = layout.rules[0];
  EXPECT_EQ(r.page, 2);
  EXPECT_NEAR(r.x1, 50, 0.01);
  EXPECT_NEAR(r.x2, 200, 0.01);
  // Drawn at 100 from the bottom, so it must come back at PAGE_H - 100 from the top.
  EXPECT_NEAR(r.y1, PAGE_H - 100, 0.01);
  EXPECT_NEAR(r.width, 1.5, 0.01);
}

}  // namespace
}  // namespace oske::documents::testing
