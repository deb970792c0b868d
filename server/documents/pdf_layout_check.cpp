/*
 * Reads a finished PDF back by two separate routes and lists the places where its text and lines
 * collide. read_words turns pdftotext's word boxes into LaidWords, using Metrics to recover font
 * size and ink; read_rules walks the pages with RuleCollector, which replays the path operators
 * and appends LaidRules. read_pdf_layout brings both into one coordinate system, y downwards, and
 * layout_faults can compare them only because they agree on it. It tests single words against the
 * frame and their expected width, then pairs of words, then rules against words; pdf_layout_faults
 * runs both steps and shortens the list.
 */
#include "server/documents/pdf_layout_check.h"

// The qpdf 11 headers warn unless told which PointerHolder form the code uses; this file uses none.
#define POINTERHOLDER_TRANSITION 4
#include <cairo.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <stdexcept>
#include <utility>

#include "server/documents/pdf_canvas.h"
#include "server/documents/pdf_font.h"

namespace oske::documents::testing {
namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and collects its standard output until end of file. A command
// that cannot start or ends with a non-zero status throws, so the output of a failed run is not
// taken for a document without words.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::array<char, 8192> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  return out;
}

// Decodes in one pass and does not look again at what it wrote: "&amp;lt;" becomes "&lt;", not
// "<". An ampersand that starts none of the listed entities is copied as it stands. Words must be
// decoded before they are measured, or the entity's letters would count towards the expected
// width.
std::string html_unescape(const std::string& text) {
  static const std::pair<const char*, const char*> ENTITIES[] = {{"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
                                                                 {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, plain] : ENTITIES) {
        if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
          out += plain;
          i += std::char_traits<char>::length(entity);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Glyph metrics of the registered font, the one face of every document, through cairo's own measuring.
class Metrics {
 public:
  // The font options must be set before cairo_font_extents, because hinted metrics are rounded to
  // whole device units and would no longer scale in proportion to the size.
  Metrics() {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cr_ = cairo_create(surface_);
    cairo_set_font_face(cr_, FontRegistry::process().face(accounting_unicode_font()));
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
    // One measurement at size 1000 serves every word size: an advance of 2500 here is 25 pt at
    // size 10.
    cairo_set_font_size(cr_, 1000);
    cairo_font_extents_t font;
    cairo_font_extents(cr_, &font);
    ascent_ = font.ascent / 1000;
    descent_ = font.descent / 1000;
  }
  ~Metrics() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  // The destructor releases both cairo objects, so a copy would release them a second time.
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  double ascent() const { return ascent_; }
  double descent() const { return descent_; }

  // Ink top (y_bearing, negative above the baseline), ink height and advance of `text` at size 1000.
  const cairo_text_extents_t& extents(const std::string& text) {
    // The returned reference points into the map. Entries of a std::map stay in place while others
    // are added, so it holds for as long as this object lives.
    auto it = cache_.find(text);
    if (it != cache_.end()) return it->second;
    cairo_text_extents_t e;
    cairo_text_extents(cr_, text.c_str(), &e);
    return cache_.emplace(text, e).first->second;
  }

 private:
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  double ascent_ = 0, descent_ = 0;
  std::map<std::string, cairo_text_extents_t> cache_;
};

// Walks the tokens in document order: a page tag raises the count to 1, 2 and so on, and the words
// after it belong to that page. A page without words still counts, which keeps the numbers in step
// with those of read_rules.
std::vector<LaidWord> read_words(const fs::path& pdf, Metrics& metrics) {
  const std::string html = command_output("pdftotext -bbox '" + pdf.string() + "' - 2>/dev/null");
  // The number patterns admit a minus sign, so a word that begins left of or above the page is
  // still read and can be reported as outside the frame.
  static const std::regex token(
      R"re(<page |<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
  std::vector<LaidWord> words;
  int page = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), token); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    if (m.str(0) == "<page ") {
      ++page;
      continue;
    }
    LaidWord w;
    w.page = page;
    w.x_min = std::stod(m.str(1));
    w.x_max = std::stod(m.str(3));
    const double top = std::stod(m.str(2));
    const double bottom = std::stod(m.str(4));
    w.text = html_unescape(m.str(5));
    // poppler's box runs from the font's ascent above the baseline to its descent below it.
    w.size = (bottom - top) / (metrics.ascent() + metrics.descent());
    // With an ascent of 0.9 and a descent of 0.2, for example, a box 11 pt high gives size 10 and
    // a baseline 9 pt below the top of the box.
    const double baseline = top + metrics.ascent() * w.size;
    const cairo_text_extents_t& e = metrics.extents(w.text);
    const double scale = w.size / 1000;
    w.ink_top = baseline + e.y_bearing * scale;
    w.ink_bottom = w.ink_top + e.height * scale;
    // A word without ink shrinks to a line on its baseline, so it has no height that could overlap
    // a neighbour.
    if (e.height <= 0) w.ink_top = w.ink_bottom = baseline;
    words.push_back(std::move(w));
  }
  return words;
}

// An affine matrix [a b c d e f] as PDF writes it: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // this applied after `inner`
  Matrix after(const Matrix& m) const {
    // The argument acts first. A shift by 10 in x after a doubling gives a = 2 and e = 10, so x =
    // 3 lands on 16; the other order would give 26.
    return {m.a * a + m.b * c, m.a * b + m.b * d,     m.c * a + m.d * c,
            m.c * b + m.d * d, m.e * a + m.f * c + e, m.e * b + m.f * d + f};
  }
  std::pair<double, double> apply(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  // Square root of the area factor, used for line widths: a uniform doubling has determinant 4 and
  // scale 2. The absolute value covers matrices that flip the y axis, whose determinant is
  // negative.
  double scale() const { return std::sqrt(std::abs(a * d - b * c)); }
};

// Collects the stroked line segments of one page's content, following q/Q, cm and form XObjects. Curves are
// taken as their chords (the documents draw none).
class RuleCollector : public QPDFObjectHandle::ParserCallbacks {
 public:
  // `out` is held by reference and shared with the collectors of nested forms, so it must outlive
  // them all. `base` maps this content's coordinates to those of the page.
  RuleCollector(int page, std::vector<LaidRule>& out, const QPDFObjectHandle& resources, const Matrix& base)
      : page_(page), out_(out), resources_(resources) {
    state_.ctm = base;
  }

  // In a content stream the operands come before their operator, so they are stored until one
  // arrives. They are cleared after operators that operate() ignores as well; otherwise leftovers
  // would shift the indexes of the next one.
  void handleObject(QPDFObjectHandle object) override {
    if (!object.isOperator()) {
      operands_.push_back(object);
      return;
    }
    const std::string op = object.getOperatorValue();
    operate(op);
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  // The part that q saves and Q restores. The path and the current point are kept outside it,
  // since PDF does not count them as graphics state.
  struct State {
    Matrix ctm;
    double width = 1;
  };
  struct Point {
    double x, y;
  };

  // An operand that is absent or not a number reads as 0, so malformed content yields a misplaced
  // segment and not an exception.
  double number(std::size_t i) {
    if (i >= operands_.size() || !operands_[i].isNumber()) return 0;
    return operands_[i].getNumericValue();
  }

  void segment(Point p, Point q) { path_.emplace_back(p, q); }

  void operate(const std::string& op) {
    if (op == "q") {
      stack_.push_back(state_);
    } else if (op == "Q") {
      // A Q without a matching q is ignored.
      if (!stack_.empty()) {
        state_ = stack_.back();
        stack_.pop_back();
      }
    } else if (op == "cm" && operands_.size() == 6) {
      Matrix m{number(0), number(1), number(2), number(3), number(4), number(5)};
      // The new matrix acts on coordinates before the existing one, as PDF defines cm; swapping
      // the two would misplace everything drawn inside nested transforms.
      state_.ctm = state_.ctm.after(m);
    } else if (op == "w") {
      state_.width = number(0);
    } else if (op == "m") {
      current_ = start_ = {number(0), number(1)};
    } else if (op == "l") {
      Point p{number(0), number(1)};
      segment(current_, p);
      current_ = p;
    } else if (op == "c" || op == "v" || op == "y") {
      // The last two operands are the end point for all three curve operators, though c takes six
      // and v and y take four. With fewer than two, the unsigned subtraction wraps to a huge
      // index, which number() answers with 0.
      Point p{number(operands_.size() - 2), number(operands_.size() - 1)};
      segment(current_, p);
      current_ = p;
    } else if (op == "h") {
      segment(current_, start_);
      current_ = start_;
    } else if (op == "re") {
      const double x = number(0), y = number(1), w = number(2), h = number(3);
      segment({x, y}, {x + w, y});
      segment({x + w, y}, {x + w, y + h});
      segment({x + w, y + h}, {x, y + h});
      segment({x, y + h}, {x, y});
      current_ = start_ = {x, y};
    } else if (op == "S" || op == "s" || op == "B" || op == "B*" || op == "b" || op == "b*") {
      // These three operators close the subpath before painting; the others stroke only the
      // segments drawn so far.
      if (op == "s" || op == "b" || op == "b*") segment(current_, start_);
      stroke();
      path_.clear();
    } else if (op == "f" || op == "F" || op == "f*" || op == "n" || op == "W" || op == "W*") {
      // A path that is only filled or discarded leaves no rule. W and W* merely mark the path for
      // clipping, so it stays until the painting operator that follows.
      if (op != "W" && op != "W*") path_.clear();
    } else if (op == "Do" && !operands_.empty() && operands_[0].isName()) {
      form(operands_[0].getName());
    }
  }

  // Segments are kept in PDF user space of the page (y up) and turned top-down at the end of the page.
  void stroke() {
    const double width = state_.width * state_.ctm.scale();
    for (const auto& [p, q] : path_) {
      auto [x1, y1] = state_.ctm.apply(p.x, p.y);
      auto [x2, y2] = state_.ctm.apply(q.x, q.y);
      out_.push_back({page_, x1, y1, x2, y2, width});
    }
  }

  // Replays a form XObject in a collector of its own, which appends to the same list. Images and
  // names that do not resolve are passed over.
  void form(const std::string& name) {
    if (!resources_.isDictionary()) return;
    QPDFObjectHandle xobjects = resources_.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    QPDFObjectHandle x = xobjects.getKey(name);
    if (!x.isStream() || x.getDict().getKey("/Subtype").getName() != "/Form") return;
    Matrix m;
    QPDFObjectHandle matrix = x.getDict().getKey("/Matrix");
    if (matrix.isArray() && matrix.getArrayNItems() == 6) {
      std::array<double, 6> v{};
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = matrix.getArrayItem(static_cast<int>(i)).getNumericValue();
      m = {v[0], v[1], v[2], v[3], v[4], v[5]};
    }
    QPDFObjectHandle own = x.getDict().getKey("/Resources");
    // The form's /Matrix acts before the current one. A form without its own resources falls back
    // to those of the surrounding content. The inner collector has its own state stack, so an
    // unbalanced q or Q in the form cannot disturb this one.
    RuleCollector inner(page_, out_, own.isDictionary() ? own : resources_, state_.ctm.after(m));
    QPDFObjectHandle::parseContentStream(x, &inner);
  }

  int page_;
  std::vector<LaidRule>& out_;
  QPDFObjectHandle resources_;
  State state_;
  std::vector<State> stack_;
  std::vector<QPDFObjectHandle> operands_;
  std::vector<std::pair<Point, Point>> path_;
  Point current_{0, 0}, start_{0, 0};
};

std::vector<LaidRule> read_rules(const fs::path& pdf, int& pages) {
  QPDF document;
  document.setSuppressWarnings(true);
  document.processFile(pdf.string().c_str());
  std::vector<LaidRule> rules;
  int page = 0;
  for (QPDFPageObjectHelper& helper : QPDFPageDocumentHelper(document).getAllPages()) {
    ++page;
    QPDFObjectHandle box = helper.getMediaBox();
    // The fourth MediaBox entry is the upper y edge, from which the y values are mirrored below.
    const double height = box.isArray() && box.getArrayNItems() == 4 ? box.getArrayItem(3).getNumericValue() : PAGE_H;
    // Marks where this page's rules begin, so the loop below turns only those; earlier pages have
    // been turned already.
    const std::size_t first = rules.size();
    RuleCollector collector(page, rules, helper.getAttribute("/Resources", false), Matrix{});
    helper.parseContents(&collector);
    for (std::size_t i = first; i < rules.size(); ++i) {
      // On a page 841.89 pt high, a rule at y = 100 from the bottom ends up at 741.89 from the
      // top.
      rules[i].y1 = height - rules[i].y1;
      rules[i].y2 = height - rules[i].y2;
    }
  }
  pages = page;
  return rules;
}

// The word's text is joined outside the fixed buffer, since it may be of any length; snprintf cuts
// the numbers short if they do not fit.
std::string describe(const LaidWord& w) {
  char place[96];
  std::snprintf(place, sizeof place, " (x %.1f–%.1f, y %.1f–%.1f, %.1f pt)", w.x_min, w.x_max, w.ink_top, w.ink_bottom,
                w.size);
  return "«" + w.text + "»" + place;
}

std::string on_page(int page) { return "page " + std::to_string(page) + ": "; }

// Below these, two boxes are taken as apart: the layouts place text to a tenth of a point.
constexpr double EPS = 0.05;
// Words closer than this read as one phrase: less than the narrowest space the documents print (a space is a
// third of the size, 2 pt at 6.2 pt). Closer still, poppler itself joins them into one word.
constexpr double MIN_GAP = 1.2;

}  // namespace

Frame printable_frame() { return {5 * MM, 5 * MM, PAGE_W - 5 * MM, PAGE_H - 5 * MM}; }

PdfLayout read_pdf_layout(const fs::path& pdf) {
  Metrics metrics;
  PdfLayout layout;
  // Words come first, so a file that pdftotext rejects throws here before qpdf opens it.
  layout.words = read_words(pdf, metrics);
  layout.rules = read_rules(pdf, layout.pages);
  return layout;
}

// Expects the coordinates that read_pdf_layout produces. One word may appear in several faults,
// once for each test it fails.
std::vector<std::string> layout_faults(const PdfLayout& layout, const Frame& frame, Setting setting) {
  Metrics metrics;
  std::vector<std::string> faults;
  std::map<int, std::vector<const LaidWord*>> by_page;
  // The pointers refer to layout.words, which must not change while they are in use.
  for (const LaidWord& w : layout.words) by_page[w.page].push_back(&w);

  for (const LaidWord& w : layout.words) {
    if (w.x_min < frame.left - EPS || w.x_max > frame.right + EPS || w.ink_top < frame.top - EPS ||
        w.ink_bottom > frame.bottom + EPS) {
      faults.push_back(on_page(w.page) + describe(w) + " leaves the printable frame");
    }
    // Glyphs printed over glyphs on one line come back as one word narrower than its own text. Kerning takes up
    // to a few tenths of the size from a word.
    const double expected = metrics.extents(w.text).x_advance * w.size / 1000;
    // A kerned word of size 10 with an expected width of 50 pt gets max(2, 3) = 3 pt of slack and
    // is reported below 47 pt. Unkerned text gets a tenth of a point.
    const double slack = setting == Setting::kKerned ? std::max(0.2 * w.size, 0.06 * expected) : 0.1;
    if (w.x_max - w.x_min < expected - slack) {
      faults.push_back(on_page(w.page) + describe(w) + " has glyphs over one another (it needs " +
                       std::to_string(expected) + " pt)");
    }
  }

  for (auto& [page, words] : by_page) {
    // The inner loop relies on this order: once one word starts beyond the reach of `a`, all later
    // ones do too, so it can stop.
    std::sort(words.begin(), words.end(), [](const LaidWord* a, const LaidWord* b) { return a->x_min < b->x_min; });
    for (std::size_t i = 0; i < words.size(); ++i) {
      const LaidWord& a = *words[i];
      for (std::size_t j = i + 1; j < words.size() && words[j]->x_min < a.x_max + MIN_GAP; ++j) {
        const LaidWord& b = *words[j];
        // Height shared by the two ink spans, negative when one lies wholly above the other.
        // Stacked lines of a table row are let through here even when they share the same x range.
        const double vertical = std::min(a.ink_bottom, b.ink_bottom) - std::max(a.ink_top, b.ink_top);
        if (vertical <= EPS) continue;
        // If `a` ends at 300 and `b` starts at 301, the gap of 1 is below MIN_GAP but there is no
        // overlap, so the pair is reported as touching.
        const bool overlap = b.x_min < a.x_max - EPS;
        faults.push_back(on_page(page) + describe(a) + (overlap ? " overlaps " : " touches ") + describe(b));
      }
    }
  }

  for (const LaidRule& r : layout.rules) {
    // The stroke spreads half its width to each side of the segment: a vertical rule at x = 110,
    // 0.35 wide, covers 109.825 to 110.175. The min and max below make the drawing direction
    // irrelevant.
    const double half = r.width / 2;
    const double left = std::min(r.x1, r.x2) - half, right = std::max(r.x1, r.x2) + half;
    const double top = std::min(r.y1, r.y2) - half, bottom = std::max(r.y1, r.y2) + half;
    for (const LaidWord* w : by_page[r.page]) {
      // A word's advance box includes the side bearings; a grid line may pass through them.
      if (right <= w->x_min + 0.3 || left >= w->x_max - 0.3) continue;
      if (bottom <= w->ink_top + EPS || top >= w->ink_bottom - EPS) continue;
      char where[96];
      std::snprintf(where, sizeof where, "a rule (%.1f,%.1f)–(%.1f,%.1f) crosses ", r.x1, r.y1, r.x2, r.y2);
      faults.push_back(on_page(r.page) + where + describe(*w));
    }
  }
  return faults;
}

std::vector<std::string> pdf_layout_faults(const fs::path& pdf, const Frame& frame, Setting setting,
                                           std::size_t limit) {
  std::vector<std::string> faults = layout_faults(read_pdf_layout(pdf), frame, setting);
  if (faults.size() > limit) {
    // With 25 faults and a limit of 20, the result has 21 entries, the last one reading "… and 5
    // more".
    const std::size_t more = faults.size() - limit;
    faults.resize(limit);
    faults.push_back("… and " + std::to_string(more) + " more");
  }
  return faults;
}

}  // namespace oske::documents::testing
