/*
 * Turns the bytes of a workbook into plain structs, in stages that depend on one another. unzip
 * walks the archive's central directory into a map of entry names to contents, and read_xlsx then
 * takes styles, shared strings and relationship targets from that map before read_sheet runs,
 * because cells hold indexes into the first two and sheets are found through the third. The XML is
 * matched with regular expressions over flat strings, not parsed into a tree. The lookup methods
 * of XlsxSheet and Xlsx then work on the finished structs and change nothing.
 */
#include "tests/e2e/xlsx_reader.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace oske::e2e {
namespace {

// Little-endian, so the loop starts at the last byte: 50 4B 05 06 read as four bytes gives
// 0x06054b50. The bounds check turns an offset past the end into an exception, which unzip relies
// on for its header fields.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > b.size()) throw std::runtime_error("ZIP: truncated");
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// `size` must be the exact unpacked length, since the output buffer is allocated once and never
// grows. A stream that needs more room does not reach Z_STREAM_END and throws.
std::string inflate_raw(const std::string& data, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits select raw deflate, as ZIP stores it, without the zlib header and
  // checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("zlib");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // Freed before the result is tested, so the throw below does not leak the zlib state.
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("ZIP: bad deflate data");
  return out;
}

std::map<std::string, std::string> unzip(const std::string& b) {
  // The end-of-central-directory record, searched from the end (a comment may follow it).
  std::size_t eocd = std::string::npos;
  // 22 bytes is the record's length without a comment, so no later position can hold it. The index
  // is unsigned, which is why the stop at 0 sits inside the loop and not in its condition.
  for (std::size_t i = b.size() >= 22 ? b.size() - 22 : 0;; --i) {
    if (le(b, i, 4) == 0x06054b50) {
      eocd = i;
      break;
    }
    if (i == 0) break;
  }
  if (eocd == std::string::npos) throw std::runtime_error("ZIP: no central directory");
  const std::uint32_t count = le(b, eocd + 10, 2);
  std::size_t at = le(b, eocd + 16, 4);
  std::map<std::string, std::string> out;
  for (std::uint32_t n = 0; n < count; ++n) {
    if (le(b, at, 4) != 0x02014b50) throw std::runtime_error("ZIP: bad central entry");
    const std::uint32_t method = le(b, at + 10, 2);
    // Sizes come from the central entry because a local header may leave them at zero when the
    // archive was written as a stream.
    const std::uint32_t packed = le(b, at + 20, 4);
    const std::uint32_t size = le(b, at + 24, 4);
    const std::uint32_t name_len = le(b, at + 28, 2);
    const std::uint32_t extra_len = le(b, at + 30, 2);
    const std::uint32_t comment_len = le(b, at + 32, 2);
    const std::uint32_t local = le(b, at + 42, 4);
    const std::string name = b.substr(at + 46, name_len);
    // The local header repeats the name and has an extra field of its own, whose length can differ
    // from the central one, so both lengths are read again here.
    const std::size_t data = local + 30 + le(b, local + 26, 2) + le(b, local + 28, 2);
    const std::string packed_bytes = b.substr(data, packed);
    if (method == 0) {
      out[name] = packed_bytes;
    } else if (method == 8) {
      out[name] = inflate_raw(packed_bytes, size);
    } else {
      throw std::runtime_error("ZIP: method " + std::to_string(method));
    }
    // Checked on the unpacked bytes, for stored and deflated entries alike. A deflated entry
    // shorter than its declared size keeps trailing zero bytes and is caught here.
    if (crc32(0, reinterpret_cast<const Bytef*>(out[name].data()), static_cast<uInt>(out[name].size())) !=
        le(b, at + 16, 4)) {
      throw std::runtime_error("ZIP: CRC of " + name);
    }
    at += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

// `&amp;` has to come last: `&amp;lt;` stands for the text `&lt;`, and replacing the ampersand
// first would turn it into `<`. Each search resumes behind the replacement, so inserted text is
// not read again for the same entity.
std::string unescape(std::string text) {
  static const std::pair<const char*, const char*> ENTITIES[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : ENTITIES) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::strlen(to))) {
      text.replace(at, std::strlen(from), to);
    }
  }
  return text;
}

// A missing attribute and an empty one both give an empty string. The word boundary keeps a short
// name from matching the tail of a longer one, such as `Id` in `numFmtId`.
std::string attribute(const std::string& tag, const std::string& name) {
  std::smatch m;
  if (std::regex_search(tag, m, std::regex("\\b" + name + "=\"([^\"]*)\""))) return unescape(m[1]);
  return {};
}

// Column letters are base 26 with digits 1 to 26, made zero-based at the end: for "AB12", A gives
// 1, B gives 1 * 26 + 2 = 28, and the result is {11, 27}. Letters must be upper case.
std::pair<int, int> cell_ref(const std::string& ref) {
  int col = 0;
  std::size_t i = 0;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) col = col * 26 + (ref[i] - 'A' + 1);
  return {std::stoi(ref.substr(i)) - 1, col - 1};
}

