#include "server/documents/pdf_flow.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/utf8.h"
#include "server/documents/pdf_font.h"

#if defined(__SANITIZE_ADDRESS__)
// fontconfig 2.14 loses the temporaries of scanning an application font file (its character set and pattern
// buffers) inside FcConfigAppFontAddFile. That runs once per process (pinned_config below), so the leak checker of
// sanitizer builds lets allocations made inside fontconfig go; the leak checker's fast unwinder cannot walk
// through fontconfig's frames, so the library is named rather than the function.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace oske::documents::flow {
namespace {

// Pango units per point.
constexpr double UNIT = PANGO_SCALE;

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct DescriptionDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};

// Pango set up for one document: a font map whose private fontconfig knows only the registered font file, so
// that no other font on the machine can be chosen or embedded (bold and every glyph come from that face), and a
// context at 72 units per inch with unhinted metrics and unrounded glyph positions, so that pango's widths are
// cairo's own. Pango objects are not shared between threads; every document makes its own.
// The fontconfig configuration that knows only the registered font file, made once for the process and kept
// until it ends (the registered font never changes): every document's font map shares it.
struct PinnedConfig {
  FcConfig* config = nullptr;
  std::string family;
};

const PinnedConfig& pinned_config(const std::filesystem::path& file) {
  static std::mutex mutex;
  static PinnedConfig* pinned = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (pinned != nullptr) return *pinned;
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) throw std::runtime_error("fontconfig cannot create a configuration");
  const std::string file_name = platform::path_to_utf8(file);
  if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file_name.c_str())) == FcFalse) {
    FcConfigDestroy(config);
    throw std::runtime_error("fontconfig cannot load " + file_name);
  }
  auto* made = new PinnedConfig{config, {}};
  if (FcFontSet* set = FcConfigGetFonts(config, FcSetApplication); set != nullptr && set->nfont > 0) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(set->fonts[0], FC_FAMILY, 0, &name) == FcResultMatch) {
      made->family = reinterpret_cast<const char*>(name);
    }
  }
  pinned = made;
  return *pinned;
}

// Pango set up for one document: a font map on the pinned configuration, so that no other font on the machine
// can be chosen or embedded (bold and every glyph come from that face), and a context at 72 units per inch with
// unhinted metrics and unrounded glyph positions, so that pango's widths are cairo's own. Pango objects are not
// shared between threads; every document makes its own.
class PangoFonts {
 public:
  explicit PangoFonts(const std::filesystem::path& file) {
    const PinnedConfig& pinned = pinned_config(file);
    const std::string& family = pinned.family;
    map_.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
    if (!map_) throw std::runtime_error("pango has no FreeType font map");
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_.get()), pinned.config);
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map_.get()), 72.0);
    context_.reset(pango_font_map_create_context(map_.get()));
    pango_cairo_context_set_resolution(context_.get(), 72.0);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context_.get(), options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_.get(), FALSE);
    description_.reset(pango_font_description_new());
    if (!family.empty()) pango_font_description_set_family(description_.get(), family.c_str());
  }

  // A paragraph's markup wrapped to `width` points in `style`. Throws std::runtime_error on markup that pango
  // refuses (data is escaped first, so this is a fault of the layout code).
  GObjectPtr<PangoLayout> layout(const std::string& markup, const ParagraphStyle& style, double width) const {
    GError* error = nullptr;
    if (!pango_parse_markup(markup.c_str(), static_cast<int>(markup.size()), 0, nullptr, nullptr, nullptr, &error)) {
      std::string message = error != nullptr ? error->message : "invalid markup";
      if (error != nullptr) g_error_free(error);
      throw std::runtime_error("paragraph markup: " + message);
    }
    GObjectPtr<PangoLayout> out(pango_layout_new(context_.get()));
    std::unique_ptr<PangoFontDescription, DescriptionDeleter> description(
        pango_font_description_copy(description_.get()));
    pango_font_description_set_size(description.get(), static_cast<int>(std::lround(style.size * UNIT)));
    pango_layout_set_font_description(out.get(), description.get());
    pango_layout_set_width(out.get(), static_cast<int>(width * UNIT));
    pango_layout_set_wrap(out.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(out.get(), style.align == Align::kRight    ? PANGO_ALIGN_RIGHT
                                          : style.align == Align::kCentre ? PANGO_ALIGN_CENTER
                                                                          : PANGO_ALIGN_LEFT);
    pango_layout_set_markup(out.get(), markup.c_str(), static_cast<int>(markup.size()));
    return out;
  }

 private:
  GObjectPtr<PangoFontMap> map_;
  GObjectPtr<PangoContext> context_;
  std::unique_ptr<PangoFontDescription, DescriptionDeleter> description_;
};

