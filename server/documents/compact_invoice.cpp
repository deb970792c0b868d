#include "server/documents/compact_invoice.h"

#include <nlohmann/json.hpp>

#include "common_core/core/json_values.h"
#include "server/documents/pdf_formats.h"

namespace oske::documents::detail {
namespace {

using namespace invoice_palette;

const Json& null_json() {
  static const Json null_value;
  return null_value;
}

const Json& empty_list() {
  static const Json list = Json::array();
  return list;
}

// A line's code: service_code, else code.
std::string item_code(const Json& item) {
  for (const char* key : {"service_code", "code"}) {
    const Json& value = value_of(item, key);
    if (core::truthy(value)) return core::value_text(value);
  }
  return {};
}

}  // namespace

const Json& value_of(const Json& record, const char* key) {
  if (!record.is_object()) return null_json();
  auto it = record.find(key);
  return it == record.end() ? null_json() : *it;
}

std::string text_of(const Json& record, const char* key) { return core::value_text(value_of(record, key)); }

const Json& list_of(const Json& record, const char* key) {
  const Json& value = value_of(record, key);
  return value.is_array() ? value : empty_list();
}

std::string address_line(const Json& object) {
  std::string address = text_of(object, "address");
  std::string location = text_of(object, "location");
  if (!location.empty()) address = address.empty() ? location : address + ", " + location;
  return address.empty() ? "—" : address;
}

std::string period_text(const Json& object) {
  const Json& start = value_of(object, "period_start");
  const Json& end = value_of(object, "period_end");
  if (!core::truthy(start) || !core::truthy(end)) return "—";
  return pdf_date(start) + " – " + pdf_date(end);
}

const Json* find_detail_group(const Json& detail_groups, const std::string& billing_type,
                              const std::string& recipient) {
  if (!detail_groups.is_array()) return nullptr;
  for (const Json& group : detail_groups) {
    if (text_of(group, "billing_type") != billing_type) continue;
    if (billing_type == "HOUSE" || text_of(group, "billing_recipient") == recipient) return &group;
  }
  return nullptr;
}

std::string worksheet_line(const Json& document) {
  return pdf_date(value_of(document, "work_date")) + " · " + text_of(document, "document_id") + " · Rev." +
         text_of(document, "revision");
}

void draw_column_band(PdfCanvas& canvas, double& y) {
  canvas.fill_rect(MARGIN, y - 20, CONTENT_W, 20, C_HEAD);
  const double title_y = y - 13.5;
  canvas.text_left(COL_NR, title_y, "Nr.", 7, C_MUTED);
  canvas.text_left(COL_WORK, title_y, "Darbs", 7, C_MUTED);
  canvas.text_centred(COL_UNIT, title_y, "Mērv.", 7, C_MUTED);
  canvas.text_centred(COL_QTY, title_y, "Daudz.", 7, C_MUTED);
  canvas.text_centred(COL_PRICE, title_y, "Cena", 7, C_MUTED);
  canvas.text_right(COL_SUM, title_y, "Summa", 7, C_MUTED);
  y -= 20;
}

void draw_work_row(PdfCanvas& canvas, const Json& item, int number, double& y, const RowStyle& style) {
  y -= style.work_height;
  canvas.line(MARGIN, y - 10, MARGIN + CONTENT_W, y - 10, C_LINE);
  const double size = style.service_size;
  canvas.text_left(COL_NR, y - 1, std::to_string(number), size, C_TEXT);

  std::string code = item_code(item);
  std::string name = text_of(item, "catalog_name");
  if (!core::truthy(value_of(item, "catalog_name"))) name = code.empty() ? "Pakalpojums" : code;
  canvas.text_left(COL_WORK, y + 3, cut_chars(name, 48), size, C_TEXT);
  if (!code.empty()) {
    if (core::truthy(value_of(item, "mechanism"))) code += " · Mehānisms";
    canvas.text_left(COL_WORK, y - 4, cut_chars(code, 54), style.code_size, C_MUTED);
  }

  std::string unit = core::truthy(value_of(item, "catalog_unit")) ? text_of(item, "catalog_unit") : "—";
  canvas.text_centred(COL_UNIT, y - 1, unit, size, C_TEXT);
  canvas.text_centred(COL_QTY, y - 1, quantity_text(value_of(item, "quantity")), size, C_TEXT);
  canvas.text_centred(COL_PRICE, y - 1, invoice_money(value_of(item, "unit_price")), size, C_TEXT);
  const Json& line_total = value_of(item, "line_total");
  double amount = line_total.is_null()
                      ? number_or_zero(value_of(item, "quantity")) * number_or_zero(value_of(item, "unit_price"))
                      : number_or_zero(line_total);
  canvas.text_right(COL_SUM, y - 1, invoice_money(amount), size, C_TEXT);
}

void draw_expense_row(PdfCanvas& canvas, const Json& expense, int number, double& y, const RowStyle& style) {
  y -= style.expense_height;
  canvas.line(MARGIN, y - 10, MARGIN + CONTENT_W, y - 10, C_LINE);
  const double size = style.service_size;
  const double text_y = y + 3;
  canvas.text_left(COL_NR, text_y, std::to_string(number), size, C_TEXT);
  canvas.text_left(COL_WORK, text_y, cut_chars("Citi izdevumi · " + text_of(expense, "description"), 58), size, C_TEXT);
  canvas.text_centred(COL_UNIT, text_y, "—", size, C_TEXT);
  canvas.text_centred(COL_QTY, text_y, "—", size, C_TEXT);
  canvas.text_centred(COL_PRICE, text_y, "—", size, C_TEXT);
  canvas.text_right(COL_SUM, text_y, invoice_money(value_of(expense, "amount")), size, C_TEXT);
}

}  // namespace oske::documents::detail
