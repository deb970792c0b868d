#pragma once

// Test support: reads back the layout of a finished PDF and lists what a reader would call a layout fault.
//
// The text comes from poppler (`pdftotext -bbox`, one box per word) and the rules from the page content streams
// themselves (qpdf), so the check sees what any reader sees, not what the drawing code meant to draw. A word's
// box is its advance width across and the ink of its glyphs up and down (measured with the registered font,
// which is the only font the documents use): the font's full ascent and descent would make the stacked lines of
// one table row overlap where no glyph touches another.
//
// Faults: two words whose boxes overlap (text printed over text) or that touch; a word whose glyphs overlap one
// another (two texts printed over each other on one line, which poppler reads as one word); a stroked rule that
// crosses a word's ink; a word outside the printable frame. Filled rectangles are backgrounds, not rules.

#include <filesystem>
#include <string>
#include <vector>

namespace oske::documents::testing {

// Points, with y growing downwards from the top of the page (poppler's and cairo's convention).
struct Frame {
  double left, top, right, bottom;
};

// The page less 5 mm on every side: what an office printer prints.
Frame printable_frame();

struct LaidWord {
  int page = 0;
  double x_min = 0, x_max = 0;  // advance box
  double ink_top = 0, ink_bottom = 0;
  double size = 0;  // font size read back from the box height
  std::string text;
};

struct LaidRule {
  int page = 0;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double width = 0;
};

struct PdfLayout {
  int pages = 0;
  std::vector<LaidWord> words;
  std::vector<LaidRule> rules;
};

// Reads every word and every stroked line segment of every page. Throws std::runtime_error when the file cannot
// be read.
PdfLayout read_pdf_layout(const std::filesystem::path& pdf);

// How the text was set: cairo's own text (the canvas documents) is never kerned, so a word narrower than its text
// by a fraction of a point already means glyphs over glyphs; pango kerns the flowing report's text.
enum class Setting { kUnkerned, kKerned };

// The faults of `layout` within `frame`, each as one readable line ("page 2: … over …"); empty when the layout
// is clean.
std::vector<std::string> layout_faults(const PdfLayout& layout, const Frame& frame = printable_frame(),
                                       Setting setting = Setting::kUnkerned);

// Both steps; at most `limit` faults are listed, then a count of the rest.
std::vector<std::string> pdf_layout_faults(const std::filesystem::path& pdf, const Frame& frame = printable_frame(),
                                           Setting setting = Setting::kUnkerned, std::size_t limit = 20);

}  // namespace oske::documents::testing