// One line of a measured paragraph: drawn with its baseline `baseline` below the top of its box, which is
// `advance` tall (the style's leading, or the line's own height when that is taller).
struct Line {
  PangoLayoutLine* line;  // owned by the paragraph's layout
  double x;               // offset from the paragraph's left edge (alignment)
  double baseline;
  double advance;
};

struct MeasuredParagraph {
  GObjectPtr<PangoLayout> layout;
  std::vector<Line> lines;
  const ParagraphStyle* style;
  double height = 0;  // the lines only, without the space before and after
  bool keep_with_next = false;
};

MeasuredParagraph measure(const PangoFonts& fonts, const Paragraph& paragraph, double width) {
  MeasuredParagraph out{
      fonts.layout(paragraph.markup, *paragraph.style, width), {}, paragraph.style, 0, paragraph.keep_with_next};
  PangoLayoutIter* iter = pango_layout_get_iter(out.layout.get());
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    const double height = logical.height / UNIT;
    const double ascent = (pango_layout_iter_get_baseline(iter) - logical.y) / UNIT;
    const double advance = std::max(paragraph.style->leading, height);
    out.lines.push_back(
        {pango_layout_iter_get_line_readonly(iter), logical.x / UNIT, (advance - height) / 2 + ascent, advance});
    out.height += advance;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return out;
}

using MeasuredItem = std::variant<MeasuredParagraph, Spacer>;

struct MeasuredCell {
  std::vector<MeasuredItem> items;
  std::size_t first_column = 0;
  int span = 1;
  double content_height = 0;
};

struct MeasuredRow {
  std::vector<MeasuredCell> cells;
  const Row* row;
  double height = 0;
};

struct MeasuredTable {
  const Table* table;
  std::vector<MeasuredRow> rows;
  double width = 0;
  std::vector<double> column_x;  // left edge of every column, from the table's left edge, and the right edge
};

MeasuredTable measure(const PangoFonts& fonts, const Table& table) {
  MeasuredTable out{&table, {}, 0, {0}};
  for (double w : table.widths) {
    out.width += w;
    out.column_x.push_back(out.width);
  }
  const TableStyle& s = table.style;
  const int columns = static_cast<int>(table.widths.size());
  for (const Row& row : table.rows) {
    MeasuredRow measured{{}, &row, row.min_height};
    int column = 0;
    for (const Cell& cell : row.cells) {
      const int span = std::clamp(cell.span, 1, std::max(1, columns - column));
      if (column >= columns) throw std::runtime_error("table row has more cells than columns");
      // Neither is negative: the column counts up from 0, and the span is at least 1.
      MeasuredCell mc{{}, static_cast<std::size_t>(column), span, 0};
      const double width = out.column_x[mc.first_column + static_cast<std::size_t>(span)] -
                           out.column_x[mc.first_column] - s.pad_left - s.pad_right;
      for (const CellItem& item : cell.items) {
        if (const auto* p = std::get_if<Paragraph>(&item)) {
          MeasuredParagraph mp = measure(fonts, *p, std::max(1.0, width));
          mc.content_height += p->style->space_before + mp.height + p->style->space_after;
          mc.items.emplace_back(std::move(mp));
        } else {
          const Spacer& spacer = std::get<Spacer>(item);
          mc.content_height += spacer.height;
          mc.items.emplace_back(spacer);
        }
      }
      measured.height = std::max(measured.height, mc.content_height + s.pad_top + s.pad_bottom);
      measured.cells.push_back(std::move(mc));
      column += span;
    }
    out.rows.push_back(std::move(measured));
  }
  return out;
}