// The two vectors run in parallel: read_styles adds to both for each cell style, and read_sheet
// checks an index against `formats` alone.
struct Styles {
  std::vector<std::string> formats;  // per cell style index
  std::vector<bool> bold;
};

Styles read_styles(const std::string& xml) {
  // Built-in formats have no numFmt element in the file, so the ones needed are seeded here. An id
  // found neither here nor in the file yields an empty code, the same as General.
  std::map<int, std::string> codes = {{0, ""}, {1, "0"}, {2, "0.00"}, {14, "mm-dd-yy"}};
  static const std::regex numfmt("<numFmt [^>]*>");
  for (std::sregex_iterator it(xml.begin(), xml.end(), numfmt), end; it != end; ++it) {
    codes[std::stoi(attribute(it->str(), "numFmtId"))] = attribute(it->str(), "formatCode");
  }
  std::vector<bool> font_bold;
  const std::size_t fonts = xml.find("<fonts");
  const std::string font_xml = xml.substr(fonts, xml.find("</fonts>") - fonts);
  // A font without properties must be counted too, as fontId is a position in this list.
  static const std::regex font("<font>(.*?)</font>|<font/>");
  for (std::sregex_iterator it(font_xml.begin(), font_xml.end(), font), end; it != end; ++it) {
    font_bold.push_back(it->str().find("<b/>") != std::string::npos);
  }
  Styles styles;
  const std::size_t xfs = xml.find("<cellXfs");
  // Cut to the cellXfs section because cellStyleXfs holds xf elements as well, and counting those
  // would shift the style indexes used by cells.
  const std::string xf_xml = xml.substr(xfs, xml.find("</cellXfs>") - xfs);
  static const std::regex xf("<xf [^>]*>");
  for (std::sregex_iterator it(xf_xml.begin(), xf_xml.end(), xf), end; it != end; ++it) {
    styles.formats.push_back(codes[std::stoi(attribute(it->str(), "numFmtId"))]);
    const std::size_t f = static_cast<std::size_t>(std::stoi(attribute(it->str(), "fontId")));
    styles.bold.push_back(f < font_bold.size() && font_bold[f]);
  }
  return styles;
}

XlsxSheet read_sheet(const std::string& name, const std::string& xml, const Styles& styles,
                     const std::vector<std::string>& shared) {
  XlsxSheet sheet;
  sheet.name = name;
  std::smatch m;
  if (std::regex_search(xml, m, std::regex("<pane [^>]*state=\"frozen\"[^>]*>"))) {
    sheet.frozen_top_left = attribute(m.str(), "topLeftCell");
  }
  if (std::regex_search(xml, m, std::regex("<autoFilter [^>]*>"))) sheet.autofilter = attribute(m.str(), "ref");
  static const std::regex col("<col [^>]*>");
  for (std::sregex_iterator it(xml.begin(), xml.end(), col), end; it != end; ++it) {
    const int min = std::stoi(attribute(it->str(), "min"));
    const int max = std::stoi(attribute(it->str(), "max"));
    // One element can cover a range of columns counted from 1: min 2 and max 4 set the widths of
    // indexes 1, 2 and 3.
    for (int c = min; c <= max; ++c) sheet.widths[c - 1] = std::stod(attribute(it->str(), "width"));
  }
  // The space after `c` keeps `<col` out. Group 1 is the attributes and group 3 the content, which
  // is empty for a self-closing cell.
  static const std::regex cell("<c ([^>]*?)(/>|>(.*?)</c>)");
  for (std::sregex_iterator it(xml.begin(), xml.end(), cell), end; it != end; ++it) {
    // Rebuilt from the attributes alone, so a lookup of `t`, `s` or `r` cannot match something
    // inside the content.
    const std::string head = "<c " + (*it)[1].str() + ">";
    const std::string body = (*it)[3].str();
    XlsxCell c;
    c.type = attribute(head, "t");
    if (c.type.empty()) c.type = "n";
    const std::string s = attribute(head, "s");
    // A cell without a style attribute uses style 0.
    const std::size_t style = s.empty() ? 0 : static_cast<std::size_t>(std::stoi(s));
    if (style < styles.formats.size()) {
      c.format = styles.formats[style];
      c.bold = styles.bold[style];
    }
    std::smatch part;
    if (std::regex_search(body, part, std::regex("<f>(.*?)</f>"))) c.formula = unescape(part[1]);
    if (c.type == "inlineStr") {
      std::string text;
      static const std::regex t("<t[^>]*>(.*?)</t>");
      // Rich text is split into runs, each with its own `<t>`, so the pieces are joined.
      for (std::sregex_iterator ti(body.begin(), body.end(), t), te; ti != te; ++ti) text += (*ti)[1].str();
      c.value = unescape(text);
    } else if (std::regex_search(body, part, std::regex("<v>(.*?)</v>"))) {
      c.value = unescape(part[1]);
      // Until here the value is an index into the shared strings; an index out of range throws.
      if (c.type == "s") c.value = shared.at(static_cast<std::size_t>(std::stoi(c.value)));
    } else if (body.empty() && c.type == "n") {
      // Skipped before last_row is updated, so formatting below the data does not make the sheet
      // look longer.
      continue;  // a blank formatted cell
    }
    const auto [r, k] = cell_ref(attribute(head, "r"));
    sheet.last_row = std::max(sheet.last_row, r);
    sheet.cells[{r, k}] = std::move(c);
  }
  return sheet;
}

}  // namespace

