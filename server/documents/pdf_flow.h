#pragma once

// A flowing document: paragraphs, spacers and tables laid out top to bottom between fixed page margins and broken
// over A4 pages. Paragraph texts are Pango markup (bold, colour and size spans; a newline breaks a line) and are
// measured and drawn by pango with the registered font file alone, so every glyph of the PDF comes from that one
// embedded face (bold is drawn with it too). Tables never split a row across pages and repeat their header rows
// at the top of every page they continue on.
//
// Values taken from data must be escaped with markup_escape() before they go into a paragraph's markup.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/documents/pdf_canvas.h"

namespace oske::documents::flow {

enum class Align { kLeft, kCentre, kRight };
enum class VAlign { kTop, kMiddle };

struct ParagraphStyle {
  double size = 10;     // points
  double leading = 12;  // baseline to baseline, points
  Rgb colour;
  double space_before = 0;  // dropped at the top of a page
  double space_after = 0;
  Align align = Align::kLeft;
};

struct Paragraph {
  std::string markup;
  const ParagraphStyle* style = nullptr;  // must outlive the document
  // Moves to the next page together with what follows it (the next flowable's first line or first table rows),
  // so that a heading is never left alone at the bottom of a page.
  bool keep_with_next = false;
};

struct Spacer {
  double height = 0;  // points; a spacer that does not fit at the bottom of a page, or comes at its top, is dropped
};

using CellItem = std::variant<Paragraph, Spacer>;

struct Cell {
  std::vector<CellItem> items;
  int span = 1;  // columns covered
};

struct Row {
  std::vector<Cell> cells;
  bool filled = false;
  Rgb fill;
  double min_height = 0;        // the row is at least this tall
  double line_above_width = 0;  // a rule over the row's top edge, drawn over the grid
  Rgb line_above_colour;
};

struct TableStyle {
  double pad_left = 0, pad_right = 0, pad_top = 0, pad_bottom = 0;
  VAlign valign = VAlign::kTop;
  double outer_width = 0;  // 0: no outer border
  double grid_width = 0;   // 0: no inner grid
  Rgb line_colour;
};

struct Table {
  std::vector<double> widths;  // points
  std::vector<Row> rows;
  int repeat_rows = 0;  // leading header rows drawn again on every continued page
  Align align = Align::kLeft;
  TableStyle style;
  bool keep_together = false;  // starts on the next page rather than split, when it fits on one page
};

// Marks the flowables up to the next GroupEnd as one group (a worksheet and its tables): a group that does not fit
// below what is on the page moves to the next page whole when it fits on one, unless it is longer than half a page
// and more than a third of this page is left; a group that is split opens every page it continues on with
// `continued` (its heading marked as continued), so that no part of it stands on a page without saying whose it
// is. Groups do not nest.
struct GroupStart {
  Paragraph continued;
};
struct GroupEnd {};

using Flowable = std::variant<Paragraph, Spacer, Table, GroupStart, GroupEnd>;

struct Margins {
  double left = 0, right = 0, top = 0, bottom = 0;
};

// `text` with &, < and > (and quotes) written as character entities, so that it prints literally in markup.
std::string markup_escape(std::string_view text);

// Lays out `story` on A4 pages within `margins` and writes it to `target` (its folder must exist). The file
// appears whole or not at all (PdfCanvas). `font_name` is the registered font (accounting_unicode_font()); its
// file is the only font pango may use. `title` goes into the document information, with the author
// "OSKE TROMBEL". Returns the number of pages. Throws std::runtime_error when the file cannot be written or the
// font cannot be set up for pango; ValidationError when `font_name` is not the registered font.
int write_flow_pdf(const std::filesystem::path& target, const std::string& font_name, const std::string& title,
                   const Margins& margins, const std::vector<Flowable>& story);

}  // namespace oske::documents::flow