struct MeasuredGroup {
  MeasuredParagraph continued;
  double height = 0;  // of its members, spaces included
};

using Measured = std::variant<MeasuredParagraph, Spacer, MeasuredTable, MeasuredGroup, GroupEnd>;

double paragraph_height(const MeasuredParagraph& p) { return p.style->space_before + p.height + p.style->space_after; }

double table_height(const MeasuredTable& t) {
  double h = 0;
  for (const MeasuredRow& r : t.rows) h += r.height;
  return h;
}

void set_colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Places the measured story on pages, top-down in cairo's coordinates.
class Placer {
 public:
  Placer(PdfCanvas& canvas, const Margins& margins)
      : canvas_(canvas),
        cr_(canvas.context()),
        margins_(margins),
        frame_x_(margins.left),
        frame_w_(PAGE_W - margins.left - margins.right),
        bottom_(PAGE_H - margins.bottom),
        y_(margins.top) {}

  void place(const std::vector<Measured>& story) {
    story_ = &story;
    for (std::size_t i = 0; i < story.size(); ++i) {
      if (const auto* p = std::get_if<MeasuredParagraph>(&story[i])) {
        place_paragraph(*p, i);
      } else if (const auto* s = std::get_if<Spacer>(&story[i])) {
        place_spacer(*s);
      } else if (const auto* t = std::get_if<MeasuredTable>(&story[i])) {
        place_table(*t);
      } else if (const auto* g = std::get_if<MeasuredGroup>(&story[i])) {
        // A group that fits on a page moves there whole, unless that would leave more than a third of this page
        // empty and the group is longer than half a page: then it fills the rest of this page and continues under
        // its repeated heading.
        const double left = bottom_ - y_;
        const bool fits_a_page = g->height <= frame_height();
        const bool worth_splitting = left > frame_height() / 3 && g->height > frame_height() / 2;
        if (!page_empty_ && g->height > left && fits_a_page && !worth_splitting) new_page();
        group_ = g;
        group_begun_ = false;
      } else {
        group_ = nullptr;
      }
    }
  }

 private:
  void new_page() {
    canvas_.new_page();
    y_ = margins_.top;
    page_empty_ = true;
    if (group_ != nullptr && group_begun_) {
      const MeasuredParagraph& heading = group_->continued;
      draw_lines(heading, frame_x_, y_, 0, heading.lines.size());
      y_ += heading.height + heading.style->space_after;
      page_empty_ = false;
    }
  }

  double frame_height() const { return bottom_ - margins_.top; }

  // The least height that flowable `i` needs on the page it starts on, following keep-with-next chains.
  double least_height(std::size_t i) const {
    if (i >= story_->size()) return 0;
    const Measured& m = (*story_)[i];
    if (const auto* p = std::get_if<MeasuredParagraph>(&m)) {
      if (p->keep_with_next) return p->style->space_before + p->height + p->style->space_after + least_height(i + 1);
      return p->style->space_before + (p->lines.empty() ? 0 : p->lines.front().advance);
    }
    if (const auto* s = std::get_if<Spacer>(&m)) return s->height + least_height(i + 1);
    if (!std::holds_alternative<MeasuredTable>(m)) return least_height(i + 1);  // group marks take no room
    const MeasuredTable& t = std::get<MeasuredTable>(m);
    if (t.table->keep_together) {
      double whole = 0;
      for (const MeasuredRow& r : t.rows) whole += r.height;
      if (whole <= frame_height()) return whole;
    }
    return first_rows_height(t);
  }

  static double first_rows_height(const MeasuredTable& t) {
    const std::size_t header = std::min(static_cast<std::size_t>(t.table->repeat_rows), t.rows.size());
    double h = 0;
    for (std::size_t r = 0; r < std::min(header + 1, t.rows.size()); ++r) h += t.rows[r].height;
    return h;
  }

