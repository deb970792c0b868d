/*
 * Gives the PDF tests their three tools: shell runs that read a file back, expectations over what
 * was read, and JSON fixtures to draw from. run is the base of the readers, and expect_sound_pdf
 * builds on it; expect_clean_layout hands over to the layout checker instead. The fixtures nest:
 * item and calculations feed worksheet, and group sums the calculations of worksheets. The stress
 * versions start from the plain records and replace values with very long texts and awkward
 * numbers.
 */
#pragma once

// Shared helpers of the PDF tests: poppler/qpdf runs, word boxes and small invoice fixtures.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_core/core/json_text.h"
#include "common_core/core/money.h"
#include "server/documents/pdf_font.h"
#include "server/documents/pdf_layout_check.h"
#include "server/store/store_test_support.h"

namespace oske::documents::testing {

namespace fs = std::filesystem;

// `status` is the raw value of pclose: 0 for a clean exit, -1 when the command could not be
// started.
struct Run {
  int status;
  std::string out;
};

inline Run run(const std::string& command) {
  Run result{-1, {}};
  // Error output is merged into the result, so a failed expectation can print what the tool
  // complained about.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  result.status = ::pclose(pipe);
  return result;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Page 0 means the whole document; a positive number is passed as both first and last page.
inline std::string pdf_text(const fs::path& pdf, int page = 0) {
  std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  return run("pdftotext -layout" + range + " " + quoted(pdf) + " -").out;
}

inline std::string pdf_info(const fs::path& pdf) { return run("pdfinfo " + quoted(pdf)).out; }

inline int page_count(const fs::path& pdf) {
  std::smatch m;
  const std::string info = pdf_info(pdf);
  // Returns 0 when pdfinfo printed no page count, for instance because the file could not be read.
  return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m.str(1)) : 0;
}

// A word of `pdftotext -bbox`, in points with y growing downwards from the top of the page.
struct Word {
  int page;
  double x_min, y_min, x_max, y_max;
  std::string text;
};

// The text stays as pdftotext escaped it, so an ampersand is found as "&amp;". The y range is
// poppler's full font box, unlike the ink range of a LaidWord.
inline std::vector<Word> pdf_words(const fs::path& pdf) {
  std::string html = run("pdftotext -bbox " + quoted(pdf) + " -").out;
  std::vector<Word> words;
  int page = 0;
  static const std::regex token(
      R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), token); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    if (m.str(0) == "<page ") {
      ++page;
      continue;
    }
    words.push_back(
        {page, std::stod(m.str(1)), std::stod(m.str(2)), std::stod(m.str(3)), std::stod(m.str(4)), m.str(5)});
  }
  return words;
}

// Matches the whole word exactly; page 0 accepts a word from any page.
inline std::vector<Word> words_named(const std::vector<Word>& words, const std::string& text, int page = 0) {
  std::vector<Word> out;
  for (const auto& w : words)
    if (w.text == text && (page == 0 || w.page == page)) out.push_back(w);
  return out;
}

// Counts matches that do not overlap, so "aaa" holds "aa" once. `part` must not be empty, because
// the search moves on by its length.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
  return n;
}

