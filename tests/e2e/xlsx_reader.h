#pragma once

// Reads an XLSX workbook back the way a spreadsheet program sees it, for checking exports: a small ZIP reader
// (stored and deflated entries, through zlib) and enough of the sheet XML to tell each cell's kind, value,
// formula and number format.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace oske::e2e {

struct XlsxCell {
  std::string type;     // "n" for numbers (dates included), "inlineStr" / "s" / "str" for texts
  std::string value;    // the number as written, or the text unescaped
  std::string formula;  // empty when the cell holds no formula
  std::string format;   // the number format code of its style ("" for General)
  bool bold = false;

  bool is_number() const { return type == "n"; }
  double number() const { return std::stod(value); }
  // A number shown as a date by its format; the date as YYYY-MM-DD.
  bool is_date() const;
  std::string date() const;
};

struct XlsxSheet {
  std::string name;
  std::map<std::pair<int, int>, XlsxCell> cells;  // (row, column), both from 0
  int last_row = -1;                              // the highest row index holding a cell
  std::string frozen_top_left;                    // the pane's top-left cell when frozen ("A2"), else empty
  std::string autofilter;                         // the autofilter's range, empty when none
  std::map<int, double> widths;                   // column index -> width

  const XlsxCell* cell(int row, int col) const;
  // The cell's text, or its number as written; empty for a blank cell.
  std::string text(int row, int col) const;
  // The texts of a row, up to its last cell.
  std::vector<std::string> row(int r) const;
};

struct Xlsx {
  std::vector<XlsxSheet> sheets;               // in the workbook's order
  std::map<std::string, std::string> entries;  // every ZIP entry by name, inflated

  const XlsxSheet& sheet(const std::string& name) const;  // throws when absent
  std::vector<std::string> sheet_names() const;
};

// Throws std::runtime_error when `bytes` is not a readable workbook.
Xlsx read_xlsx(const std::string& bytes);

}  // namespace oske::e2e
