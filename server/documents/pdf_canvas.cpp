/*
 * Draws text, lines and rectangles through cairo into a PDF that goes either to a temporary file
 * beside the target or into a caller's string. Callers give points measured from the bottom of the
 * page, and each drawing method turns them into cairo's top-down coordinates. finish() must be the
 * last call: it ends the last page, completes the stream and, for a file, moves it to the target
 * name. Without a successful finish() the destructor discards the output. After finish() there is
 * no cairo context left to draw with.
 */
#include "server/documents/pdf_canvas.h"

#include <cairo-pdf.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/file_io.h"
#include "platform/utf8.h"

#include "server/documents/pdf_font.h"

namespace oske::documents {
namespace {

// A failed write puts the surface into an error state that lasts, so finish() can report it from
// the surface status at the end.
cairo_status_t write_fd(void* closure, const unsigned char* data, unsigned int length) {
  const int fd = *static_cast<int*>(closure);
  return platform::write_all(fd, std::string_view(reinterpret_cast<const char*>(data), length))
             ? CAIRO_STATUS_SUCCESS
             : CAIRO_STATUS_WRITE_ERROR;
}

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string cairo_failure(const char* what, cairo_status_t status) {
  return std::string(what) + ": " + cairo_status_to_string(status);
}

}  // namespace

PdfCanvas::PdfCanvas(const std::filesystem::path& target, const std::string& font_name, const std::string& title)
    : target_(target) {
  // A throw from a constructor skips the destructor, so a bad font found only in open_surface()
  // would leave the temporary file behind.
  FontRegistry::process().face(font_name);  // refused before any file is made
  // Not private to the user: the finished file keeps the mode documents always had.
  platform::CreatedFile created = platform::create_unique_file(
      target.parent_path(), "." + platform::path_to_utf8(target.filename()) + ".", {}, true);
  if (created.fd < 0) {
    throw std::runtime_error("cannot create a temporary PDF file in " + platform::path_to_utf8(target.parent_path()));
  }
  fd_ = created.fd;
  temp_ = std::move(created.path);
  // cairo keeps the address of fd_, so the canvas must stay at the same place in memory while the
  // surface exists.
  open_surface(write_fd, &fd_, font_name, title);
}

PdfCanvas::PdfCanvas(std::string* sink, const std::string& font_name, const std::string& title) : sink_(sink) {
  // Earlier content of the string is lost. The string must outlive the canvas, because discard()
  // clears it too.
  sink_->clear();
  open_surface(append_to_string, sink_, font_name, title);
}

void PdfCanvas::open_surface(cairo_write_func_t write, void* closure, const std::string& font_name,
                             const std::string& title) {
  cairo_font_face_t* face = FontRegistry::process().face(font_name);
  surface_ = cairo_pdf_surface_create_for_stream(write, closure, PAGE_W, PAGE_H);
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    // The status is read before discard() destroys the surface. discard() is called by hand
    // because the destructor does not run when a constructor throws.
    cairo_status_t status = cairo_surface_status(surface_);
    discard();
    throw std::runtime_error(cairo_failure("cannot open a PDF surface", status));
  }
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_AUTHOR, "OSKE TROMBEL");
  cr_ = cairo_create(surface_);
  cairo_set_font_face(cr_, face);
  // Unhinted metrics, so that widths are the font's own and right/centre placement is exact.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr_, options);
  cairo_font_options_destroy(options);
  cairo_set_line_width(cr_, 1.0);
}

PdfCanvas::~PdfCanvas() {
  if (!done_) discard();
}

// Can be called in any state and more than once, since each resource is reset after its release.
// The surface goes before the descriptor and the string, because destroying it can still call the
// write callback.
void PdfCanvas::discard() {
  if (cr_ != nullptr) cairo_destroy(cr_);
  cr_ = nullptr;
  if (surface_ != nullptr) {
    // Finishing would write the rest of the document; the temporary file goes anyway.
    cairo_surface_destroy(surface_);
  }
  surface_ = nullptr;
  if (fd_ >= 0) platform::close_file(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }
  temp_.clear();
  if (sink_ != nullptr) sink_->clear();
}