  void draw_lines(const MeasuredParagraph& p, double x, double top, std::size_t from, std::size_t to) {
    group_begun_ = group_begun_ || group_ != nullptr;
    set_colour(cr_, p.style->colour);
    double y = top;
    for (std::size_t i = from; i < to; ++i) {
      const Line& line = p.lines[i];
      set_colour(cr_, p.style->colour);
      cairo_move_to(cr_, x + line.x, y + line.baseline);
      pango_cairo_show_layout_line(cr_, line.line);
      cairo_new_path(cr_);
      y += line.advance;
    }
  }

  void place_paragraph(const MeasuredParagraph& p, std::size_t index) {
    if (!page_empty_) y_ += p.style->space_before;
    if (p.keep_with_next && !page_empty_) {
      const double need = p.height + p.style->space_after + least_height(index + 1);
      if (y_ + need > bottom_ && need <= frame_height()) new_page();
    }
    std::size_t from = 0;
    while (from < p.lines.size()) {
      std::size_t to = from;
      double h = 0;
      while (to < p.lines.size() && (y_ + h + p.lines[to].advance <= bottom_ || (to == from && page_empty_))) {
        h += p.lines[to].advance;
        ++to;
      }
      if (to == from) {  // not even one line fits below what is on the page
        new_page();
        continue;
      }
      draw_lines(p, frame_x_, y_, from, to);
      y_ += h;
      page_empty_ = false;
      from = to;
      if (from < p.lines.size()) new_page();
    }
    y_ += p.style->space_after;
  }

  void place_spacer(const Spacer& s) {
    if (page_empty_) return;
    if (y_ + s.height > bottom_) {
      new_page();
      return;
    }
    y_ += s.height;
  }

  void draw_cell(const MeasuredTable& t, const MeasuredCell& cell, double table_x, double top, double row_h) {
    const TableStyle& s = t.table->style;
    const double x = table_x + t.column_x[cell.first_column] + s.pad_left;
    double y = top + s.pad_top;
    if (s.valign == VAlign::kMiddle) {
      y += std::max(0.0, (row_h - s.pad_top - s.pad_bottom - cell.content_height) / 2);
    }
    for (const MeasuredItem& item : cell.items) {
      if (const auto* p = std::get_if<MeasuredParagraph>(&item)) {
        y += p->style->space_before;
        draw_lines(*p, x, y, 0, p->lines.size());
        y += p->height + p->style->space_after;
      } else {
        y += std::get<Spacer>(item).height;
      }
    }
  }

  struct Placed {
    const MeasuredRow* row;
    double top;
  };

