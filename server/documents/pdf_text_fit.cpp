/*
 * Fits text to a given width by measuring it on the canvas. One function cuts a single line; the
 * other fills lines word by word and calls the first for an oversized word and for the last
 * permitted line. The results are returned as strings for the caller to draw.
 */
#include "server/documents/pdf_text_fit.h"

#include "server/documents/pdf_formats.h"

namespace oske::documents {

std::string fitted(PdfCanvas& canvas, const std::string& text, double size, double width, std::size_t limit) {
  std::string out = limit == std::string::npos ? text : cut_chars(text, limit);
  if (canvas.text_width(out, size) <= width) return out;
  // The longest cut (in characters, ellipsis included) that fits, found by halving.
  std::size_t chars = 0;
  for (char c : out) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  // One character is taken to fit without being measured, and the whole text is known not to. With
  // 10 characters of which 6 fit, mid goes 5, 7, 6 and the loop ends with fits at 6.
  std::size_t fits = 1, too_long = chars;
  while (too_long - fits > 1) {
    const std::size_t mid = (fits + too_long) / 2;
    (canvas.text_width(cut_chars(out, mid), size) <= width ? fits : too_long) = mid;
  }
  return cut_chars(out, fits);
}

std::vector<std::string> wrapped(PdfCanvas& canvas, const std::string& text, double size, double width,
                                 std::size_t max_lines) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    std::string candidate = line.empty() ? word : line + " " + word;
    if (canvas.text_width(candidate, size) <= width) {
      line = std::move(candidate);
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    line = canvas.text_width(word, size) <= width ? word : fitted(canvas, word, size, width);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  if (max_lines > 0 && lines.size() > max_lines) {
    // The last line takes the rest and is cut, so that it ends with the ellipsis.
    std::string rest = lines[max_lines - 1];
    for (std::size_t i = max_lines; i < lines.size(); ++i) rest += " " + lines[i];
    lines.resize(max_lines);
    lines.back() = fitted(canvas, rest, size, width);
  }
  return lines;
}

}  // namespace oske::documents
