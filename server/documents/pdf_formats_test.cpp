/*
 * Runs tables of stored values through the print formats, and through the slug, download-name,
 * period and folder functions for PDF files. One row feeds a single value to every number format
 * that takes a stored value, so the rounding and separator rules of the documents can be compared
 * side by side. The name tests compare whole file names. The last test replaces two settings, the
 * clock and the application paths, because its results depend on them.
 */
#include "server/documents/pdf_formats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/documents/pdf_names.h"
#include "server/store/clock.h"
#include "server/store/paths.h"
#include "server/store/store_test_support.h"

namespace oske::documents {
namespace {

// Rows fill the fields by position, so a field added in the middle means shifting the texts of
// every row.
struct FormatCase {
  Json value;
  std::string invoice_money, report_money, quantity, label, report_label, invoice_price, report_price;
};

TEST(PdfFormats, NumbersPerDocument) {
  // One third shows the precisions apart: two decimals for money, six for a quantity, four for a
  // label or unit price, six significant digits for a report label. 2.675 is stored slightly below
  // its decimal value and gives 2,67; 0.125 is exact, and the tie goes to the even digit, 0,12.
  const std::vector<FormatCase> cases = {
      {2.5, "2,50 €", "2.50 EUR", "2,5", "2,5", "2.5", "2,50 €", "2.50 EUR"},
      {2.0, "2,00 €", "2.00 EUR", "2", "2", "2", "2,00 €", "2.00 EUR"},
      {1.25, "1,25 €", "1.25 EUR", "1,25", "1,25", "1.25", "1,25 €", "1.25 EUR"},
      {1.0 / 3.0, "0,33 €", "0.33 EUR", "0,333333", "0,3333", "0.333333", "0,3333 €", "0.3333 EUR"},
      {21, "21,00 €", "21.00 EUR", "21", "21", "21", "21,00 €", "21.00 EUR"},
      {1.5, "1,50 €", "1.50 EUR", "1,5", "1,5", "1.5", "1,50 €", "1.50 EUR"},
      {2.25, "2,25 €", "2.25 EUR", "2,25", "2,25", "2.25", "2,25 €", "2.25 EUR"},
      {1.2, "1,20 €", "1.20 EUR", "1,2", "1,2", "1.2", "1,20 €", "1.20 EUR"},
      {0.00001, "0,00 €", "0.00 EUR", "0,00001", "0", "1e-05", "0,00 €", "0.00 EUR"},
      {1e-7, "0,00 €", "0.00 EUR", "1e-07", "0", "1e-07", "0,00 €", "0.00 EUR"},
      {1234567.891, "1234567,89 €", "1234567.89 EUR", "1234567,891", "1234567,891", "1.23457e+06", "1234567,891 €",
       "1234567.891 EUR"},
      {1234.567, "1234,57 €", "1234.57 EUR", "1234,567", "1234,567", "1234.57", "1234,567 €", "1234.567 EUR"},
      {-12.345, "-12,35 €", "-12.35 EUR", "-12,345", "-12,345", "-12.345", "-12,345 €", "-12.345 EUR"},
      // Money is nearest to the stored double, not half-up; a unit price keeps its third decimal.
      {2.675, "2,67 €", "2.67 EUR", "2,675", "2,675", "2.675", "2,675 €", "2.675 EUR"},
      {27.3425, "27,34 €", "27.34 EUR", "27,3425", "27,3425", "27.3425", "27,3425 €", "27.3425 EUR"},
      {0.125, "0,12 €", "0.12 EUR", "0,125", "0,125", "0.125", "0,125 €", "0.125 EUR"},
      {0.001, "0,00 €", "0.00 EUR", "0,001", "0,001", "0.001", "0,001 €", "0.001 EUR"},
      {100000, "100000,00 €", "100000.00 EUR", "100000", "100000", "100000", "100000,00 €", "100000.00 EUR"},
      {nullptr, "0,00 €", "0.00 EUR", "0", "0", "0", "0,00 €", "0.00 EUR"},
      {0, "0,00 €", "0.00 EUR", "0", "0", "0", "0,00 €", "0.00 EUR"},
      {"3.5", "3,50 €", "3.50 EUR", "3,5", "3,5", "3.5", "3,50 €", "3.50 EUR"},
      {"abc", "0,00 €", "0.00 EUR", "0", "0", "0", "0,00 €", "0.00 EUR"},
      {1.23456789, "1,23 €", "1.23 EUR", "1,234568", "1,2346", "1.23457", "1,2346 €", "1.2346 EUR"},
      {-0.00004, "-0,00 €", "-0.00 EUR", "-0,00004", "-0", "-4e-05", "-0,00 €", "-0.00 EUR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(invoice_money(c.value), c.invoice_money);
    EXPECT_EQ(report_money(c.value), c.report_money);
    EXPECT_EQ(quantity_text(c.value), c.quantity);
    EXPECT_EQ(label_number(c.value), c.label);
    EXPECT_EQ(report_label_number(c.value), c.report_label);
    EXPECT_EQ(invoice_unit_price(c.value), c.invoice_price);
    EXPECT_EQ(report_unit_price(c.value), c.report_price);
  }
  EXPECT_EQ(invoice_money(Json::object().value("missing", Json())), "0,00 €");
  EXPECT_EQ(general_number(100000), "100000");
  // %g changes to the exponent form once the exponent reaches its precision of six; 100000 has
  // exponent five and stays plain.
  EXPECT_EQ(general_number(1000000), "1e+06");
}

TEST(PdfFormats, Dates) {
  // Columns: stored value, pdf_date, report_date. The last two differ only where the text is
  // empty.
  const std::vector<std::tuple<Json, std::string, std::string>> cases = {
      {"2025-05-03", "03.05.2025", "03.05.2025"},
      {"2025-05-03T14:22:01", "03.05.2025", "03.05.2025"},
      {"2025-5-3", "03.05.2025", "03.05.2025"},
      {"2025-02-30", "2025-02-30", "2025-02-30"},  // no such day: printed as stored
      {"03.05.2025", "03.05.2025", "03.05.2025"},
      {"vakar", "vakar", "vakar"},
      {"", "", "—"},
      {nullptr, "", "—"},
  };
  for (const auto& [value, pdf, report] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(pdf_date(value), pdf);
    EXPECT_EQ(report_date(value), report);
  }
  // Built from local fields and printed in local time, so the expected text does not depend on the
  // machine's zone; one-digit parts gain a zero.
  EXPECT_EQ(generation_stamp(store::testing::local_time(2025, 5, 3, 9, 7, 5)), "PDF ģenerēts: 03.05.2025 09:07:05");
}

TEST(PdfFormats, CutCountsCharactersNotBytesAndEndsWithAnEllipsis) {
  // "Ķēniņu iela" has 11 characters in 14 bytes, so limit 11 would cut it if bytes were counted.
  // Limit 19 falls on the 2 of "24"; that character gives way to the ellipsis, so no false number
  // is left.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"Ķēniņu iela", 7, "Ķēniņu…"},
      {"Ķēniņu iela", 11, "Ķēniņu iela"},
      {"Ķēniņu iela", 8, "Ķēniņu…"},  // no space before the ellipsis
      {"autopacēlāja noma 24 h", 19, "autopacēlāja noma…"},
      {"abc", 10, "abc"},
      {"abc", 3, "abc"},
      {"abcd", 1, "…"},
      {"ā", 0, ""},
  };
  for (const auto& [text, limit, cut] : cases) EXPECT_EQ(cut_chars(text, limit), cut) << text << " " << limit;
}

TEST(PdfNames, Slug) {
  // An accented letter that decomposes keeps its base letter (ņ becomes n); Ø, ß and € have no
  // such base and disappear. Hyphens inside stay, those at the ends go, and a value with nothing
  // left becomes "rekins".
  const std::vector<std::pair<Json, std::string>> cases = {
      {"Jānis Bērziņš", "Janis-Berzins"},
      {"Ķēniņu iela 12, Rīga", "Keninu-iela-12-Riga"},
      {"Ēka #5 / B", "Eka-5-B"},
      {"Māja_2-a", "Maja_2-a"},
      {"a--b", "a--b"},
      {"  -x- ", "x"},
      {"aØb€ß", "ab"},
      {"Straße ½", "Strae-12"},  // NFKD turns ½ into 1⁄2; the fraction slash is dropped
      {"", "rekins"},
      {"   ", "rekins"},
      {"---", "rekins"},
      {"Ø", "rekins"},
      {"#%&", "rekins"},
      {nullptr, "rekins"},
      {12, "12"},
  };
  for (const auto& [value, slug] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(safe_pdf_slug(value), slug);
  }
}

TEST(PdfNames, DownloadName) {
  Json object = {{"object_code", "OBJ-2025-0003"},
                 {"name", "Ozolu nams"},
                 {"address", "Ķēniņu iela 12, Rīga"},
                 {"period_end", "2025-05-31"},
                 {"actual_work_end", "2025-04-20"}};
  Json house = {{"kind", "HOUSE"}, {"recipient", ""}, {"label", "Mājas rēķins"}};
  // The month comes from period_end although the work ended in April, and the city after the comma
  // is left out of the address.
  EXPECT_EQ(accounting_pdf_download_name(object, house),
            "OSKE_TROMBEL_OBJ-2025-0003_Ozolu_nams_Keninu_iela_12_majas_rekins_2025-05.pdf");

  Json individual = {{"kind", "INDIVIDUAL"}, {"recipient", "Jānis Bērziņš"}, {"label", "x"}};
  // With a recipient present, the label "x" does not reach the name.
  EXPECT_EQ(accounting_pdf_download_name(object, individual),
            "OSKE_TROMBEL_OBJ-2025-0003_Ozolu_nams_Keninu_iela_12_Janis_Berzins_2025-05.pdf");

  Json no_recipient = {
      {"kind", "INDIVIDUAL"}, {"recipient", ""}, {"label", "Individuālais rēķins — nenorādīts saņēmējs"}};
  // An empty code and address get placeholder words, the empty name leaves no double underscore,
  // and without either date the name says "bez_perioda" rather than using the current month as
  // pdf_period_key does.
  Json bare = {{"object_code", ""}, {"name", ""}, {"address", ""}, {"period_end", nullptr}, {"actual_work_end", ""}};
  EXPECT_EQ(accounting_pdf_download_name(bare, no_recipient),
            "OSKE_TROMBEL_OBJ_Objekts_adrese_Individualais_rekins_nenoradits_sanemejs_bez_perioda.pdf");
  EXPECT_EQ(accounting_pdf_download_name(bare, Json{{"kind", "INDIVIDUAL"}}),
            "OSKE_TROMBEL_OBJ_Objekts_adrese_individualais_bez_perioda.pdf");

  object.erase("period_end");
  Json legacy = {{"kind", "LEGACY"}, {"path", "x.pdf"}, {"label", "Iepriekšējais rēķins"}};
  EXPECT_EQ(accounting_pdf_download_name(object, legacy),
            "OSKE_TROMBEL_OBJ-2025-0003_Ozolu_nams_Keninu_iela_12_Ieprieksejais_rekins_2025-04.pdf");
  EXPECT_EQ(accounting_pdf_download_name(object, Json{{"kind", "LEGACY"}}),
            "OSKE_TROMBEL_OBJ-2025-0003_Ozolu_nams_Keninu_iela_12_rekins_2025-04.pdf");
}

TEST(PdfNames, PeriodKeyAndFolders) {
  // Pinned because the last period below has no date and takes the current month.
  store::testing::PinnedClock clock(store::testing::local_time(2026, 1, 15));
  EXPECT_EQ(pdf_period_key(Json{{"period_end", "2025-05-31"}, {"actual_work_end", "2025-04-02"}}), "2025-05");
  EXPECT_EQ(pdf_period_key(Json{{"period_end", ""}, {"actual_work_end", "2025-04-02"}}), "2025-04");
  EXPECT_EQ(pdf_period_key(Json{{"period_end", nullptr}, {"actual_work_end", nullptr}}), "2026-01");

  store::testing::TempDir root;
  store::AppPaths saved = store::app_paths();  // NOLINT(performance-unnecessary-copy-initialization): set below
  store::set_app_paths({root.path() / "app", root.path() / "data-root"});
  auto folder = accounting_pdf_folder("2025-05");
  auto details = accounting_details_folder("2025-05");
  auto workers = worker_reports_folder();
  // The paths are process-wide, so they are put back before the checks; the folders were already
  // resolved under the temporary root.
  store::set_app_paths(saved);
  EXPECT_EQ(folder, root.path() / "app" / "data" / "accounting" / "2025" / "05");
  EXPECT_EQ(details, folder / "details");
  EXPECT_EQ(workers, root.path() / "app" / "reports" / "workers");
  // The folder functions create what they return, since the temporary root held none of these
  // directories.
  EXPECT_TRUE(std::filesystem::is_directory(details));
  EXPECT_TRUE(std::filesystem::is_directory(workers));
}

}  // namespace
}  // namespace oske::documents
