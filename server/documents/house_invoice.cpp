/*
 * Lays out the house invoice from top to bottom with one cursor, y_, which drops as pieces are
 * drawn and is set again by header() on every page. draw() first measures the header of later
 * pages, then draws the first header, the worksheets, the object summary and the last footer.
 * Worksheets, rows, calculation blocks and the summary ask make_room for height beforehand; when
 * it is lacking, the page gets its footer and a new one is opened. Page and row numbers run
 * through the whole document. The file is completed only by the canvas's finish() after drawing.
 */
#include "server/documents/house_invoice.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "server/documents/compact_invoice.h"
#include "server/documents/documents_messages.h"
#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_font.h"
#include "server/documents/pdf_formats.h"

namespace oske::documents {
namespace {

using namespace invoice_palette;
using namespace detail;

// The lowest y that requested heights may reach; the footer's baseline at 25 lies below it.
constexpr double BOTTOM_GUARD = 52;
// Measuring in worksheet() and drawing of the rows both use these heights, so a change here keeps
// the two in step.
constexpr RowStyle ROWS{26, 21, 7.8, 6.2};

// One line of a calculation: the printed label and the key its amount is read from. The key also
// selects the styling of the total, and it is a bare pointer, so it must outlive the row; the
// string literals used here do.
struct CalcRow {
  std::string label;
  const char* key;
};

// Serves one draw() call: the page and row counters are not reset. It keeps references to the
// canvas and the object record, so both must outlive it.
class HouseInvoice {
 public:
  HouseInvoice(PdfCanvas& canvas, const Json& object, std::string stamp)
      : canvas_(canvas), object_(object), stamp_(std::move(stamp)) {}

  void draw(const Json& house_group, const Json& detail) {
    // A page after the first starts its content lower when the address needs more lines at its smaller size.
    const std::size_t later_lines =
        header_line_count(canvas_, address_line(object_), 8.5, "Periods: " + period_text(object_), 7.6);
    // 134 is the sum of header()'s steps, 39 + 42 + 18 + 13 + 22, and must follow any change to
    // them. An address of three lines lowers the top by a further 21. This has to be set before
    // the first worksheet, which tests its height against it.
    later_content_top_ = PAGE_H - 134 - LATER_LEADING * static_cast<double>(later_lines - 1);
    header();
    const Json& documents = list_of(detail, "documents");
    bool any_expenses = false;
    for (const Json& document : documents) {
      if (!list_of(document, "expenses").empty()) any_expenses = true;
      worksheet(document);
    }
    // The amounts come from the accounting group and are not added up from the worksheets; a
    // single worksheet with expenses is enough to give the summary its expense line.
    object_summary(value_of(house_group, "sums"), any_expenses);
    // next_page() writes the footer only of a page it closes, so the last page needs its own.
    footer();
  }

 private:
  static constexpr double FIRST_LEADING = 11.5;
  static constexpr double LATER_LEADING = 10.5;
  // What a worksheet takes from its heading's baseline down: the heading and its rule, the column band; the gap
  // between the last row and the calculation block.
  static constexpr double HEADING_H = 9 + 8;
  // Must equal the 20 by which draw_column_band lowers y.
  static constexpr double BAND_H = 20;
  // Each row's rule lies 10 below y, so 15 of these points remain under the last rule.
  static constexpr double BLOCK_GAP = 25;

  void header() {
    const bool first = page_ == 1;
    y_ = PAGE_H - 39;
    canvas_.text_left(MARGIN, y_, "OSKE TROMBEL", 18, C_TEXT);
    canvas_.text_left(MARGIN, y_ - 14, "Rēķins par veiktajiem darbiem", 8.2, C_MUTED);
    const double right = PAGE_W - MARGIN;
    canvas_.text_right(right, y_, "MĀJAS RĒĶINS", 11.8, C_TEXT);
    canvas_.text_right(right, y_ - 14, "No īpašuma līdzekļiem", 8.2, C_ACCENT);
    std::string code = text_of(object_, "object_code");
    canvas_.text_right(right, y_ - 27, code.empty() ? "—" : code, 7.4, C_MUTED);
    y_ -= 42;
    canvas_.line(MARGIN, y_, right, y_, C_ACCENT, 1.5);
    y_ -= 18;
    // Lowers y_ for each extra address line, so everything below the address shifts down with it.
    header_line(canvas_, y_, address_line(object_), first ? 9.3 : 8.5, C_TEXT, "Periods: " + period_text(object_), 7.6,
                first ? FIRST_LEADING : LATER_LEADING);
    y_ -= 13;
    canvas_.text_left(MARGIN, y_, "Norēķins: mājas", 7.6, C_MUTED);
    if (!first) canvas_.text_right(right, y_, "Turpinājums", 7.6, C_MUTED);
    y_ -= 22;
  }

  void footer() {
    canvas_.text_left(MARGIN, 25, stamp_, 6.2, C_MUTED);
    canvas_.text_right(PAGE_W - MARGIN, 25, "OSKE TROMBEL · " + std::to_string(page_) + ". lapa", 6.2, C_MUTED);
  }

