#include "server/documents/pdf_font.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <time.h>

#include <cstdlib>

#include "common_core/core/errors.h"
#include "server/documents/documents_messages.h"

namespace oske::documents {
namespace {

// One FreeType library for the process. FT_New_Face on it is serialised by the registries' mutexes and by
// the mutex below; cairo locks each face itself while it renders with it.
std::mutex library_mutex;
FT_Library freetype_library() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return static_cast<FT_Library>(nullptr);
    return lib;
  }();
  return library;
}

const cairo_user_data_key_t FT_FACE_KEY{};

void done_face(void* face) {
  std::lock_guard<std::mutex> lock(library_mutex);
  FT_Done_Face(static_cast<FT_Face>(face));
}

}  // namespace

std::vector<std::filesystem::path> font_candidates() {
  std::vector<std::filesystem::path> out;
  // Read at each lookup; the environment is fixed at start-up and not written afterwards.
  if (const char* windir = std::getenv("WINDIR"); windir != nullptr) {  // NOLINT(concurrency-mt-unsafe)
    out.push_back(std::filesystem::path(windir) / "Fonts" / "segoeui.ttf");
    out.push_back(std::filesystem::path(windir) / "Fonts" / "arial.ttf");
  }
  out.emplace_back("C:/Windows/Fonts/segoeui.ttf");
  out.emplace_back("C:/Windows/Fonts/arial.ttf");
  out.emplace_back("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  out.emplace_back("/usr/share/fonts/dejavu/DejaVuSans.ttf");
  return out;
}

FontRegistry::FontRegistry() = default;

FontRegistry::~FontRegistry() {
  // The FreeType face goes with cairo's last reference (user data), which cached scaled fonts may still hold.
  if (face_ != nullptr) cairo_font_face_destroy(face_);
}

FontRegistry& FontRegistry::process() {
  static FontRegistry* registry = new FontRegistry();
  return *registry;
}

bool FontRegistry::load(const std::filesystem::path& file) {
  FT_Face ft_face = nullptr;
  {
    std::lock_guard<std::mutex> lock(library_mutex);
    FT_Library library = freetype_library();
    if (library == nullptr || FT_New_Face(library, file.c_str(), 0, &ft_face) != 0) return false;
    if (!FT_IS_SCALABLE(ft_face) || FT_Get_Char_Index(ft_face, 0x0101) == 0) {  // ā: the Latvian letters
      FT_Done_Face(ft_face);
      return false;
    }
  }
  cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(face, &FT_FACE_KEY, ft_face, done_face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    done_face(ft_face);
    return false;
  }
  face_ = face;
  file_ = file;
  return true;
}

std::string FontRegistry::lookup(const std::vector<std::filesystem::path>& candidates) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& file : candidates) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    if (face_ != nullptr || load(file)) return std::string(UNICODE_FONT_NAME);
  }
  throw ValidationError(std::string(FONT_MISSING));
}

cairo_font_face_t* FontRegistry::face(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (face_ == nullptr || name != UNICODE_FONT_NAME) throw ValidationError(std::string(FONT_MISSING));
  return face_;
}

std::filesystem::path FontRegistry::loaded_file() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_;
}

std::string accounting_unicode_font() { return accounting_unicode_font(font_candidates()); }

std::string accounting_unicode_font(const std::vector<std::filesystem::path>& candidates) {
  return FontRegistry::process().lookup(candidates);
}

void ensure_pdf_library() {
  // cairo reads the time zone while it stamps a PDF's creation date; settle it once, before threads race on it.
  static std::once_flag tz_once;
  std::call_once(tz_once, [] { tzset(); });
#if !defined(CAIRO_HAS_PDF_SURFACE) || !defined(CAIRO_HAS_FT_FONT)
  throw ValidationError(std::string(PDF_MODULE_MISSING));
#else
  if (cairo_version() < CAIRO_VERSION_ENCODE(1, 16, 0)) throw ValidationError(std::string(PDF_MODULE_MISSING));
#endif
}

}  // namespace oske::documents
