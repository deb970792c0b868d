#pragma once

// Texts made to fit the room a canvas layout gives them, measured in the registered font: cut with "…", or
// wrapped word by word over lines.

#include <string>
#include <vector>

#include "server/documents/pdf_canvas.h"

namespace oske::documents {

// `text` cut to `width` points at `size` (and first to `limit` characters), ending with "…" when cut.
std::string fitted(PdfCanvas& canvas, const std::string& text, double size, double width,
                   std::size_t limit = std::string::npos);

// `text` filled word by word (words split at spaces) into lines of at most `width` points at `size`. With
// `max_lines` above 0 there are at most that many lines, the last one ending with "…" when text was left over. A
// single word wider than a line is cut to it rather than run into what stands beside the text. Empty text gives
// no line.
std::vector<std::string> wrapped(PdfCanvas& canvas, const std::string& text, double size, double width,
                                 std::size_t max_lines = 0);

}  // namespace oske::documents
