/*
 * Writes spreadsheet workbooks through libxlsxwriter in its constant-memory mode, where rows go
 * out in order and an earlier one cannot be reopened. A sheet therefore keeps just its row count
 * and the widest text seen per column. A Workbook owns the library's handle, the shared formats
 * and its sheets; a sheet writes its header when added, then its rows, then at most one total row.
 * Closing the workbook sets each sheet's filter and column widths before the library assembles the
 * file. Errors the library returns while writing become exceptions.
 */
#include "server/export/workbook.h"
#include "platform/utf8.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <unicode/unistr.h>

namespace oske::exporter {
namespace {

constexpr std::size_t MAX_SHEET_NAME = 31;  // characters, as spreadsheet programs count them
// Compared with a text's size in bytes, not in characters.
constexpr std::size_t MAX_CELL_TEXT = 32767;
constexpr std::size_t MIN_WIDTH = 6;
constexpr std::size_t MAX_WIDTH = 60;
constexpr std::size_t DATE_WIDTH = 10;  // DD.MM.YYYY

lxw_worksheet* sheet_of(void* p) { return static_cast<lxw_worksheet*>(p); }

// The message joins the step and the library's own text, so a failure shows which call it came
// from.
void check(lxw_error error, const char* what) {
  if (error != LXW_NO_ERROR) throw std::runtime_error(std::string(what) + ": " + lxw_strerror(error));
}

// Code points of a UTF-8 text: what a column's width is measured in.
std::size_t text_length(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx and are skipped, so \"Ēr\" is three bytes but counts
  // as two.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// At most `limit` code points of `text`, never cutting a character in two.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cut falls on the first byte of the character after the last one allowed. With a limit of
    // 2, \"abc\" stops at c, where count is already 2, and gives \"ab\".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// A YYYY-MM-DD text as a date; false for anything else, which is then written as text.
bool parse_date(std::string_view text, lxw_datetime& out) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const auto digits = [&](std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  // February gets 29 days here; the leap-year test below then refuses that day in other years.
  // 1900 is divisible by 100 but not by 400, so 1900-02-29 is no date.
  static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Spreadsheet dates start in 1900; an earlier year is no date they can show.
  if (y < 1900 || m < 1 || m > 12 || d < 1 || d > DAYS[m - 1]) return false;
  if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
  out = lxw_datetime{y, m, d, 0, 0, 0.0};
  return true;
}

// Folds case for all of Unicode and not just ASCII, so \"Ērgļi\" and \"ērgļi\" become equal. The
// result is for comparing only; the name itself keeps its spelling.
std::string fold(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

// How many characters a number takes as the formats show it: grouped thousands, the decimals, a unit. Counted
// rather than printed: a register's workbook measures close to a million numbers.
std::size_t number_width(double value, int decimals, std::size_t unit) {
  double whole = std::fabs(value);
  std::size_t digits = 1;
  // The cap of 20 digits also ends the loop for an infinite value, which division never makes
  // smaller.
  while (whole >= 10 && digits < 20) {
    whole /= 10;
    ++digits;
  }
  // For 1234.5 in euros this is 4 digits, 1 separator, 3 for the point and decimals and 2 for the
  // unit: 10, the length of \"1,234.50 €\".
  return (value < 0 ? 1 : 0) + digits + (digits - 1) / 3 + (decimals > 0 ? static_cast<std::size_t>(decimals) + 1 : 0) +
         unit;
}

// A number's width as its column's format shows it.
std::size_t shown_width(double value, CellKind kind) {
  return kind == CellKind::kEuro     ? number_width(value, 2, 2)
         : kind == CellKind::kNumber ? number_width(value, 2, 0)
                                     : number_width(value, 0, 0);
}

}  // namespace

// The formats belong to the library's workbook and go with it when it is closed, so none of these
// pointers may be used after that.
struct Workbook::Formats {
  lxw_format* header;
  lxw_format* euro;
  lxw_format* number;
  lxw_format* integer;
  lxw_format* date;
  lxw_format* bold_text;
  lxw_format* bold_euro;
  lxw_format* bold_number;
  lxw_format* bold_integer;

  // Plain text gets a null format, which the library takes as its default. Dates have a single
  // format, so the bold flag changes nothing for them.
  lxw_format* of(CellKind kind, bool bold) const {
    switch (kind) {
      case CellKind::kEuro:
        return bold ? bold_euro : euro;
      case CellKind::kNumber:
        return bold ? bold_number : number;
      case CellKind::kInteger:
        return bold ? bold_integer : integer;
      case CellKind::kDate:
        return date;
      case CellKind::kText:
        break;
    }
    return bold ? bold_text : nullptr;
  }
};

// `used` holds the folded names given so far and is extended here, so one list has to serve the
// whole workbook. Names differing only in case count as the same.
std::string unique_sheet_name(std::string_view name, std::vector<std::string>& used) {
  std::string clean;
  for (char c : name) clean += std::string_view("[]:*?/\\").find(c) == std::string_view::npos ? c : '-';
  // A leading or trailing apostrophe is refused by spreadsheet programs.
  while (!clean.empty() && clean.front() == '\'') clean.erase(clean.begin());
  while (!clean.empty() && clean.back() == '\'') clean.pop_back();
  // Reached for an empty name or one made up of apostrophes alone.
  if (clean.empty()) clean = "Lapa";
  std::string candidate = first_chars(clean, MAX_SHEET_NAME);
  for (int n = 2; std::find(used.begin(), used.end(), fold(candidate)) != used.end(); ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    // The name is shortened to make room for the suffix: \" (2)\" takes 4 of the 31 characters and
    // leaves 27. It is cut from `clean` each time, so suffixes do not pile up.
    candidate = first_chars(clean, MAX_SHEET_NAME - suffix.size()) + suffix;
  }
  used.push_back(fold(candidate));
  return candidate;
}

// widths_ takes its size from columns_ after the move, so the class has to declare columns_ first.
// The workbook's formats have to exist already, as the header is written here.
Sheet::Sheet(Workbook& book, void* worksheet, std::vector<Column> columns)
    : book_(&book), worksheet_(worksheet), columns_(std::move(columns)), widths_(columns_.size(), MIN_WIDTH) {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    check(worksheet_write_string(sheet_of(worksheet_), 0, static_cast<lxw_col_t>(c), columns_[c].title.c_str(),
                                 book_->formats_->header),
          "header");
    widths_[c] = std::max(widths_[c], text_length(columns_[c].title) + 3);  // room for the filter button
  }
  worksheet_freeze_panes(sheet_of(worksheet_), 1, 0);
}

// The cell's own type decides how it is written, and `kind` only how it looks. Text in a date
// column that is no valid date stays as text, and an empty cell writes nothing and leaves the
// width alone.
void Sheet::write(std::uint32_t row, std::uint16_t col, const Cell& cell, CellKind kind, bool bold) {
  lxw_worksheet* ws = sheet_of(worksheet_);
  lxw_format* format = book_->formats_->of(kind, bold);
  if (const auto* text = std::get_if<std::string>(&cell)) {
    lxw_datetime date;
    if (kind == CellKind::kDate && parse_date(*text, date)) {
      check(worksheet_write_datetime(ws, row, col, &date, format), "date");
      note_width(col, DATE_WIDTH);
      return;
    }
    lxw_format* text_format = book_->formats_->of(CellKind::kText, bold);
    // A quarter of the limit is 8191 characters, at most 32764 bytes even if each one takes four.
    if (text->size() > MAX_CELL_TEXT) {
      // The format's limit counts bytes in this library; a quarter of it keeps any UTF-8 text inside.
      check(worksheet_write_string(ws, row, col, first_chars(*text, MAX_CELL_TEXT / 4).c_str(), text_format), "text");
    } else {
      check(worksheet_write_string(ws, row, col, text->c_str(), text_format), "text");
    }
    note_width(col, text_length(*text));
  } else if (const auto* real = std::get_if<double>(&cell)) {
    check(worksheet_write_number(ws, row, col, *real, format), "number");
    note_width(col, shown_width(*real, kind));
  } else if (const auto* whole = std::get_if<std::int64_t>(&cell)) {
    check(worksheet_write_number(ws, row, col, static_cast<double>(*whole), format), "number");
    note_width(col, shown_width(static_cast<double>(*whole), kind));
  }
}

// Measures a cell without writing it, by the same rules as write(). The total row needs this,
// since its formulas do not pass through write().
void Sheet::note_width(std::uint16_t col, const Cell& cell, CellKind kind) {
  std::size_t width = 0;
  if (const auto* text = std::get_if<std::string>(&cell)) {
    lxw_datetime date;
    width = kind == CellKind::kDate && parse_date(*text, date) ? DATE_WIDTH : text_length(*text);
  } else if (const auto* real = std::get_if<double>(&cell)) {
    width = shown_width(*real, kind);
  } else if (const auto* whole = std::get_if<std::int64_t>(&cell)) {
    width = shown_width(static_cast<double>(*whole), kind);
  }
  note_width(col, width);
}

void Sheet::note_width(std::uint16_t col, std::size_t width) {
  // Two characters of padding are added and the result is held to 60, so a long address cannot
  // stretch its column without end. A width only grows, which keeps the room given to the title.
  widths_[col] = std::max(widths_[col], std::min(width + 2, MAX_WIDTH));
}

void Sheet::add_row(const std::vector<Cell>& cells) {
  if (total_written_) throw std::logic_error("a row after the total row");
  // Row 0 is the header, so the count is raised first and rows_ is also the index of the last data
  // row. Cells beyond the declared columns are dropped, and a short row leaves the rest blank.
  const auto row = static_cast<std::uint32_t>(++rows_);
  for (std::size_t c = 0; c < cells.size() && c < columns_.size(); ++c) {
    write(row, static_cast<std::uint16_t>(c), cells[c], columns_[c].kind, false);
  }
}

// Lets single cells differ from their column's kind. Where `kinds` is shorter than the row, the
// column's own kind applies.
void Sheet::add_row(const std::vector<Cell>& cells, const std::vector<CellKind>& kinds) {
  if (total_written_) throw std::logic_error("a row after the total row");
  const auto row = static_cast<std::uint32_t>(++rows_);
  for (std::size_t c = 0; c < cells.size() && c < columns_.size(); ++c) {
    write(row, static_cast<std::uint16_t>(c), cells[c], c < kinds.size() ? kinds[c] : columns_[c].kind, false);
  }
}

// The label takes column 0, so cells[0] is not used. Numbers become SUM formulas over the column,
// while text and empty cells are written as they are.
void Sheet::add_total_row(std::string_view label, const std::vector<Cell>& cells) {
  lxw_worksheet* ws = sheet_of(worksheet_);
  // rows_ is not raised, so neither the filter nor the sums take in the closing row.
  const auto row = static_cast<std::uint32_t>(rows_ + 1);
  // In constant-memory mode the library refuses a range that ends above the row being written, so the filter
  // over the rows is set before the closing row starts.
  set_autofilter();
  total_written_ = true;
  write(row, 0, Cell(std::string(label)), CellKind::kText, true);
  for (std::size_t c = 1; c < cells.size() && c < columns_.size(); ++c) {
    const auto col = static_cast<std::uint16_t>(c);
    double value = 0;
    if (const auto* real = std::get_if<double>(&cells[c])) {
      value = *real;
    } else if (const auto* whole = std::get_if<std::int64_t>(&cells[c])) {
      value = static_cast<double>(*whole);
    } else {
      write(row, col, cells[c], columns_[c].kind, true);
      continue;
    }
    char range[64];
    // Rows count from 0 here and from 1 in the formula: with three data rows, column 2 gives
    // C2:C4.
    lxw_rowcol_to_range(range, 1, col, rows_ == 0 ? 1 : static_cast<lxw_row_t>(rows_), col);
    const std::string formula = "=SUM(" + std::string(range) + ")";
    // The caller's value is stored as the formula's result, which a program that does not
    // recalculate will show. It should therefore equal the column's sum.
    check(
        worksheet_write_formula_num(ws, row, col, formula.c_str(), book_->formats_->of(columns_[c].kind, true), value),
        "formula");
    note_width(col, cells[c], columns_[c].kind);
  }
}

void Sheet::set_autofilter() {
  // Runs once per sheet: the total row may have set the filter already when finish() asks for it
  // again.
  if (filtered_ || columns_.empty()) return;
  filtered_ = true;
  check(worksheet_autofilter(sheet_of(worksheet_), 0, 0, static_cast<lxw_row_t>(rows_),
                             static_cast<lxw_col_t>(columns_.size() - 1)),
        "autofilter");
}

// Widths are set last because they are known only after every row has been measured.
void Sheet::finish() {
  lxw_worksheet* ws = sheet_of(worksheet_);
  set_autofilter();
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    check(worksheet_set_column(ws, col, col, static_cast<double>(widths_[c]), nullptr), "width");
  }
}

Workbook::Workbook(const std::filesystem::path& file, const std::filesystem::path& scratch_dir) {
  // libxlsxwriter takes its file names in UTF-8 (on Windows it opens them through _wfopen).
  const std::string dir = platform::path_to_utf8(scratch_dir);
  lxw_workbook_options options{};
  // Finished rows are kept in temporary files under the scratch directory instead of in memory,
  // which is why a sheet has to be written from top to bottom.
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(dir.c_str());  // copied by the library
  options.use_zip64 = LXW_FALSE;
  lxw_workbook* book = workbook_new_opt(platform::path_to_utf8(file).c_str(), &options);
  if (book == nullptr) throw std::runtime_error("cannot start the workbook");
  workbook_ = book;
  // Makes a new format and applies the given setters to it in order, so bold and a number format
  // can be combined.
  auto format = [&](auto... setters) {
    lxw_format* f = workbook_add_format(book);
    (setters(f), ...);
    return f;
  };
  const auto bold = [](lxw_format* f) { format_set_bold(f); };
  // The escaped space and the quoted sign are literal text, and they are the two characters
  // shown_width() adds for euros.
  const auto euro = [](lxw_format* f) { format_set_num_format(f, "#,##0.00\\ \"€\""); };
  const auto number = [](lxw_format* f) { format_set_num_format(f, "#,##0.00"); };
  const auto integer = [](lxw_format* f) { format_set_num_format(f, "0"); };
  // The values are matched to the fields of Formats by position, so both lists have to change
  // together.
  formats_ = std::make_unique<Formats>(Formats{
      format(bold),
      format(euro),
      format(number),
      format(integer),
      format([](lxw_format* f) { format_set_num_format(f, "dd.mm.yyyy"); }),
      format(bold),
      format(bold, euro),
      format(bold, number),
      format(bold, integer),
  });
}

Workbook::~Workbook() {
  // Never closed (a failure on the way): the library still owns its row files and must let them go; the
  // half-written output is the caller's to remove.
  if (workbook_ != nullptr) workbook_close(static_cast<lxw_workbook*>(workbook_));
}

Sheet& Workbook::add_sheet(std::string_view name, std::vector<Column> columns) {
  const std::string sheet_name = unique_sheet_name(name, sheet_names_);
  lxw_worksheet* ws = workbook_add_worksheet(static_cast<lxw_workbook*>(workbook_), sheet_name.c_str());
  if (ws == nullptr) throw std::runtime_error("cannot add the sheet " + sheet_name);
  // Each sheet is allocated on its own, so the returned reference stays valid when more sheets are
  // added.
  sheets_.push_back(std::unique_ptr<Sheet>(new Sheet(*this, ws, std::move(columns))));
  return *sheets_.back();
}

// Sheets are finished while the handle is still set, so if one of them throws, the destructor
// still closes the workbook.
void Workbook::close() {
  for (auto& sheet : sheets_) sheet->finish();
  lxw_workbook* book = static_cast<lxw_workbook*>(workbook_);
  // Cleared before the call because the library frees the workbook even when closing fails; the
  // destructor would otherwise close it again.
  workbook_ = nullptr;
  check(workbook_close(book), "workbook");
}

}  // namespace oske::exporter