  // The order matters: the footer prints the number of the page being closed, and header() needs
  // the raised number to choose the smaller address and the continuation mark.
  void next_page() {
    footer();
    canvas_.new_page();
    ++page_;
    header();
  }

  void make_room(double height) {
    // Touching the guard is allowed: from y_ = 100 a height of 48 stays and 49 moves. A height
    // greater than a page causes one break, not a loop.
    if (y_ - height < BOTTOM_GUARD) next_page();
  }

  // Within a worksheet: a new page opens with the worksheet's heading marked as continued, so that no row and no
  // calculation block stands on a page without saying whose it is.
  void make_room(double height, const Json& document) {
    if (y_ - height >= BOTTOM_GUARD) return;
    next_page();
    heading(document, true);
  }

  void heading(const Json& document, bool continued) {
    const std::string line = worksheet_line(document) + (continued ? " (turpinājums)" : "");
    canvas_.text_left(MARGIN, y_, line, 8.0, C_TEXT);
    std::string workers = worker_names(list_of(document, "workers"));
    // The workers are named only beside the first heading, cut to the width that the heading text
    // leaves after a gap of 14.
    if (!continued && !workers.empty()) {
      const double room = CONTENT_W - canvas_.text_width(line, 8.0) - 14;
      canvas_.text_right(PAGE_W - MARGIN, y_, fitted(canvas_, workers, 6.6, room, 58), 6.6, C_MUTED);
    }
    y_ -= 9;
    canvas_.line(MARGIN, y_, PAGE_W - MARGIN, y_, C_LINE);
    y_ -= 8;
  }

  void worksheet(const Json& document) {
    const Json& items = list_of(document, "items");
    const Json& expenses = list_of(document, "expenses");
    const std::vector<CalcRow> rows = calculation_rows(document, !expenses.empty());
    // The calculation block needs this much under the gap that follows the last row.
    const double block = 16 + 14 * static_cast<double>(rows.size()) + 16;
    // Ten work rows without expenses take 17 + 20 + 260 + 25 + 130 = 452.
    const double whole = HEADING_H + BAND_H + ROWS.work_height * static_cast<double>(items.size()) +
                         ROWS.expense_height * static_cast<double>(expenses.size()) + BLOCK_GAP + block;
    // Compared with the room of a fresh later page, not with what is left on this one. In the
    // other branch, the 30 added to heading and band equals the most an ordinary first row asks
    // for, so that row does not break away from them.
    if (whole <= later_content_top_ - BOTTOM_GUARD) {
      // Fits on a page of its own: moved whole rather than split.
      make_room(whole);
    } else {
      // Longer than a page: it starts where it is, but its heading and band come with its first row.
      make_room(HEADING_H + BAND_H + 30);
    }
    heading(document, false);
    draw_column_band(canvas_, y_);

    const std::size_t count = items.size() + expenses.size();
    std::size_t drawn = 0;
    // The last row goes with the calculation block, so the block never opens a page alone.
    auto room_for = [&](double row_room, double row_height) {
      // Counted before the comparison, so the last row is recognised when its own room is
      // requested. A last work row without expenses asks for 26 + 25 + 130 = 181 instead of 30.
      ++drawn;
      make_room(drawn == count ? row_height + BLOCK_GAP + block : row_room, document);
    };
    for (const Json& item : items) {
      room_for(30, ROWS.work_height);
      draw_work_row(canvas_, item, ++row_number_, y_, ROWS);
    }
    for (const Json& expense : expenses) {
      room_for(26, ROWS.expense_height);
      draw_expense_row(canvas_, expense, ++row_number_, y_, ROWS);
    }
    y_ -= BLOCK_GAP;
    // The last row has already asked for this height together with its own and the gap, so the
    // block normally stays on that row's page.
    make_room(block, document);
    worksheet_calculation(document, rows);
    y_ -= 7;
  }

  static std::string worker_names(const Json& workers) {
    std::string out;
    for (const Json& worker : workers) {
      // Accepts both records with a name and plain values. Empty names are skipped before the
      // separator is added, so "A", "" and "B" give "A, B".
      std::string name = worker.is_object() ? text_of(worker, "name") : core::value_text(worker);
      if (name.empty()) continue;
      if (!out.empty()) out += ", ";
      out += name;
    }
    return out;
  }

  // Built once per worksheet and used for both measuring and drawing, so the reserved height fits
  // the lines printed. The expense line depends on whether expenses are listed, not on their
  // amount.
  static std::vector<CalcRow> calculation_rows(const Json& document, bool has_expenses) {
    std::vector<CalcRow> rows;
    rows.push_back({"Darbi", "service_base"});
    if (has_expenses) rows.push_back({"Citi izdevumi", "expense_total"});
    rows.push_back({"Amortizācija (" + label_number(value_of(document, "mechanism_rate")) + "%)", "mechanism_amount"});
    rows.push_back(
        {"Darba koef. (" + label_number(value_of(document, "work_coefficient")) + ")", "work_coefficient_amount"});
    const Json& transport = value_of(document, "transport_coefficient");
    // An absent coefficient counts as 1, and 1 is printed without brackets; 1.25 gives "Transports
    // (1,25)".
    const double transport_value = transport.is_null() ? 1.0 : number_or_zero(transport);
    rows.push_back({transport_value == 1.0 ? std::string("Transports")
                                           : "Transports (" + label_number(Json(transport_value)) + ")",
                    "transport_amount"});
    rows.push_back({"Kopā bez PVN", "subtotal"});
    rows.push_back({"PVN (" + label_number(value_of(document, "vat_rate")) + "%)", "vat_amount"});
    rows.push_back({"PAVISAM", "total"});
    return rows;
  }

