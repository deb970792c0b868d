#pragma once

// The one Unicode font of every printed document and the check that the PDF library is there.

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace oske::documents {

inline constexpr std::string_view UNICODE_FONT_NAME = "OskeUnicode";

// The font files tried, in order: WINDIR/Fonts/segoeui.ttf and arial.ttf when WINDIR is set, the same two
// under C:/Windows/Fonts, then the two DejaVu Sans locations of Linux systems.
std::vector<std::filesystem::path> font_candidates();

// Holds the registered font: one FreeType face wrapped as a cairo font face, loaded at most once and kept for the
// registry's life. Thread-safe. The process has one (process()); tests may make their own.
class FontRegistry {
 public:
  FontRegistry();
  ~FontRegistry();
  FontRegistry(const FontRegistry&) = delete;
  FontRegistry& operator=(const FontRegistry&) = delete;

  // The process-wide registry; never destroyed, so request threads may use it until the process ends.
  static FontRegistry& process();

  // Walks `candidates`, skipping what is not an existing regular file. At the first existing one: when nothing is
  // registered yet, loads it (a file that fails to load is skipped); returns UNICODE_FONT_NAME. Once registered,
  // the first existing candidate returns the name without loading anything. No candidate succeeding:
  // ValidationError(FONT_MISSING).
  std::string lookup(const std::vector<std::filesystem::path>& candidates);

  // The registered face for `name` (a reference owned by the registry, valid for its life); throws
  // ValidationError when `name` is not the registered font.
  cairo_font_face_t* face(std::string_view name) const;

  // The file the registered face came from; empty when none is registered.
  std::filesystem::path loaded_file() const;

 private:
  bool load(const std::filesystem::path& file);

  mutable std::mutex mutex_;
  cairo_font_face_t* face_ = nullptr;
  std::filesystem::path file_;
};

// The registered font's name, looked up over font_candidates() (or the given list) in the process registry.
// Every document operation calls this before it draws anything.
std::string accounting_unicode_font();
std::string accounting_unicode_font(const std::vector<std::filesystem::path>& candidates);

// Refuses with a ValidationError when the linked cairo cannot write PDF files with FreeType fonts.
void ensure_pdf_library();

}  // namespace oske::documents
