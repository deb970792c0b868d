/*
 * Lays out one recipient's invoice on a single page: a header, a table of work and expense rows
 * under worksheet lines, and a calculation block. The entry function finds the recipient's detail
 * group, counts its rows and works out where the table will end, so that it can refuse before
 * drawing. Drawing then moves down the page through a y that header() sets first, while the
 * calculation block is placed from the computed table end. Both must reach the same height, so a
 * step changed in the drawing has to be changed in the constants too.
 */
#include "server/documents/individual_invoice.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "common_core/core/errors.h"
#include "server/documents/compact_invoice.h"
#include "server/documents/documents_messages.h"
#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_font.h"
#include "server/documents/pdf_formats.h"
#include "server/objects/objects_messages.h"

namespace oske::documents {
namespace {

using namespace invoice_palette;
using namespace detail;

// Passing this limit does not mean the page fits: 24 logical rows go on to the height check, which
// can still refuse them.
constexpr std::size_t MAX_LOGICAL_ROWS = 24;
// The worksheet line counts too: 13 work rows on one worksheet make 14 logical rows and stay
// roomy, 14 make 15 and turn dense.
constexpr std::size_t DENSE_FROM = 15;
// Stands for the header with one-line texts. The steps in header() take 146 of the 166 before the
// column band is drawn, so a step changed there must be carried over to this constant.
constexpr double TABLE_TOP = PAGE_H - 166;
// The 13 down to the first worksheet line and the 3 below it, as the drawing loop steps them.
constexpr double HEADING_STEP = 13 + 3;
// The footer's baseline is at 25, so a block that ends at 54 or higher stays clear of it.
constexpr double BLOCK_FLOOR = 54;

// The key looks up the amount in the group's sums and also decides which rows get a rule or the
// larger total style.
struct CalcRow {
  const char* label;
  const char* key;
};

// Gives seven rows, or eight with expenses. The count feeds the height check, so the same list
// must be used for measuring and drawing.
std::vector<CalcRow> calculation_rows(bool has_expenses) {
  std::vector<CalcRow> rows{{"Darbi", "service_base"},
                            {"Koeficientu piemaksas", "work_coefficient_amount"},
                            {"Amortizācija", "mechanism_amount"},
                            {"Transports", "transport_amount"}};
  if (has_expenses) rows.push_back({"Citi izdevumi", "expense_total"});
  rows.push_back({"Kopā bez PVN", "subtotal"});
  rows.push_back({"PVN", "vat_amount"});
  rows.push_back({"PAVISAM", "total"});
  return rows;
}

constexpr double ADDRESS_SIZE = 9.3, ADDRESS_LEADING = 11.5;
constexpr double RECIPIENT_SIZE = 7.8, RECIPIENT_LEADING = 10;
// A later worksheet's line sits this far under the previous row's baseline point: 11 under that row's rule (which
// lies 10 under it), so the rule is never drawn through the line and the line reads with the rows below it.
constexpr double LATER_HEADING_STEP = 21;

struct HeaderTexts {
  std::string address, period, recipient_line;
};

// Built once and handed to both header_growth() and header(), so the texts that are measured are
// the ones that are drawn.
HeaderTexts header_texts(const Json& object, const std::string& recipient) {
  return {address_line(object), "Periods: " + period_text(object), "Saņēmējs: " + recipient};
}

constexpr const char* SETTLEMENT = "Norēķins: individuāls";

// How much lower the table starts than at its fixed place: the extra lines of a wrapped address and recipient.
double header_growth(PdfCanvas& canvas, const HeaderTexts& texts) {
  // The sizes and right-hand texts must match the header_line calls in header(), or the computed
  // table top drifts from the drawn one.
  const auto address = header_line_count(canvas, texts.address, ADDRESS_SIZE, texts.period, 7.6);
  const auto recipient = header_line_count(canvas, texts.recipient_line, RECIPIENT_SIZE, SETTLEMENT, 7.6);
  // Only lines after the first add height: a three-line address and a two-line recipient give 11.5
  // * 2 + 10 * 1 = 33.
  return ADDRESS_LEADING * static_cast<double>(address - 1) + RECIPIENT_LEADING * static_cast<double>(recipient - 1);
}

// Any incoming y is overwritten; on return y is where the caller's table loop goes on from.
void header(PdfCanvas& canvas, const Json& object, const std::string& recipient, const HeaderTexts& texts, double& y) {
  const double right = PAGE_W - MARGIN;
  y = PAGE_H - 39;
  canvas.text_left(MARGIN, y, "OSKE TROMBEL", 18, C_TEXT);
  const std::string subtitle = "Rēķins par veiktajiem darbiem";
  canvas.text_left(MARGIN, y - 14, subtitle, 8.2, C_MUTED);
  canvas.text_right(right, y, "INDIVIDUĀLAIS RĒĶINS", 11.8, C_TEXT);
  // The recipient beside the subtitle gets the room the subtitle leaves; "Saņēmējs:" below prints it whole.
  const double room = CONTENT_W - canvas.text_width(subtitle, 8.2) - 14;
  canvas.text_right(right, y - 14, fitted(canvas, recipient, 8.4, room), 8.4, C_ACCENT);
  std::string code = text_of(object, "object_code");
  canvas.text_right(right, y - 27, fitted(canvas, code.empty() ? "—" : code, 7.4, room), 7.4, C_MUTED);
  y -= 42;
  canvas.line(MARGIN, y, right, y, C_ACCENT, 1.5);
  y -= 18;
  header_line(canvas, y, texts.address, ADDRESS_SIZE, C_TEXT, texts.period, 7.6, ADDRESS_LEADING);
  y -= 13;
  header_line(canvas, y, texts.recipient_line, RECIPIENT_SIZE, C_MUTED, SETTLEMENT, 7.6, RECIPIENT_LEADING);
  y -= 24;
  canvas.text_left(MARGIN, y, "VEIKTIE DARBI", 8.8, C_TEXT);
  y -= 10;
  draw_column_band(canvas, y);
}

}  // namespace

void generate_compact_individual_invoice_pdf(const Json& object, const Json& group, const Json& detail_groups,
                                             const std::filesystem::path& file, const std::string& font_name,
                                             std::chrono::system_clock::time_point generated_at) {
  ensure_pdf_library();
  const std::string billing_recipient = text_of(group, "billing_recipient");
  // The lookup takes the raw recipient, which may be empty; the placeholder text for an empty one
  // is made later and is for display only.
  const Json* detail = find_detail_group(detail_groups, "INDIVIDUAL", billing_recipient);
  if (detail == nullptr) throw ValidationError(std::string(INDIVIDUAL_DETAIL_MISSING));
  const Json& documents = list_of(*detail, "documents");

  // Two items and an expense on one worksheet plus one item on another give 4 table rows and, with
  // two worksheet lines, 6 logical rows.
  std::size_t logical_rows = 0;
  std::size_t table_rows = 0;
  bool has_expenses = false;
  for (const Json& document : documents) {
    std::size_t expenses = list_of(document, "expenses").size();
    table_rows += list_of(document, "items").size() + expenses;
    logical_rows += 1;
    has_expenses = has_expenses || expenses > 0;
  }
  logical_rows += table_rows;
  if (logical_rows > MAX_LOGICAL_ROWS) {
    throw ValidationError(std::string(INDIVIDUAL_TOO_MANY_ROWS));
  }
  const bool dense = logical_rows >= DENSE_FROM;
  const double row_height = dense ? 23 : 26;
  const RowStyle style{row_height, row_height, dense ? 7.6 : 8.1, dense ? 6.1 : 6.5};

  // From here on an empty recipient is replaced by the placeholder, in the title fallback as well
  // as in the header.
  const std::string recipient = billing_recipient.empty() ? std::string(objects::NO_RECIPIENT) : billing_recipient;
  std::string title = text_of(group, "label");
  if (title.empty()) title = std::string(objects::INDIVIDUAL_GROUP_LABEL) + recipient;

  // The canvas draws into a temporary file that a refusal removes, so measuring with it leaves nothing behind.
  PdfCanvas canvas(file, font_name, title);
  const HeaderTexts texts = header_texts(object, recipient);
  const std::vector<CalcRow> rows = calculation_rows(has_expenses);
  // The size is unsigned, so subtracting 1 from an empty list would wrap to a huge number; hence
  // the separate case.
  const double later_headings = documents.empty() ? 0 : static_cast<double>(documents.size() - 1);
  // Follows the drawing loop without drawing. HEADING_STEP already holds 13 for every worksheet
  // line, so later ones add only the difference, 21 - 13 = 8.
  const double table_end = TABLE_TOP - header_growth(canvas, texts) -
                           HEADING_STEP * static_cast<double>(documents.size()) -
                           (LATER_HEADING_STEP - 13) * later_headings - row_height * static_cast<double>(table_rows);
  const double top = table_end - 35;
  const double height = 16 * static_cast<double>(rows.size()) + 8;
  // With 19 work rows on one worksheet and a one-line header on A4 (about 842 high), the table
  // ends near 223, the block starts near 188 and its seven rows need 120, so it ends near 68 and
  // fits. A twentieth row takes 23 more, which leaves about 45 and is refused.
  if (top - height < BLOCK_FLOOR) {
    throw ValidationError(std::string(INDIVIDUAL_NOT_ONE_PAGE));
  }

  double y = 0;
  header(canvas, object, recipient, texts, y);
  // Runs on through work rows, expenses and worksheets, so row numbers do not restart at a new
  // worksheet.
  int number = 0;
  bool first = true;
  for (const Json& document : documents) {
    y -= first ? 13 : LATER_HEADING_STEP;
    first = false;
    canvas.text_left(COL_WORK, y, fitted(canvas, worksheet_line(document), 6.8, PAGE_W - MARGIN - COL_WORK), 6.8,
                     C_MUTED);
    y -= 3;
    for (const Json& item : list_of(document, "items")) draw_work_row(canvas, item, ++number, y, style);
    for (const Json& expense : list_of(document, "expenses")) draw_expense_row(canvas, expense, ++number, y, style);
  }

  const Json& sums = value_of(group, "sums");
  canvas.text_left(BLOCK_X, top + 8, "APRĒĶINS", 7.2, C_MUTED);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double row_y = top - 16 * static_cast<double>(i);
    // A string_view makes the comparisons below compare characters; two const char pointers would
    // compare addresses.
    const std::string_view key = rows[i].key;
    const bool total = key == "total";
    if (key == "subtotal") canvas.line(BLOCK_X, row_y + 5, BLOCK_X + BLOCK_W, row_y + 5, C_LINE, 1.0);
    if (total) canvas.line(BLOCK_X, row_y + 5, BLOCK_X + BLOCK_W, row_y + 5, C_ACCENT, 1.2);
    const double size = total ? 10 : 7.8;
    const Rgb colour = total ? C_ACCENT : C_TEXT;
    canvas.text_left(BLOCK_X, row_y - 6, rows[i].label, size, colour);
    canvas.text_right(BLOCK_X + BLOCK_W, row_y - 6, invoice_money(value_of(sums, rows[i].key)), size, colour);
  }

  canvas.text_left(MARGIN, 25, generation_stamp(generated_at), 6.3, C_MUTED);
  canvas.text_right(PAGE_W - MARGIN, 25, "OSKE TROMBEL · 1/1", 6.3, C_MUTED);
  // Only this call puts the file under its final name; leaving the function earlier makes the
  // canvas drop its temporary file.
  canvas.finish();
}

}  // namespace oske::documents