double PdfCanvas::text_width(std::string_view text, double size) {
  // cairo needs a terminated string, which a string_view does not promise.
  std::string s(text);
  cairo_set_font_size(cr_, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr_, s.c_str(), &extents);
  // The advance is how far the pen moves, so it includes the space around the glyphs and any
  // trailing blanks.
  return extents.x_advance;
}

void PdfCanvas::place(double x, double y, std::string_view text, double size, Rgb colour, double anchor) {
  if (text.empty()) return;
  std::string s(text);
  cairo_set_font_size(cr_, size);
  double shift = 0;
  // The anchor is the share of the width that lies left of x: 0 for left, 0.5 for centred, 1 for
  // right. A text 40 wide placed at x = 500 with anchor 1 starts at 460.
  if (anchor != 0) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, s.c_str(), &extents);
    shift = extents.x_advance * anchor;
  }
  cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
  cairo_move_to(cr_, x - shift, PAGE_H - y);
  cairo_show_text(cr_, s.c_str());
  // Showing text leaves a current point behind it; clearing the path lets the next drawing start
  // empty.
  cairo_new_path(cr_);
}

void PdfCanvas::text_left(double x, double y, std::string_view text, double size, Rgb colour) {
  place(x, y, text, size, colour, 0.0);
}
void PdfCanvas::text_right(double x, double y, std::string_view text, double size, Rgb colour) {
  place(x, y, text, size, colour, 1.0);
}
void PdfCanvas::text_centred(double x, double y, std::string_view text, double size, Rgb colour) {
  place(x, y, text, size, colour, 0.5);
}

void PdfCanvas::line(double x1, double y1, double x2, double y2, Rgb colour, double width) {
  cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
  cairo_set_line_width(cr_, width);
  cairo_move_to(cr_, x1, PAGE_H - y1);
  cairo_line_to(cr_, x2, PAGE_H - y2);
  cairo_stroke(cr_);
  // Restores the width set when the surface was opened, so that one line's width does not carry
  // over.
  cairo_set_line_width(cr_, 1.0);
}

void PdfCanvas::fill_rect(double x, double y, double w, double h, Rgb colour) {
  cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
  // The given corner is the lower left and cairo wants the upper left, so the height is subtracted
  // as well.
  cairo_rectangle(cr_, x, PAGE_H - y - h, w, h);
  cairo_fill(cr_);
}

// Belongs between two pages only: finish() ends the last page itself, and a call just before it
// would add a blank one.
void PdfCanvas::new_page() {
  cairo_show_page(cr_);
  ++pages_;
}

void PdfCanvas::finish() {
  cairo_show_page(cr_);
  cairo_destroy(cr_);
  cr_ = nullptr;
  cairo_surface_finish(surface_);
  // Read after the surface is finished, so that errors from the last writes are included, and
  // before it is destroyed.
  cairo_status_t status = cairo_surface_status(surface_);
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  if (status != CAIRO_STATUS_SUCCESS) {
    discard();
    throw std::runtime_error(cairo_failure("cannot write the PDF file", status));
  }
  if (sink_ != nullptr) {
    done_ = true;
    return;
  }
  // Synced before the rename, so that the target name does not point to content still waiting to
  // be written. Both calls run on their own lines, so the descriptor is closed even when the sync
  // fails.
  bool synced = platform::sync_file(fd_);
  bool closed = platform::close_file(fd_);
  fd_ = -1;
  if (!synced || !closed) {
    discard();
    throw std::runtime_error("cannot write the PDF file " + platform::path_to_utf8(target_));
  }
  // Replaces an earlier file of the name in one step (on Windows std::filesystem::rename may refuse to).
  if (!platform::replace_file(temp_, target_)) {
    // errno is copied first, because the clean-up in discard() can overwrite it.
    const std::error_code ec(errno, std::generic_category());
    discard();
    throw std::runtime_error("cannot move the PDF file into place: " + ec.message());
  }
  temp_.clear();
  done_ = true;
}

}  // namespace oske::documents