// Formats are matched in lower case: "mm-dd-yy" counts as a date, "0.00" does not.
bool XlsxCell::is_date() const {
  return is_number() && (format.find("yy") != std::string::npos || format.find("dd") != std::string::npos);
}

std::string XlsxCell::date() const {
  // Days from 1899-12-30 (the serial of the spreadsheet's 1900 date system, past its leap-year quirk).
  long days = std::lround(number()) - 25569;  // to 1970-01-01
  // Civil date from days since the epoch (Howard Hinnant's algorithm).
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  // Years here begin in March, which puts the leap day last; January and February therefore belong
  // to the next civil year.
  const long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char out[64];
  std::snprintf(out, sizeof out, "%04ld-%02ld-%02ld", y, m, d);
  return out;
}

// The pointer leads into the sheet's own map, so it must not outlive the sheet.
const XlsxCell* XlsxSheet::cell(int r, int c) const {
  auto it = cells.find({r, c});
  return it == cells.end() ? nullptr : &it->second;
}

std::string XlsxSheet::text(int r, int c) const {
  const XlsxCell* found = cell(r, c);
  return found ? found->value : std::string();
}

std::vector<std::string> XlsxSheet::row(int r) const {
  std::vector<std::string> out;
  for (const auto& [at, c] : cells) {
    if (at.first != r) continue;
    // The map is ordered by row, then column, so this only ever grows the vector. Gaps stay empty
    // strings: cells in columns 0 and 2 give three elements, and a row without cells gives none.
    out.resize(static_cast<std::size_t>(at.second) + 1);
    out[static_cast<std::size_t>(at.second)] = c.value;
  }
  return out;
}

const XlsxSheet& Xlsx::sheet(const std::string& name) const {
  for (const XlsxSheet& s : sheets) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no sheet " + name);
}

std::vector<std::string> Xlsx::sheet_names() const {
  std::vector<std::string> out;
  for (const XlsxSheet& s : sheets) out.push_back(s.name);
  return out;
}

Xlsx read_xlsx(const std::string& bytes) {
  Xlsx book;
  book.entries = unzip(bytes);
  const Styles styles = read_styles(book.entries.at("xl/styles.xml"));
  std::vector<std::string> shared;
  // Optional, since a workbook may keep its texts inline in the cells.
  if (auto it = book.entries.find("xl/sharedStrings.xml"); it != book.entries.end()) {
    static const std::regex si("<si>(.*?)</si>");
    for (std::sregex_iterator s(it->second.begin(), it->second.end(), si), e; s != e; ++s) {
      std::string text;
      // Kept in a named string because the regex iterator points into it throughout the loop.
      const std::string inner = (*s)[1].str();
      static const std::regex t("<t[^>]*>(.*?)</t>");
      for (std::sregex_iterator ti(inner.begin(), inner.end(), t), te; ti != te; ++ti) text += (*ti)[1].str();
      shared.push_back(unescape(text));
    }
  }
  // Sheets by their relationship ids, in the workbook's order.
  std::map<std::string, std::string> targets;
  const std::string& rels = book.entries.at("xl/_rels/workbook.xml.rels");
  static const std::regex rel("<Relationship [^>]*>");
  for (std::sregex_iterator it(rels.begin(), rels.end(), rel), end; it != end; ++it) {
    targets[attribute(it->str(), "Id")] = attribute(it->str(), "Target");
  }
  const std::string& workbook = book.entries.at("xl/workbook.xml");
  static const std::regex sheet("<sheet [^>]*>");
  for (std::sregex_iterator it(workbook.begin(), workbook.end(), sheet), end; it != end; ++it) {
    // The relationship id links a sheet's name to its entry; the target is taken as relative to
    // `xl/`. A missing id or entry throws.
    const std::string target = targets.at(attribute(it->str(), "r:id"));
    book.sheets.push_back(read_sheet(attribute(it->str(), "name"), book.entries.at("xl/" + target), styles, shared));
  }
  return book;
}

}  // namespace oske::e2e