// The checks every invoice passes: a sound file with one embedded font on A4 pages, its title and author.
inline void expect_sound_pdf(const fs::path& pdf, const std::string& title, int pages) {
  // A failed ASSERT leaves this helper only; the calling test carries on.
  ASSERT_TRUE(fs::is_regular_file(pdf));
  Run check = run("qpdf --check " + quoted(pdf));
  EXPECT_EQ(check.status, 0) << check.out;
  std::string info = pdf_info(pdf);
  // The padding is pdfinfo's own column layout, and the closing newline makes the title match in
  // full and not just as a beginning.
  EXPECT_NE(info.find("Title:           " + title + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Author:          OSKE TROMBEL\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595.28 x 841.89 pts (A4)"), std::string::npos) << info;
  // cairo embeds the one face as a WinAnsi subset and a CID subset: every row must be that face, embedded.
  std::string fonts = run("pdffonts " + quoted(pdf)).out;
  std::vector<std::string> rows;
  std::size_t start = 0;
  // Splits at newlines; text after the last one is not kept as a row.
  for (std::size_t end; (end = fonts.find('\n', start)) != std::string::npos; start = end + 1)
    rows.push_back(fonts.substr(start, end - start));
  ASSERT_GE(rows.size(), 3u) << fonts;  // two header lines, then the fonts
  for (std::size_t i = 2; i < rows.size(); ++i) {
    // The plus sign ends the tag that PDF puts before the name of a subset font.
    EXPECT_NE(rows[i].find("+DejaVuSans "), std::string::npos) << fonts;
    EXPECT_NE(rows[i].find(" yes yes yes "), std::string::npos) << fonts;  // embedded, subset, with Unicode map
  }
  // Keeps the drawn files for a look when OSKE_PDF_TEST_OUT names a folder.
  if (const char* out = std::getenv("OSKE_PDF_TEST_OUT"); out != nullptr) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name goes in front, so files of the same name from different tests do not replace
    // one another. The folder must already exist.
    fs::copy_file(pdf, fs::path(out) / (std::string(test->name()) + "-" + pdf.filename().string()),
                  fs::copy_options::overwrite_existing);
  }
}

// line_total is the plain product of two doubles, so pick values whose product needs no rounding;
// stress_item rounds its own.
inline Json item(const std::string& code, const Json& name, double quantity, double price, bool mechanism = false) {
  return Json{{"position", 1},        {"code", code},           {"quantity", quantity},
              {"unit_price", price},  {"mechanism", mechanism}, {"line_total", quantity * price},
              {"service_code", code}, {"catalog_name", name},   {"catalog_unit", "gab."}};
}

// Amounts for a sheet with no extras at 21 % VAT: a base of 100 gives 21 of VAT and a total of
// 121.
inline Json calculations(double base) {
  return Json{{"service_base", base},      {"work_coefficient_amount", 0.0},
              {"mechanism_amount", 0.0},   {"transport_amount", 0.0},
              {"expense_total", 0.0},      {"subtotal", base},
              {"vat_amount", base * 0.21}, {"total", base * 1.21}};
}

inline Json worksheet(const std::string& id, const std::string& date, int work_rows, int expense_rows = 0) {
  Json items = Json::array();
  for (int i = 0; i < work_rows; ++i)
    items.push_back(item("SK-" + std::to_string(100 + i), "Santehnikas darbi Nr. " + std::to_string(i + 1), 1, 10));
  Json expenses = Json::array();
  for (int i = 0; i < expense_rows; ++i)
    expenses.push_back(Json{{"description", "Materiāli " + std::to_string(i + 1)}, {"amount", 5.5}});
  // Each row is 1 × 10, so the base is ten times the row count: three rows give 30 and a total of
  // 36.30.
  return Json{{"document_id", id},
              {"revision", 1},
              {"work_date", date},
              {"address", "Ķēniņu iela 12"},
              {"workers", Json::array({"Jānis Bērziņš"})},
              {"items", items},
              {"expenses", expenses},
              {"work_coefficient", 1},
              {"transport_coefficient", 1},
              {"transport_price", 0},
              {"mechanism_rate", 0},
              {"vat_rate", 21},
              {"calculations", calculations(10.0 * work_rows)}};
}

// The period ends on 2025-05-31, so pdf_period_key gives "2025-05" for this record.
inline Json object_record() {
  return Json{{"id", 7},
              {"object_code", "OBJ-2025-0003"},
              {"name", "Ozolu nams"},
              {"address", "Ķēniņu iela 12"},
              {"location", "Rīga"},
              {"object_type", "Vienreizējs"},
              {"period_id", nullptr},
              {"period_start", "2025-05-01"},
              {"period_end", "2025-05-31"}};
}

inline Json group(const std::string& type, const std::string& recipient, const Json& documents) {
  std::string label = type == "HOUSE"
                          ? "Mājas rēķins"
                          : "Individuālais rēķins — " + (recipient.empty() ? "nenorādīts saņēmējs" : recipient);
  // Starting from zeros gives each key a number to add to. A document with a calculation key
  // outside this set would make get<double> throw on the null just created. Bases of 10 and 20 add
  // up to a service_base of 30.
  Json sums = calculations(0);
  for (const Json& d : documents)
    for (auto& [key, value] : d["calculations"].items()) sums[key] = sums[key].get<double>() + value.get<double>();
  return Json{{"billing_type", type},
              {"billing_recipient", recipient},
              {"label", label},
              {"documents", documents},
              {"sums", sums}};
}

// The layout check over a finished PDF: no text over text, no rule through text, nothing outside `frame`.
inline void expect_clean_layout(const fs::path& pdf, const Frame& frame = printable_frame(),
                                Setting setting = Setting::kUnkerned) {
  // The default limit applies, so a badly broken page lists twenty faults and a count of the rest.
  const std::vector<std::string> faults = pdf_layout_faults(pdf, frame, setting);
  std::string listed;
  for (const std::string& f : faults) listed += f + "\n";
  EXPECT_TRUE(faults.empty()) << pdf.filename().string() << "\n" << listed;
}

// Reads every work row of the text (pdftotext -layout) that prints quantity, unit price and amount, and expects
// money_round(quantity × price) to be the printed amount. `row` captures the three numbers; the invoices write a
// decimal comma. Returns how many rows were read.
inline std::size_t expect_products_check(const std::string& text, const std::regex& row) {
  // The count matters to the caller: a pattern that matches no line fails nothing here and merely
  // returns 0.
  std::size_t rows = 0;
  std::size_t start = 0;
  // Turns the decimal comma into a point and reads the text as a Decimal, so the product is free
  // of binary rounding.
  auto number = [](std::string t) {
    std::replace(t.begin(), t.end(), ',', '.');
    return core::dec(Json(t));
  };
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    ++rows;
    const core::Decimal product = core::money_round(number(m.str(1)) * number(m.str(2)));
    // The printed amount is brought to two decimals first, because the comparison is between
    // texts.
    EXPECT_EQ(product.to_string(), number(m.str(3)).quantize_half_up(2).to_string()) << line;
  }
  return rows;
}
// The row "2,5  3,333 €  8,33 €" gives 2.5 × 3.333 = 8.3325, which rounds to 8.33. The leading
// whitespace keeps a match from starting in the middle of a code, and the anchor ties the amount
// to the end of the line.
inline const std::regex INVOICE_ROW(R"re(\s(\d[\d,]*)\s+(-?\d[\d,]*) €\s+(-?\d[\d,]*) €\s*$)re");
// A price too wide for its cell of the work-details table keeps its number on the row's line; "EUR" wraps below.
inline const std::regex REPORT_ROW(R"re(\s(\d[\d,]*)\s+(-?\d[\d.]*)(?: EUR)?\s+(?:Jā|Nē)\s+(-?\d[\d.]*) EUR)re");

