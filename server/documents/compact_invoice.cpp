/*
 * Looks up fields in loosely shaped JSON records and draws the header lines, column band and table
 * rows that an invoice page is built from. Lookups go through value_of, which answers an absent
 * key with a shared null, so the text, list and row functions need no presence checks. No drawing
 * state is kept here: the caller passes the canvas and its own y, and functions that take y by
 * reference lower it as they draw. header_line_count and header_line wrap the left text with the
 * same room and limit, so a header can be measured before it is drawn.
 */
#include "server/documents/compact_invoice.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common_core/core/json_values.h"
#include "server/documents/pdf_formats.h"

namespace oske::documents::detail {
namespace {

using namespace invoice_palette;

// A static object, because value_of returns a reference that must stay valid after the call; C++
// initialises it once even when several threads arrive together.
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
    // A service_code that is present but not truthy is passed over too, so code still gets its
    // turn.
    const Json& value = value_of(item, key);
    if (core::truthy(value)) return core::value_text(value);
  }
  return {};
}

}  // namespace

// The result refers into record or to the shared null. Keep record alive while using it, and do
// not pass a temporary whose value is needed later.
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
  // A location without an address stands alone, so the line never opens with a comma.
  if (!location.empty()) address = address.empty() ? location : address + ", " + location;
  return address.empty() ? "—" : address;
}

std::string period_text(const Json& object) {
  const Json& start = value_of(object, "period_start");
  const Json& end = value_of(object, "period_end");
  // One missing end turns the whole period into a dash; a half period is not printed.
  if (!core::truthy(start) || !core::truthy(end)) return "—";
  return pdf_date(start) + " – " + pdf_date(end);
}

// The first match in list order wins, and the pointer refers into detail_groups, so it is valid
// only as long as that list is alive and unchanged.
const Json* find_detail_group(const Json& detail_groups, const std::string& billing_type,
                              const std::string& recipient) {
  if (!detail_groups.is_array()) return nullptr;
  for (const Json& group : detail_groups) {
    if (text_of(group, "billing_type") != billing_type) continue;
    // HOUSE ignores the recipient, which is why the house invoice can pass an empty one.
    if (billing_type == "HOUSE" || text_of(group, "billing_recipient") == recipient) return &group;
  }
  return nullptr;
}

std::string worksheet_line(const Json& document) {
  return pdf_date(value_of(document, "work_date")) + " · " + text_of(document, "document_id") + " · Rev." +
         text_of(document, "revision");
}

namespace {

constexpr std::size_t HEADER_LINES = 3;
// Between the left text and the right-aligned one beside it.
constexpr double HEADER_GAP = 14;

// A right text 100 points wide leaves 519.28 - 100 - 14 = 405.28. The narrower room applies to all
// wrapped lines, also those below the right text.
double header_room(PdfCanvas& canvas, const std::string& right, double right_size) {
  return CONTENT_W - (right.empty() ? 0 : canvas.text_width(right, right_size) + HEADER_GAP);
}

}  // namespace

std::size_t header_line_count(PdfCanvas& canvas, const std::string& left, double size, const std::string& right,
                              double right_size) {
  // At least 1, even if wrapping yields no lines: the house invoice subtracts 1 from this unsigned
  // count, and 0 would wrap round to a huge number.
  return std::max<std::size_t>(
      1, wrapped(canvas, left, size, header_room(canvas, right, right_size), HEADER_LINES).size());
}

std::size_t header_line(PdfCanvas& canvas, double& y, const std::string& left, double size, Rgb colour,
                        const std::string& right, double right_size, double leading) {
  // Drawn before the loop lowers y, so it shares the baseline of the first left line.
  canvas.text_right(PAGE_W - MARGIN, y, right, right_size, C_MUTED);
  std::vector<std::string> lines = wrapped(canvas, left, size, header_room(canvas, right, right_size), HEADER_LINES);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // y ends on the last line's baseline, not below it: three lines at a leading of 11.5 lower it
    // by 23, and one line leaves it unchanged.
    if (i > 0) y -= leading;
    canvas.text_left(MARGIN, y, lines[i], size, colour);
  }
  return std::max<std::size_t>(1, lines.size());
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