  // Drawn where room was made for it (worksheet()).
  void worksheet_calculation(const Json& document, const std::vector<CalcRow>& rows) {
    const auto count = static_cast<double>(rows.size());
    canvas_.text_left(BLOCK_X, y_ - 2, "DARBA LAPAS APRĒĶINS", 7.2, C_MUTED);
    y_ -= 15;
    const Json& calculations = value_of(document, "calculations");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double row_y = y_ - 14 * static_cast<double>(i);
      // The string_view makes this a comparison of characters; two bare pointers would compare
      // addresses.
      const bool total = std::string_view(rows[i].key) == "total";
      if (total) canvas_.line(BLOCK_X, row_y + 5, BLOCK_X + BLOCK_W, row_y + 5, C_ACCENT, 1.0);
      const double size = total ? 8.2 : 7.0;
      const Rgb colour = total ? C_ACCENT : C_TEXT;
      canvas_.text_left(BLOCK_X, row_y - 5, rows[i].label, size, colour);
      canvas_.text_right(BLOCK_X + BLOCK_W, row_y - 5, invoice_money(value_of(calculations, rows[i].key)), size,
                         colour);
    }
    // Lowered once for the whole block, since the loop derives each line's position from an
    // unchanged y_.
    y_ -= 14 * count + 10;
  }

  void object_summary(const Json& sums, bool any_expenses) {
    std::vector<CalcRow> rows;
    rows.push_back({"Darbi", "service_base"});
    if (any_expenses) rows.push_back({"Citi izdevumi", "expense_total"});
    rows.push_back({"Amortizācija", "mechanism_amount"});
    rows.push_back({"Darba koef.", "work_coefficient_amount"});
    rows.push_back({"Transports", "transport_amount"});
    rows.push_back({"Kopā bez PVN", "subtotal"});
    rows.push_back({"PVN", "vat_amount"});
    rows.push_back({"PAVISAM", "total"});

    // Eight lines ask for 48 + 128 = 176. This is the make_room without a worksheet, because the
    // summary belongs to the whole object and must not open a page under a worksheet's continued
    // heading.
    make_room(48 + 16 * static_cast<double>(rows.size()));
    y_ -= 18;
    canvas_.text_left(BLOCK_X, y_, "OBJEKTA KOPSAVILKUMS", 8.6, C_TEXT);
    y_ -= 12;
    canvas_.line(BLOCK_X, y_, BLOCK_X + BLOCK_W, y_, C_LINE);
    y_ -= 11;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double row_y = y_ - 16 * static_cast<double>(i);
      const std::string_view key = rows[i].key;
      const bool total = key == "total";
      if (key == "subtotal") canvas_.line(BLOCK_X, row_y + 6, BLOCK_X + BLOCK_W, row_y + 6, C_LINE, 1.0);
      if (total) canvas_.line(BLOCK_X, row_y + 6, BLOCK_X + BLOCK_W, row_y + 6, C_ACCENT, 1.3);
      const double size = total ? 10.2 : 7.8;
      const Rgb colour = total ? C_ACCENT : C_TEXT;
      canvas_.text_left(BLOCK_X, row_y - 5, rows[i].label, size, colour);
      canvas_.text_right(BLOCK_X + BLOCK_W, row_y - 5, invoice_money(value_of(sums, rows[i].key)), size, colour);
    }
  }

  PdfCanvas& canvas_;
  const Json& object_;
  std::string stamp_;
  double y_ = 0;
  // Starts at 1 because the first page is drawn on without a call to new_page().
  int page_ = 1;
  // Raised just before each work or expense row is drawn and never reset between worksheets.
  int row_number_ = 0;
  // The value for an address of one line; draw() replaces it with the measured one.
  double later_content_top_ = PAGE_H - 134;
};

}  // namespace

void generate_compact_house_invoice_pdf(const Json& object, const Json& house_group, const Json& detail_groups,
                                        const std::filesystem::path& file, const std::string& font_name,
                                        std::chrono::system_clock::time_point generated_at) {
  ensure_pdf_library();
  const Json* detail = find_detail_group(detail_groups, "HOUSE", "");
  // Checked before the canvas exists, so this refusal leaves an earlier file at the target
  // untouched.
  if (detail == nullptr) throw ValidationError(std::string(HOUSE_DETAIL_MISSING));
  PdfCanvas canvas(file, font_name, "Mājas rēķins");
  HouseInvoice(canvas, object, generation_stamp(generated_at)).draw(house_group, *detail);
  // Without this call the drawn pages are discarded with the canvas, which is also what happens
  // when drawing throws.
  canvas.finish();
}

}  // namespace oske::documents
