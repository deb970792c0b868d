/*
 * Lays out the PDF report of one billing group. The story is a list of flowables in reading order:
 * title and object box, then one block per worksheet, then the summary; it is handed to
 * flow::write_flow_pdf in a single call at the end. Table builders turn the stored JSON into rows
 * through the small cell and row helpers. Paragraphs take markup, so stored text has to pass
 * through esc before it is joined with tags. Amounts come from the stored data, apart from a line
 * total that is null, which is worked out from quantity and price.
 */
#include "server/documents/work_details_report.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "common_core/core/json_values.h"
#include "server/documents/compact_invoice.h"
#include "server/documents/pdf_flow.h"
#include "server/documents/pdf_formats.h"

namespace oske::documents {
namespace {

using namespace accounting_palette;
using detail::list_of;
using detail::text_of;
using detail::value_of;
using flow::Align;
using flow::Cell;
using flow::Flowable;
using flow::Paragraph;
using flow::ParagraphStyle;
using flow::Row;
using flow::Spacer;
using flow::Table;
using flow::TableStyle;
using flow::VAlign;

const ParagraphStyle BRAND{8, 10, C_MUTED, 0, 10};
const ParagraphStyle TITLE{16, 19, C_TEXT, 0, 3};
const ParagraphStyle SUBTITLE{8.5, 11, C_ACCENT, 0, 12};
const ParagraphStyle SECTION{11, 14, C_TEXT, 8, 6};
const ParagraphStyle BODY{8.5, 11, C_TEXT};
const ParagraphStyle SMALL{7.5, 9.5, C_MUTED};
const ParagraphStyle RIGHT{8.2, 10, C_TEXT, 0, 0, Align::kRight};
const ParagraphStyle CENTER{8.2, 10, C_TEXT, 0, 0, Align::kCentre};
const ParagraphStyle TOTAL{9.5, 12, C_TEXT, 0, 0, Align::kRight};

// Opens a span that the caller has to close. work_table spells out the same colour again together
// with a size, so a change of colour belongs in both places.
constexpr const char* MUTED_SPAN = "<span foreground=\"#607080\">";

std::string esc(const std::string& text) { return flow::markup_escape(text); }

// The paragraph keeps the address of the style, not a copy. A style must therefore outlive the
// story, as the constants above do; a temporary passed here would leave a dangling pointer.
Paragraph para(std::string markup, const ParagraphStyle& style, bool keep_with_next = false) {
  return Paragraph{std::move(markup), &style, keep_with_next};
}

// The markup is taken as it is, so callers escape stored text first. span is the number of columns
// covered: the title row of calculation_table uses 2 to reach across both of its columns.
Cell cell(std::string markup, const ParagraphStyle& style, int span = 1) {
  return Cell{{para(std::move(markup), style)}, span};
}

Row row(std::vector<Cell> cells) {
  Row r;
  r.cells = std::move(cells);
  return r;
}

// Takes the row by value and hands it back, so that it can wrap a row while it is being added, or
// replace a finished one as the total row does.
Row filled(Row r) {
  r.filled = true;
  r.fill = C_SOFT;
  return r;
}

// A line's code: service_code, else code, as stored.
std::string item_code(const Json& item) {
  // A service_code that core::truthy rejects does not stop the search; code is tried next. With
  // neither, the result is empty and work_table chooses another text.
  for (const char* key : {"service_code", "code"}) {
    const Json& value = value_of(item, key);
    if (core::truthy(value)) return core::value_text(value);
  }
  return {};
}

std::string or_dash(const std::string& text) { return text.empty() ? "—" : text; }

// period_start - period_end as DD.MM.YYYY, or "—" unless both are set.
std::string period_text(const Json& object) {
  const Json& start = value_of(object, "period_start");
  const Json& end = value_of(object, "period_end");
  if (!core::truthy(start) || !core::truthy(end)) return "—";
  return pdf_date(start) + " - " + pdf_date(end);
}

// Builds the two-by-two box under the title. Each cell stacks a small label, a gap and the value,
// and an empty value shows as a dash so that no label stands alone.
Table object_box(const Json& object, const Json& group) {
  auto box_cell = [](const char* label, const std::string& value) {
    return Cell{{para(label, SMALL), Spacer{1.5 * MM}, para(esc(or_dash(value)), BODY)}};
  };
  std::string address = text_of(object, "address");
  const std::string location = text_of(object, "location");
  // The comma appears only when both parts exist: "A" and "B" give "A, B", a single one stands by
  // itself, and with neither box_cell prints the dash.
  if (!location.empty()) address = address.empty() ? location : address + ", " + location;
  Table t{{84 * MM, 84 * MM}, {}, 0, Align::kCentre, TableStyle{8, 8, 6, 6, VAlign::kTop, 0.5, 0.5, C_LINE}};
  t.rows.push_back(filled(row({box_cell("ĪPAŠUMS / ADRESE", address), box_cell("PERIODS", period_text(object))})));
  t.rows.push_back(filled(
      row({box_cell("OBJEKTA ID", text_of(object, "object_code")), box_cell("NORĒĶINS", text_of(group, "label"))})));
  // Runs after both rows are added, because it reaches only the rows already in the table.
  for (Row& r : t.rows) r.min_height = 17 * MM;
  return t;
}

Table work_table(const Json& document) {
  // The price column is 3 mm wider than the others' 23 (taken from the service column), so that a price with four
  // decimals ("9999.9999 EUR") stays on one line beside its quantity and amount.
  Table t{{73 * MM, 23 * MM, 28 * MM, 23 * MM, 31 * MM},
          {},
          1,
          Align::kLeft,
          TableStyle{6, 6, 5, 5, VAlign::kMiddle, 0.5, 0.35, C_LINE}};
  t.rows.push_back(filled(row({cell("Pakalpojums", SMALL), cell("Daudzums", CENTER), cell("Cena", CENTER),
                               cell("Mehānisms", CENTER), cell("Summa", RIGHT)})));
  const Json& items = list_of(document, "items");
  if (items.empty()) {
    // The message takes the first column and four empty cells follow, so that this row has five
    // cells like the heading row.
    t.rows.push_back(row({cell("Darbu rindas nav saglabātas šajā apstiprinājuma momentuzņēmumā.", SMALL),
                          cell("", BODY), cell("", BODY), cell("", BODY), cell("", BODY)}));
    return t;
  }
  for (const Json& item : items) {
    const std::string code = item_code(item);
    const std::string unit = core::truthy(value_of(item, "catalog_unit")) ? text_of(item, "catalog_unit") : "";
    // The name falls back from the catalogue name to the code and then to a fixed word. Without a
    // catalogue name, code "A1" and unit "m" give "A1" in bold with "A1 · m" below it, so the code
    // then appears twice.
    std::string name = core::truthy(value_of(item, "catalog_name")) ? text_of(item, "catalog_name") : code;
    if (name.empty()) name = "Pakalpojums";
    std::string service = "<b>" + esc(name) + "</b>";
    if (!code.empty() || !unit.empty()) {
      const std::string detail = code.empty() ? unit : unit.empty() ? code : code + " · " + unit;
      // 7 points: pango sizes are in 1024ths of a point.
      service += "\n<span foreground=\"#607080\" size=\"7168\">" + esc(detail) + "</span>";
    }
    const Json& line_total = value_of(item, "line_total");
    const double amount =
        line_total.is_null() ? number_or_zero(value_of(item, "quantity")) * number_or_zero(value_of(item, "unit_price"))
                             : number_or_zero(line_total);
    t.rows.push_back(row({cell(service, BODY), cell(esc(quantity_text(value_of(item, "quantity"))), CENTER),
                          cell(esc(report_unit_price(value_of(item, "unit_price"))), CENTER),
                          cell(core::truthy(value_of(item, "mechanism")) ? "Jā" : "Nē", CENTER),
                          cell(esc(report_money(amount)), RIGHT)}));
  }
  return t;
}

// The columns add up to 137 + 41 = 178 mm, the same as the 73 + 23 + 28 + 23 + 31 of work_table,
// and both tables are aligned left, so their edges line up.
Table expenses_table(const Json& expenses) {
  Table t{{137 * MM, 41 * MM}, {}, 1, Align::kLeft, TableStyle{6, 6, 4, 4, VAlign::kMiddle, 0.5, 0.35, C_LINE}};
  t.rows.push_back(filled(row({cell("Citi izdevumi", SMALL), cell("Summa", RIGHT)})));
  for (const Json& expense : expenses) {
    std::string description = text_of(expense, "description");
    if (description.empty()) description = "Izdevumi";
    t.rows.push_back(row({cell(esc(description), BODY), cell(esc(report_money(value_of(expense, "amount"))), RIGHT)}));
  }
  return t;
}

// Serves both the worksheet and the closing summary, which pass JSON with the same keys. A null
// title leaves out the heading row. With a title and without expenses the table has 1 + 7 = 8
// rows.
Table calculation_table(const Json& amounts, bool with_expenses, const char* title) {
  Table t{{70 * MM, 42 * MM}, {}, 0, Align::kRight, TableStyle{7, 7, 4, 4, VAlign::kMiddle, 0.5, 0.35, C_LINE}};
  t.keep_together = true;
  if (title != nullptr) t.rows.push_back(filled(row({cell("<b>" + esc(title) + "</b>", BODY, 2)})));
  struct Amount {
    const char* label;
    const char* key;
  };
  // The order here is the order on the page. The keys expense_total and total are also compared by
  // name in the loop below, so renaming either one means changing its test too.
  static const Amount AMOUNTS[] = {{"Darbi", "service_base"},
                                   {"Koeficientu piemaksas", "work_coefficient_amount"},
                                   {"Amortizācija", "mechanism_amount"},
                                   {"Transports", "transport_amount"},
                                   {"Citi izdevumi", "expense_total"},
                                   {"Kopā bez PVN", "subtotal"},
                                   {"PVN", "vat_amount"},
                                   {"Kopsumma", "total"}};
  for (const Amount& a : AMOUNTS) {
    const std::string key = a.key;
    if (key == "expense_total" && !with_expenses) continue;
    const bool total = key == "total";
    Row r = row({cell(a.label, BODY), cell(esc(report_money(value_of(amounts, a.key))), total ? TOTAL : RIGHT)});
    // The total row differs in three ways: its own text style, the soft fill, and a heavier
    // coloured line above that sets it apart from the sums leading up to it.
    if (total) {
      r = filled(std::move(r));
      r.line_above_width = 1.1;
      r.line_above_colour = C_ACCENT;
    }
    t.rows.push_back(std::move(r));
  }
  return t;
}

// Returns plain text rather than markup; add_worksheet escapes the whole line when it makes the
// paragraph.
std::string parameters(const Json& document) {
  return "Darba koeficients: " + report_label_number(value_of(document, "work_coefficient")) +
         " · Transporta koeficients: " + report_label_number(value_of(document, "transport_coefficient")) +
         " · Transporta pamatcena: " + report_money(value_of(document, "transport_price")) +
         " · Mehānismu likme: " + report_label_number(value_of(document, "mechanism_rate")) + "%" +
         " · PVN: " + report_label_number(value_of(document, "vat_rate")) + "%";
}

std::string people(const Json& workers) {
  std::string out;
  // Anything but an array counts as an empty list and ends as a dash. Empty names are skipped
  // before the comma is added, so "A", "", "B" gives "A, B".
  for (const Json& worker : workers.is_array() ? workers : Json::array()) {
    std::string name = core::value_text(worker);
    if (name.empty()) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return or_dash(out);
}

// Appends one worksheet to the story. What stands between GroupStart and GroupEnd is treated as
// one block, so a new part of the worksheet has to be added between them, and each start needs its
// end.
void add_worksheet(std::vector<Flowable>& story, const Json& document, int number) {
  const double gap = 3 * MM;
  const std::string heading =
      "<b>" + std::to_string(number) + ". darba lapa</b> · " + esc(detail::worksheet_line(document));
  // A worksheet is kept on one page when it fits on one; a longer one repeats its heading on the pages it continues
  // on, so that no work table or "Darba lapas aprēķins" stands on a page without its worksheet.
  story.emplace_back(flow::GroupStart{para(heading + " (turpinājums)", SECTION)});
  // The heading and the paragraph on workers and place are both marked to keep with what follows,
  // so that neither is left behind at the foot of a page.
  story.emplace_back(para(heading, SECTION, true));
  std::string who = MUTED_SPAN;
  who.append("Darbinieki:</span> ").append(esc(people(value_of(document, "workers"))));
  who.append("\n").append(MUTED_SPAN).append("Darba vieta:</span> ");
  who.append(esc(or_dash(text_of(document, "address"))));
  story.emplace_back(para(std::move(who), BODY, true));
  story.emplace_back(Spacer{gap});
  story.emplace_back(work_table(document));
  const Json& expenses = list_of(document, "expenses");
  // The gap is added together with the table; without expenses there would otherwise be two gaps
  // in a row. The same condition decides whether the calculation shows its expense row.
  if (!expenses.empty()) {
    story.emplace_back(Spacer{gap});
    story.emplace_back(expenses_table(expenses));
  }
  story.emplace_back(Spacer{gap});
  story.emplace_back(para(esc(parameters(document)), SMALL));
  story.emplace_back(Spacer{gap});
  story.emplace_back(calculation_table(value_of(document, "calculations"), !expenses.empty(), "Darba lapas aprēķins"));
  story.emplace_back(flow::GroupEnd{});
  // This gap comes after the group has ended, so it separates worksheets without belonging to the
  // block that is kept together.
  story.emplace_back(Spacer{7 * MM});
}

}  // namespace

void generate_work_details_report_pdf(const Json& object, const Json& group, const std::filesystem::path& file,
                                      const std::string& font_name) {
  const std::string label = text_of(group, "label");
  std::vector<Flowable> story;
  story.emplace_back(para("OSKE TROMBEL", BRAND));
  story.emplace_back(para("VEIKTO DARBU DETALIZĀCIJA", TITLE));
  story.emplace_back(para(esc(label) + " · pielikums rēķina pamatojumam", SUBTITLE));
  story.emplace_back(object_box(object, group));
  story.emplace_back(Spacer{7 * MM});
  // Gathered while the worksheets are added, since the summary needs it afterwards. If only the
  // second of two worksheets has expenses, the first calculation omits the expense row, while the
  // second and the summary show it.
  bool any_expenses = false;
  int number = 0;
  for (const Json& document : list_of(group, "documents")) {
    if (!list_of(document, "expenses").empty()) any_expenses = true;
    add_worksheet(story, document, ++number);
  }
  story.emplace_back(Spacer{2 * MM});
  story.emplace_back(para("Objekta kopsavilkums", SECTION, true));
  // No title is passed, because the section heading just above already names this table.
  story.emplace_back(calculation_table(value_of(group, "sums"), any_expenses, nullptr));
  story.emplace_back(Spacer{6 * MM});
  story.emplace_back(
      para("Detalizācija sagatavota no biroja apstiprinātajām darba lapām. Kopsumma atbilst attiecīgā norēķinu veida "
           "rēķina kopsummai.",
           SMALL));
  // The file is written only here, from the finished story; up to this call the function has
  // worked in memory.
  flow::write_flow_pdf(file, font_name, "Veikto darbu detalizācija — " + label,
                       flow::Margins{16 * MM, 16 * MM, 15 * MM, 15 * MM}, story);
}

}  // namespace oske::documents