// The first `n` characters (code points) of `text`, which must have that many.
inline std::string chars(const std::string& text, std::size_t n) {
  // Steps over a lead byte and then over its UTF-8 continuation bytes, whose top two bits are 10.
  // The first character of "Ēka" therefore takes two bytes, and a letter is not cut in half. The
  // texts below are built during static initialisation, so one that is too short stops the program
  // before a test runs.
  std::size_t i = 0;
  for (std::size_t count = 0; count < n; ++count) {
    if (i >= text.size()) throw std::logic_error("text too short for the fixture");
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Stress texts: the longest that real data holds, with Latvian diacritics throughout.
inline const std::string STRESS_ADDRESS = chars(
    "Ķēniņu iela 12 k-3, ieeja no pagalma puses caur vārtiem pie veikala “Žubīte”, otrais stāvs, dzīvoklis 5, "
    "kāpņu telpa Nr. 2, pie Ģertrūdes baznīcas, Ūdensvada ielas stūrī, ēka B",
    150);
inline const std::string STRESS_LOCATION = chars(
    "Rīga, Latgales priekšpilsēta, Maskavas forštate, Ķengaraga apkaime, pie Daugavas krasta promenādes un "
    "Lāčplēša ielas krustojuma, Latvijas Republika, LV-1019",
    150);
inline const std::string STRESS_PERSON =
    chars("Ēvalds Pēteris Ķīlītis-Žagariņš, SIA “Ūdensvadu un Kanalizācijas Ģenerāluzņēmējs Ļoti Garš Nosaukums”", 95);

// Quantities from 0,001 to 100 000 with prices of up to four decimals; every product rounds to its line amount.
inline Json stress_item(int i) {
  static const std::pair<const char*, const char*> CASES[] = {
      {"0.001", "2.675"}, {"100000", "0.0125"},   {"1234.567", "12.3456"}, {"10", "27.345"},
      {"2.5", "3.333"},   {"0.333", "9999.9999"}, {"99999.999", "1.5"},    {"7", "0.01"},
  };
  // The index wraps round the table, so any non-negative row number works. The table has an even
  // length, so a given pair of numbers meets the same text width each time.
  const auto& [q, p] = CASES[static_cast<std::size_t>(i) % std::size(CASES)];
  // The factors are read from text as decimals, since a value such as 2.675 has no exact double;
  // they become doubles only after the product has been rounded.
  const core::Decimal quantity = core::dec(Json(q)), price = core::dec(Json(p));
  // Long and short texts alternate while `mechanism` follows every third row, so the first four
  // rows already show all four combinations.
  const bool wide = i % 2 == 0;
  return Json{
      {"code", wide ? "ŪK-ĀŽ-" + std::to_string(100000 + i) + "-ĢĒRTRŪDES-ŠĶIDRĀ-IZOLĀCIJA-ĻOTI-GARŠ-KODS"
                    : "SK-" + std::to_string(i)},
      {"service_code", wide ? "ŪK-ĀŽ-" + std::to_string(100000 + i) + "-ĢĒRTRŪDES-ŠĶIDRĀ-IZOLĀCIJA-ĻOTI-GARŠ-KODS"
                            : "SK-" + std::to_string(i)},
      {"catalog_name", wide ? "ŪDENSVADA UN KANALIZĀCIJAS STĀVVADU NOMAIŅA AR ŠĶIDRĀS GUMIJAS IZOLĀCIJU"
                            : "Ūdensvada remonts Nr. " + std::to_string(i)},
      {"catalog_unit", wide ? "kompl. (m² virsmas)" : "gab."},
      {"quantity", quantity.to_double()},
      {"unit_price", price.to_double()},
      {"mechanism", i % 3 == 0},
      {"line_total", core::fnum(core::money_round(quantity * price))}};
}

inline Json stress_worksheet(const std::string& id, const std::string& date, int work_rows, int expense_rows) {
  // Starts with no rows, so the arrays exist but are empty before the stress rows are added.
  Json document = worksheet(id, date, 0, 0);
  for (int i = 0; i < work_rows; ++i) document["items"].push_back(stress_item(i));
  for (int i = 0; i < expense_rows; ++i) {
    document["expenses"].push_back(
        Json{{"description", "Materiāli: ūdensvada caurules, ķēdes, šķidrā gumija un stiprinājumi Nr. " +
                                 std::to_string(i + 1) + " no Ģertrūdes ielas noliktavas"},
             {"amount", 100000.0}});
  }
  document["address"] = STRESS_ADDRESS + ", " + STRESS_LOCATION;
  document["workers"] = Json::array({STRESS_PERSON, STRESS_PERSON + " jaunākais"});
  // Fixed figures that do not follow the rows but agree with one another: the five parts add up to
  // 231500, 21 % of that is 48615, and together they make 280115. Change one and the sums after it
  // must change too.
  document["calculations"] = Json{{"service_base", 100000.0},    {"work_coefficient_amount", 20000.0},
                                  {"mechanism_amount", 10000.0}, {"transport_amount", 1500.0},
                                  {"expense_total", 100000.0},   {"subtotal", 231500.0},
                                  {"vat_amount", 48615.0},       {"total", 280115.0}};
  document["mechanism_rate"] = 10;
  document["work_coefficient"] = 1.2;
  document["transport_coefficient"] = 1.25;
  return document;
}

inline Json stress_object() {
  Json object = object_record();
  // Address and location stay separate here, while stress_worksheet joins them in one field.
  object["address"] = STRESS_ADDRESS;
  object["location"] = STRESS_LOCATION;
  object["object_code"] = "OBJ-2026-9999";
  return object;
}

// Month, day, hour, minute and second are all below ten, so a stamp made from this time shows
// whether its fields are padded with zeros.
inline std::chrono::system_clock::time_point stamp_time() { return store::testing::local_time(2025, 6, 2, 9, 7, 5); }

// Files in `folder`, temporary ones included.
inline std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  // Looks at this folder alone, not below it, and lists subfolders as entries too. The order is
  // unspecified, so sort before comparing; a missing folder throws.
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

}  // namespace oske::documents::testing
