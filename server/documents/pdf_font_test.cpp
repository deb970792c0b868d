/*
 * Checks the order of the font candidate list and how a registry picks, keeps and refuses fonts.
 * Tests that need an empty registry build their own, since a registry never forgets a face once it
 * is loaded; the last test works on the process-wide one. Lookups meant to succeed in a private
 * registry load the real DejaVu Sans file, so that file has to be installed at the path below.
 */
#include "server/documents/pdf_font.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common_core/core/errors.h"
#include "platform/utf8.h"
#include "server/documents/documents_messages.h"
#include "server/store/store_test_support.h"

namespace oske::documents {
namespace {

namespace fs = std::filesystem;

const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const FONT_MESSAGE = FONT_MISSING.data();

// Passes only when the lookup throws ValidationError with exactly the missing-font text; another
// exception type leaves the helper and fails the test. FAIL() needs a function returning void.
void expect_font_refusal(FontRegistry& registry, const std::vector<fs::path>& candidates) {
  try {
    registry.lookup(candidates);
    FAIL() << "expected the font refusal";
  } catch (const ValidationError& e) {
    EXPECT_STREQ(e.what(), FONT_MESSAGE);
  }
}

// The test alone touches the environment, before any thread of its own starts.
TEST(PdfFont, CandidateOrder) {
  const std::optional<std::string> saved = platform::env_utf8("WINDIR");
  platform::set_env_utf8("WINDIR", "D:/Win");
  std::vector<fs::path> with_windir = font_candidates();
  platform::set_env_utf8("WINDIR", std::nullopt);
  std::vector<fs::path> without = font_candidates();
  platform::set_env_utf8("WINDIR", saved);

  const std::vector<fs::path> tail = {"C:/Windows/Fonts/segoeui.ttf", "C:/Windows/Fonts/arial.ttf",
                                      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                      "/usr/share/fonts/dejavu/DejaVuSans.ttf"};
  EXPECT_EQ(without, tail);
  // Stops here on a wrong size, because the indexing below would read past the end.
  ASSERT_EQ(with_windir.size(), 6u);
  EXPECT_EQ(with_windir[0], fs::path("D:/Win") / "Fonts" / "segoeui.ttf");
  EXPECT_EQ(with_windir[1], fs::path("D:/Win") / "Fonts" / "arial.ttf");
  EXPECT_EQ(std::vector<fs::path>(with_windir.begin() + 2, with_windir.end()), tail);
}

TEST(PdfFont, SkipsMissingFoldersAndBrokenFilesThenRegistersOnce) {
  ASSERT_TRUE(fs::is_regular_file(DEJAVU));
  store::testing::TempDir dir;
  const fs::path broken = dir.path() / "broken.ttf";
  std::ofstream(broken) << "not a font";
  const fs::path folder = dir.path() / "folder.ttf";
  fs::create_directory(folder);

  FontRegistry registry;
  expect_font_refusal(registry, {});
  // The missing path and the folder are dropped by the regular-file check, while the broken file
  // passes it and is refused by FreeType; the registry then still holds no face.
  expect_font_refusal(registry, {dir.path() / "missing.ttf", folder, broken});
  EXPECT_THROW(registry.face("OskeUnicode"), ValidationError);

  EXPECT_EQ(registry.lookup({dir.path() / "missing.ttf", folder, broken, DEJAVU}), "OskeUnicode");
  EXPECT_EQ(registry.loaded_file(), DEJAVU);
  cairo_font_face_t* face = registry.face("OskeUnicode");
  EXPECT_EQ(cairo_font_face_status(face), CAIRO_STATUS_SUCCESS);
  EXPECT_THROW(registry.face("Helvetica"), ValidationError);

  // Once registered, the first existing candidate answers without loading: even a file that is no font.
  EXPECT_EQ(registry.lookup({broken, DEJAVU}), "OskeUnicode");
  // The same pointer proves that the second lookup did not replace the face.
  EXPECT_EQ(registry.face("OskeUnicode"), face);
  EXPECT_EQ(registry.loaded_file(), DEJAVU);
  // With no existing candidate the refusal stands even after registration.
  expect_font_refusal(registry, {dir.path() / "missing.ttf"});
}

TEST(PdfFont, ConcurrentFirstLookupsRegisterOneFace) {
  FontRegistry registry;
  std::vector<std::thread> threads;
  std::vector<cairo_font_face_t*> faces(8, nullptr);
  threads.reserve(faces.size());
  for (cairo_font_face_t*& face : faces) {
    // The reference capture binds to the vector element, not to the loop variable, so each thread
    // writes its own slot.
    threads.emplace_back([&] { face = registry.face(registry.lookup({DEJAVU})); });
  }
  for (auto& t : threads) t.join();
  for (auto* face : faces) EXPECT_EQ(face, faces[0]);
}

TEST(PdfFont, ProcessRegistryUsesTheDefaultCandidates) {
  EXPECT_EQ(accounting_unicode_font(), "OskeUnicode");
  EXPECT_NO_THROW(FontRegistry::process().face(accounting_unicode_font()));
  // Refused although the process registry already holds a font from the lookups above.
  EXPECT_THROW(accounting_unicode_font({"/nonexistent/font.ttf"}), ValidationError);
}

}  // namespace
}  // namespace oske::documents
