#pragma once

// A spreadsheet workbook written row by row: the one place that knows libxlsxwriter. The library runs in its
// constant-memory mode, so a sheet holds one row at a time and its rows go to a temporary file as they are added;
// a workbook of any length costs the same memory. In return rows must be added in order, top to bottom.
//
// Every sheet has a bold, frozen header row and an autofilter over its header and rows; the column widths follow
// the longest value written. Cells take their kind from their column: amounts with a two-decimal euro format,
// dates as real date cells shown DD.MM.YYYY, texts as given (UTF-8, every letter kept). Not thread-safe; one
// workbook per request.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace oske::exporter {

enum class CellKind {
  kText,
  kInteger,  // whole numbers (revisions, counts)
  kEuro,     // money: a number shown with two decimals and the euro sign
  kNumber,   // other decimals (quantities): a number shown with two decimals
  kDate,     // a YYYY-MM-DD text written as a date cell; any other text stays text
};

struct Column {
  std::string title;
  CellKind kind = CellKind::kText;
};

// One cell's value; the column says how it is shown. Empty: a blank cell.
using Cell = std::variant<std::monostate, std::string, double, std::int64_t>;

class Workbook;

class Sheet {
 public:
  // The next row, one cell per column (fewer leave the rest blank).
  void add_row(const std::vector<Cell>& cells);
  // The same with the kind of each cell given, for a sheet of figures whose one value column holds amounts,
  // counts and dates in turn.
  void add_row(const std::vector<Cell>& cells, const std::vector<CellKind>& kinds);
  // A closing row in bold below the autofilter's range: `label` in the first column and, in each column given a
  // value, a SUM formula over the rows above with that value as its stored result, so that a program that does
  // not recalculate shows the same figure as one that does.
  void add_total_row(std::string_view label, const std::vector<Cell>& cells);
  std::size_t rows() const { return rows_; }

 private:
  friend class Workbook;
  Sheet(Workbook& book, void* worksheet, std::vector<Column> columns);
  void write(std::uint32_t row, std::uint16_t col, const Cell& cell, CellKind kind, bool bold);
  void note_width(std::uint16_t col, const Cell& cell, CellKind kind);
  void note_width(std::uint16_t col, std::size_t width);
  void set_autofilter();
  void finish();

  Workbook* book_;
  void* worksheet_;
  std::vector<Column> columns_;
  std::vector<std::size_t> widths_;
  std::size_t rows_ = 0;
  bool total_written_ = false;
  bool filtered_ = false;
};

class Workbook {
 public:
  // A workbook that will be written to `file` on close(); the library's row files go to `scratch_dir`.
  // Throws std::runtime_error when the library cannot start.
  Workbook(const std::filesystem::path& file, const std::filesystem::path& scratch_dir);
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // A new sheet after the others. `name` is made a valid, unique sheet name (at most 31 characters, none of
  // []:*?/\), so any text may be passed. The reference stays valid until the workbook is destroyed.
  Sheet& add_sheet(std::string_view name, std::vector<Column> columns);
  // Writes the file. Throws std::runtime_error with the library's reason when it cannot.
  void close();

 private:
  friend class Sheet;
  struct Formats;
  void* workbook_ = nullptr;
  std::unique_ptr<Formats> formats_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
  std::vector<std::string> sheet_names_;
};

// A sheet name made valid for `used` (folded for comparison) and added to it.
std::string unique_sheet_name(std::string_view name, std::vector<std::string>& used);

}  // namespace oske::exporter