namespace {

// The row number starts at its column; a number too wide for the room before the work text (four digits and more)
// ends where that room ends instead.
void draw_row_number(PdfCanvas& canvas, int number, double y, double size) {
  const std::string text = std::to_string(number);
  const double room_end = COL_WORK - 2.5;
  const double width = canvas.text_width(text, size);
  // The room ends at 66 - 2.5 = 63.5. A number 12 points wide starts at 47, while one 20 points
  // wide starts at 43.5.
  canvas.text_left(std::min(COL_NR, room_end - width), y, text, size, C_TEXT);
}

}  // namespace

void draw_work_row(PdfCanvas& canvas, const Json& item, int number, double& y, const RowStyle& style) {
  // y becomes the row's reference line, not its lower edge: the rule lies 10 below it. At a height
  // of 26 the row reaches from y + 16 to y - 10.
  y -= style.work_height;
  canvas.line(MARGIN, y - 10, MARGIN + CONTENT_W, y - 10, C_LINE);
  const double size = style.service_size;
  draw_row_number(canvas, number, y - 1, size);

  std::string code = item_code(item);
  std::string name = text_of(item, "catalog_name");
  // An item without a name shows its code here and again on the code line; with neither, the
  // generic word is used.
  if (!core::truthy(value_of(item, "catalog_name"))) name = code.empty() ? "Pakalpojums" : code;
  const double text_w = COL_WORK_END - COL_WORK;
  canvas.text_left(COL_WORK, y + 3, fitted(canvas, name, size, text_w, 48), size, C_TEXT);
  if (!code.empty()) {
    // Added after the name was chosen, so a code standing in for the name does not carry the mark.
    if (core::truthy(value_of(item, "mechanism"))) code += " · Mehānisms";
    // A point lower than the name's line would put it: a name in capitals with a cedilla (Ņ, Ķ) and a code with a
    // macron (Ū, Ē) would otherwise touch.
    canvas.text_left(COL_WORK, y - 5, fitted(canvas, code, style.code_size, text_w, 54), style.code_size, C_MUTED);
  }

  std::string unit = core::truthy(value_of(item, "catalog_unit")) ? text_of(item, "catalog_unit") : "—";
  canvas.text_centred(COL_UNIT, y - 1, fitted(canvas, unit, size, UNIT_W), size, C_TEXT);
  canvas.text_centred(COL_QTY, y - 1, quantity_text(value_of(item, "quantity")), size, C_TEXT);
  canvas.text_centred(COL_PRICE, y - 1, invoice_unit_price(value_of(item, "unit_price")), size, C_TEXT);
  const Json& line_total = value_of(item, "line_total");
  // Only an absent or null total is computed: 2 × 3 gives 6. A stored 0 stays 0, even with a
  // quantity of 1.25 and a price of 4.
  double amount = line_total.is_null()
                      ? number_or_zero(value_of(item, "quantity")) * number_or_zero(value_of(item, "unit_price"))
                      : number_or_zero(line_total);
  canvas.text_right(COL_SUM, y - 1, invoice_money(amount), size, C_TEXT);
}

void draw_expense_row(PdfCanvas& canvas, const Json& expense, int number, double& y, const RowStyle& style) {
  // With a height of 21 and a size of 7.8 the baseline lands at 10.5 - 10 - 2.847, about 2.35
  // below the new y.
  y -= style.expense_height;
  canvas.line(MARGIN, y - 10, MARGIN + CONTENT_W, y - 10, C_LINE);
  const double size = style.service_size;
  // One line, centred between the rule above the row and its own: the figures' middle (about 0.365 of the size
  // above the baseline) on the middle of the row.
  const double text_y = y + style.expense_height / 2 - 10 - 0.365 * size;
  draw_row_number(canvas, number, text_y, size);
  canvas.text_left(
      COL_WORK, text_y,
      fitted(canvas, "Citi izdevumi · " + text_of(expense, "description"), size, COL_WORK_END - COL_WORK, 58), size,
      C_TEXT);
  canvas.text_centred(COL_UNIT, text_y, "—", size, C_TEXT);
  canvas.text_centred(COL_QTY, text_y, "—", size, C_TEXT);
  canvas.text_centred(COL_PRICE, text_y, "—", size, C_TEXT);
  canvas.text_right(COL_SUM, text_y, invoice_money(value_of(expense, "amount")), size, C_TEXT);
}

}  // namespace oske::documents::detail