  void stroke(double x1, double y1, double x2, double y2, double width, Rgb colour) {
    set_colour(cr_, colour);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, x1, y1);
    cairo_line_to(cr_, x2, y2);
    cairo_stroke(cr_);
    cairo_set_line_width(cr_, 1.0);
  }

  // The rules of the rows drawn on one page: the inner grid, the outer border and the rules over single rows.
  void draw_rules(const MeasuredTable& t, double table_x, const std::vector<Placed>& placed) {
    if (placed.empty()) return;
    const TableStyle& s = t.table->style;
    const double right = table_x + t.width;
    const double top = placed.front().top;
    const double bottom = placed.back().top + placed.back().row->height;
    if (s.grid_width > 0) {
      for (std::size_t i = 1; i < placed.size(); ++i) {
        stroke(table_x, placed[i].top, right, placed[i].top, s.grid_width, s.line_colour);
      }
      for (const Placed& p : placed) {
        for (std::size_t c = 1; c < p.row->cells.size(); ++c) {
          const double x = table_x + t.column_x[p.row->cells[c].first_column];
          stroke(x, p.top, x, p.top + p.row->height, s.grid_width, s.line_colour);
        }
      }
    }
    if (s.outer_width > 0) {
      set_colour(cr_, s.line_colour);
      cairo_set_line_width(cr_, s.outer_width);
      cairo_rectangle(cr_, table_x, top, t.width, bottom - top);
      cairo_stroke(cr_);
      cairo_set_line_width(cr_, 1.0);
    }
    for (const Placed& p : placed) {
      if (p.row->row->line_above_width > 0) {
        stroke(table_x, p.top, right, p.top, p.row->row->line_above_width, p.row->row->line_above_colour);
      }
    }
  }

  void draw_row(const MeasuredTable& t, const MeasuredRow& row, double table_x, std::vector<Placed>& placed) {
    group_begun_ = group_begun_ || group_ != nullptr;
    if (row.row->filled) {
      set_colour(cr_, row.row->fill);
      cairo_rectangle(cr_, table_x, y_, t.width, row.height);
      cairo_fill(cr_);
    }
    for (const MeasuredCell& cell : row.cells) draw_cell(t, cell, table_x, y_, row.height);
    placed.push_back({&row, y_});
    y_ += row.height;
    page_empty_ = false;
  }

  void place_table(const MeasuredTable& t) {
    if (t.rows.empty()) return;
    const Align align = t.table->align;
    const double table_x = align == Align::kRight    ? frame_x_ + frame_w_ - t.width
                           : align == Align::kCentre ? frame_x_ + (frame_w_ - t.width) / 2
                                                     : frame_x_;
    const std::size_t header = std::min(static_cast<std::size_t>(t.table->repeat_rows), t.rows.size());
    double whole = 0;
    for (const MeasuredRow& r : t.rows) whole += r.height;
    const double need = t.table->keep_together && whole <= frame_height() ? whole : first_rows_height(t);
    if (!page_empty_ && y_ + need > bottom_) new_page();

    std::vector<Placed> placed;
    for (std::size_t r = 0; r < header; ++r) draw_row(t, t.rows[r], table_x, placed);
    std::size_t body_on_page = 0;
    for (std::size_t r = header; r < t.rows.size(); ++r) {
      const MeasuredRow& row = t.rows[r];
      if (y_ + row.height > bottom_ && body_on_page > 0) {
        draw_rules(t, table_x, placed);
        placed.clear();
        new_page();
        for (std::size_t h = 0; h < header; ++h) draw_row(t, t.rows[h], table_x, placed);
        body_on_page = 0;
      }
      draw_row(t, row, table_x, placed);
      ++body_on_page;
    }
    draw_rules(t, table_x, placed);
  }

  PdfCanvas& canvas_;
  cairo_t* cr_;
  Margins margins_;
  double frame_x_, frame_w_, bottom_;
  double y_;
  bool page_empty_ = true;
  const std::vector<Measured>* story_ = nullptr;
  // The group being placed, and whether any of it is on a page yet (only then does a new page repeat its heading).
  const MeasuredGroup* group_ = nullptr;
  bool group_begun_ = false;
};

}  // namespace

std::string markup_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

int write_flow_pdf(const std::filesystem::path& target, const std::string& font_name, const std::string& title,
                   const Margins& margins, const std::vector<Flowable>& story) {
  FontRegistry& registry = FontRegistry::process();
  registry.face(font_name);  // refuses a name that is not the registered font
  PangoFonts fonts(registry.loaded_file());
  const double frame_w = PAGE_W - margins.left - margins.right;
  std::vector<Measured> measured;
  measured.reserve(story.size());
  std::size_t group = story.size();  // index of the open group's start in `measured`
  for (const Flowable& f : story) {
    double height = 0;
    if (const auto* p = std::get_if<Paragraph>(&f)) {
      MeasuredParagraph mp = measure(fonts, *p, frame_w);
      height = paragraph_height(mp);
      measured.emplace_back(std::move(mp));
    } else if (const auto* s = std::get_if<Spacer>(&f)) {
      height = s->height;
      measured.emplace_back(*s);
    } else if (const auto* t = std::get_if<Table>(&f)) {
      MeasuredTable mt = measure(fonts, *t);
      height = table_height(mt);
      measured.emplace_back(std::move(mt));
    } else if (const auto* g = std::get_if<GroupStart>(&f)) {
      group = measured.size();
      measured.emplace_back(MeasuredGroup{measure(fonts, g->continued, frame_w), 0});
    } else {
      group = story.size();
      measured.emplace_back(GroupEnd{});
    }
    if (group < measured.size()) std::get<MeasuredGroup>(measured[group]).height += height;
  }
  PdfCanvas canvas(target, font_name, title);
  Placer placer(canvas, margins);
  placer.place(measured);
  const int pages = canvas.page_count();
  canvas.finish();
  return pages;
}

}  // namespace oske::documents::flow
