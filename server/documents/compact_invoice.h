#pragma once

// What the compact house and individual invoices share: the page geometry, the work-table columns, the derived
// header texts and the drawing of one work or expense row. Used only by the two invoice layouts.

#include <string>
#include <vector>

#include "common_core/core/json_text.h"
#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_text_fit.h"

namespace oske::documents::detail {

inline constexpr double MARGIN = 38;
inline constexpr double CONTENT_W = PAGE_W - 2 * MARGIN;  // 519.28
inline constexpr double COL_NR = MARGIN + 9;              // 47
inline constexpr double COL_WORK = MARGIN + 28;           // 66
inline constexpr double COL_UNIT = MARGIN + 294;          // 332, centred
inline constexpr double COL_QTY = MARGIN + 354;           // 392, centred
inline constexpr double COL_PRICE = MARGIN + 421;         // 459, centred
inline constexpr double COL_SUM = PAGE_W - MARGIN - 7;    // 550.28, right
// Text columns end where the unit column's cell begins, so that a long name or code line never reaches the unit,
// quantity or price printed beside it.
inline constexpr double COL_WORK_END = COL_UNIT - 30;  // 302
inline constexpr double UNIT_W = 52;                   // the unit's cell, centred on COL_UNIT
inline constexpr double BLOCK_W = 280;
inline constexpr double BLOCK_X = PAGE_W - MARGIN - BLOCK_W;  // 277.28

// Text of record[key]: "" when absent or null, a text as itself, anything else as its JSON text.
std::string text_of(const Json& record, const char* key);
// record[key], or null when absent (or when record is no object).
const Json& value_of(const Json& record, const char* key);
// record[key] when it is a list, else an empty list.
const Json& list_of(const Json& record, const char* key);

// The object's address, then ", " and its location when it has one; "—" when both are empty.
std::string address_line(const Json& object);
// period_start – period_end as DD.MM.YYYY when both are set, else "—".
std::string period_text(const Json& object);

// The detail group for a billing type and recipient (recipient compared exactly); null when there is none.
const Json* find_detail_group(const Json& detail_groups, const std::string& billing_type, const std::string& recipient);

// "DD.MM.YYYY · TN-… · Rev.N" of a worksheet entry.
std::string worksheet_line(const Json& document);

struct RowStyle {
  double work_height;     // y step of a work row
  double expense_height;  // y step of an expense row
  double service_size;    // row number, texts and amounts
  double code_size;       // the code line under the service name
};

// A header line of the invoices: `left` wrapped over up to three lines at (MARGIN, y) within the room that
// `right` (right-aligned at the content's edge, at `right_size`, on the first line) leaves; y is lowered by
// `leading` for every line after the first. Returns the number of lines drawn.
std::size_t header_line(PdfCanvas& canvas, double& y, const std::string& left, double size, Rgb colour,
                        const std::string& right, double right_size, double leading);
// The lines header_line would draw, for measuring before anything is drawn.
std::size_t header_line_count(PdfCanvas& canvas, const std::string& left, double size, const std::string& right,
                              double right_size);

// The column band under a worksheet heading (house) or the table title (individual); y is its top, lowered by 20.
void draw_column_band(PdfCanvas& canvas, double& y);
// One work row or expense row: y is lowered by the row's height first, then the row is drawn around it.
void draw_work_row(PdfCanvas& canvas, const Json& item, int number, double& y, const RowStyle& style);
void draw_expense_row(PdfCanvas& canvas, const Json& expense, int number, double& y, const RowStyle& style);

}  // namespace oske::documents::detail
