#include "server/documents/individual_invoice.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "common_core/core/errors.h"
#include "server/documents/compact_invoice.h"
#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_font.h"
#include "server/documents/pdf_formats.h"

namespace oske::documents {
namespace {

using namespace invoice_palette;
using namespace detail;

constexpr std::size_t MAX_LOGICAL_ROWS = 24;
constexpr std::size_t DENSE_FROM = 15;
constexpr double TABLE_TOP = PAGE_H - 166;
constexpr double HEADING_STEP = 13 + 3;
constexpr double BLOCK_FLOOR = 54;

struct CalcRow {
  const char* label;
  const char* key;
};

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

void header(PdfCanvas& canvas, const Json& object, const std::string& recipient, double& y) {
  const double right = PAGE_W - MARGIN;
  y = PAGE_H - 39;
  canvas.text_left(MARGIN, y, "OSKE TROMBEL", 18, C_TEXT);
  canvas.text_left(MARGIN, y - 14, "Rēķins par veiktajiem darbiem", 8.2, C_MUTED);
  canvas.text_right(right, y, "INDIVIDUĀLAIS RĒĶINS", 11.8, C_TEXT);
  canvas.text_right(right, y - 14, recipient, 8.4, C_ACCENT);
  std::string code = text_of(object, "object_code");
  canvas.text_right(right, y - 27, code.empty() ? "—" : code, 7.4, C_MUTED);
  y -= 42;
  canvas.line(MARGIN, y, right, y, C_ACCENT, 1.5);
  y -= 18;
  canvas.text_left(MARGIN, y, address_line(object), 9.3, C_TEXT);
  canvas.text_right(right, y, "Periods: " + period_text(object), 7.6, C_MUTED);
  y -= 13;
  canvas.text_left(MARGIN, y, "Saņēmējs: " + recipient, 7.8, C_MUTED);
  canvas.text_right(right, y, "Norēķins: individuāls", 7.6, C_MUTED);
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
  const Json* detail = find_detail_group(detail_groups, "INDIVIDUAL", billing_recipient);
  if (detail == nullptr) throw ValidationError("Individuālā rēķina darbu detalizācija nav atrasta.");
  const Json& documents = list_of(*detail, "documents");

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
    throw ValidationError("Individuālajam rēķinam ir pārāk daudz darba rindu vienas lapas izkārtojumam.");
  }
  const bool dense = logical_rows >= DENSE_FROM;
  const double row_height = dense ? 23 : 26;
  const RowStyle style{row_height, row_height, dense ? 7.6 : 8.1, dense ? 6.1 : 6.5};

  // The whole page is measured before the file is opened, so a refusal leaves nothing behind.
  const std::vector<CalcRow> rows = calculation_rows(has_expenses);
  const double table_end =
      TABLE_TOP - HEADING_STEP * static_cast<double>(documents.size()) - row_height * static_cast<double>(table_rows);
  const double top = table_end - 35;
  const double height = 16 * static_cast<double>(rows.size()) + 8;
  if (top - height < BLOCK_FLOOR) {
    throw ValidationError(
        "Individuālā rēķina saturs neietilpst vienā A4 lapā. Nepieciešams samazināt darba rindu skaitu vai pārskatīt "
        "izkārtojumu.");
  }

  const std::string recipient = billing_recipient.empty() ? "nenorādīts saņēmējs" : billing_recipient;
  std::string title = text_of(group, "label");
  if (title.empty()) title = "Individuālais rēķins — " + recipient;

  PdfCanvas canvas(file, font_name, title);
  double y = 0;
  header(canvas, object, recipient, y);
  int number = 0;
  for (const Json& document : documents) {
    y -= 13;
    canvas.text_left(COL_WORK, y, worksheet_line(document), 6.8, C_MUTED);
    y -= 3;
    for (const Json& item : list_of(document, "items")) draw_work_row(canvas, item, ++number, y, style);
    for (const Json& expense : list_of(document, "expenses")) draw_expense_row(canvas, expense, ++number, y, style);
  }

  const Json& sums = value_of(group, "sums");
  canvas.text_left(BLOCK_X, top + 8, "APRĒĶINS", 7.2, C_MUTED);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double row_y = top - 16 * static_cast<double>(i);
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
  canvas.finish();
}

}  // namespace oske::documents
