#pragma once

// A page canvas over a cairo PDF surface, in the documents' own coordinates: points on A4 portrait with the origin
// at the bottom-left corner and y growing upwards. Every string is drawn with the one registered Unicode font.
//
// The file appears only when finish() succeeds: the canvas draws into a temporary file created exclusively in the
// target's folder and renames it over the target at the end. A canvas destroyed without finish() (a failure while
// drawing) removes its temporary file, so no complete file of that document is left behind.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace oske::documents {

inline constexpr double PAGE_W = 595.28;
inline constexpr double PAGE_H = 841.89;
inline constexpr double MM = 72.0 / 25.4;

struct Rgb {
  double r = 0, g = 0, b = 0;
  static constexpr Rgb hex(std::uint32_t rgb) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
  }
};

// The accounting palette: work details and worker report.
namespace accounting_palette {
inline constexpr Rgb C_TEXT = Rgb::hex(0x17202A);
inline constexpr Rgb C_MUTED = Rgb::hex(0x607080);
inline constexpr Rgb C_LINE = Rgb::hex(0xD5DCE3);
inline constexpr Rgb C_SOFT = Rgb::hex(0xF4F6F8);
inline constexpr Rgb C_ACCENT = Rgb::hex(0x2D6596);
}  // namespace accounting_palette

// The compact invoices' palette.
namespace invoice_palette {
inline constexpr Rgb C_TEXT = Rgb::hex(0x252B31);
inline constexpr Rgb C_MUTED = Rgb::hex(0x697582);
inline constexpr Rgb C_LINE = Rgb::hex(0xD6DDE4);
inline constexpr Rgb C_HEAD = Rgb::hex(0xF3F6F8);
inline constexpr Rgb C_ACCENT = Rgb::hex(0x2F6395);
}  // namespace invoice_palette

class PdfCanvas {
 public:
  // Opens page 1 of a new document bound for `target` (its folder must exist). `font_name` is the registered
  // font (accounting_unicode_font()); `title` goes into the document information with the author "OSKE TROMBEL".
  // cairo compresses page contents; a document that must be uncompressed rewrites its streams after finish().
  // Throws std::runtime_error when the temporary file or the surface cannot be made.
  PdfCanvas(const std::filesystem::path& target, const std::string& font_name, const std::string& title);
  // The same document drawn into `sink` (owned by the caller, outliving the canvas) instead of a file: for a
  // drawing that is only an intermediate step, which needs neither a file nor a flush to storage. finish()
  // leaves the complete document in `sink`.
  PdfCanvas(std::string* sink, const std::string& font_name, const std::string& title);
  ~PdfCanvas();
  PdfCanvas(const PdfCanvas&) = delete;
  PdfCanvas& operator=(const PdfCanvas&) = delete;

  // Text starting at x, ending at x, or centred on x; the baseline at y. Each call sets size and colour.
  void text_left(double x, double y, std::string_view text, double size, Rgb colour);
  void text_right(double x, double y, std::string_view text, double size, Rgb colour);
  void text_centred(double x, double y, std::string_view text, double size, Rgb colour);
  // Advance width of `text` at `size`.
  double text_width(std::string_view text, double size);

  // A straight line, `width` points wide (the canvas returns to 1 afterwards).
  void line(double x1, double y1, double x2, double y2, Rgb colour, double width = 1.0);
  // A filled rectangle without outline; (x, y) is its bottom-left corner.
  void fill_rect(double x, double y, double w, double h, Rgb colour);

  // The drawing context, for layouts that place text with pango in cairo's own top-down coordinates (origin at
  // the top-left corner). Owned by the canvas; valid until finish().
  cairo_t* context() { return cr_; }

  // Ends the current page and opens the next one.
  void new_page();
  int page_count() const { return pages_; }

  // Ends the last page, completes the file and moves it over the target. Throws std::runtime_error on any
  // failure (the temporary file is then removed).
  void finish();

 private:
  void place(double x, double y, std::string_view text, double size, Rgb colour, double anchor);
  void discard();

  void open_surface(cairo_write_func_t write, void* closure, const std::string& font_name, const std::string& title);

  std::filesystem::path target_;
  std::string* sink_ = nullptr;
  std::filesystem::path temp_;
  int fd_ = -1;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  int pages_ = 1;
  bool done_ = false;
};

}  // namespace oske::documents
