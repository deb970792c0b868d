#pragma once

// How alike two worksheets are, and whether the likeness is strong enough to ask the office. Pure functions over
// the compared fields of a worksheet record (a decoded worksheet or a worksheet detail record): `work_date`,
// `address`, `workers`, `items` (code under `code`, else `service_code`; `quantity`; `unit_price`) and the total
// (`calculations.total` when the record has `calculations`, else its own `total`). Nothing here touches the
// database.
//
// Comparing one worksheet with many: build each side's ComparedDoc once (compared_doc) and use the ComparedDoc
// overloads; is_match_candidate on ComparedDocs rejects a different date or a distant address before any scoring.

#include <compare>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common_core/core/json_text.h"

namespace oske::intake {

struct ItemKey {
  std::string code;   // case-folded; empty when the item has none
  double quantity;    // rounded to 4 decimals, ties to even
  double unit_price;  // rounded to 2 decimals, ties to even
  friend bool operator==(const ItemKey&, const ItemKey&) = default;
  // clang-tidy 14 takes the 0 a defaulted <=> compares with for a null pointer.
  friend auto operator<=>(const ItemKey&, const ItemKey&) = default;  // NOLINT(modernize-use-nullptr)
};

struct DocSignature {
  std::vector<std::string> workers;  // normalize_name of every name, sorted (repeats kept)
  std::vector<ItemKey> items;        // sorted
  friend bool operator==(const DocSignature&, const DocSignature&) = default;
};

DocSignature doc_signature(const Json& doc);

// The Ratcliff/Obershelp ratio 2·M/T over code points of two address forms (normalize_text), `a_form` first: M
// counts the characters of the matching blocks (longest common substring, earliest in a and then in b among equal
// lengths, then recursively left and right of it); T is the total length. When b has 200 or more code points, a
// character occurring in b more than len(b)/100 + 1 times does not seed the substring search, though a found
// substring is extended over equal characters of any kind. 0 when either form is empty.
double address_ratio(std::string_view a_form, std::string_view b_form);
double address_ratio(std::u32string_view a_form, std::u32string_view b_form);

// One side of a comparison, computed once per worksheet.
struct ComparedDoc {
  std::string work_date;          // the value's text; empty when absent
  std::string address_form;       // normalize_text(address)
  std::u32string address_points;  // address_form as code points, for address_ratio
  DocSignature signature;
  double total = 0;
};

ComparedDoc compared_doc(const Json& doc);

// The same, built from stored values without a record: the worker names and the items in any order (the stored
// worksheet's own), an item's code as stored (empty when it has none).
struct StoredItem {
  std::string_view code;
  double quantity;
  double unit_price;
};
ComparedDoc compared_doc(std::string work_date, const std::string& address, const std::vector<std::string>& workers,
                         const std::vector<StoredItem>& items, double total);

struct ComparedFields {
  bool date = false;
  double address = 0;
  std::pair<std::vector<std::string>, std::vector<std::string>> workers;  // a's sorted names, then b's
  bool items = false;  // equal item signatures (also when both have none)
  bool total = false;  // totals differ by less than 0.005
};

struct Comparison {
  int score = 0;                          // 0..110
  std::vector<std::string_view> reasons;  // the Latvian texts, in rule order; they view static strings
  ComparedFields fields;

  // {"score", "reasons", "fields": {"date", "address", "workers": [[a's], [b's]], "items", "total"}}
  Json to_json() const;
};

Comparison compare_docs(const ComparedDoc& a, const ComparedDoc& b);
Comparison compare_docs(const Json& a, const Json& b);

// Same date, address ratio at least 0.88, an identity signal (a shared worker, equal non-empty item signatures, a
// shared non-empty item code, or equal totals) and a score of at least 55. `cmp`, when given, must be the
// comparison of the same pair (a, b); otherwise it is computed only if the cheap conditions hold.
bool is_match_candidate(const ComparedDoc& a, const ComparedDoc& b, const Comparison* cmp = nullptr);
bool is_match_candidate(const Json& a, const Json& b, const Comparison* cmp = nullptr);

}  // namespace oske::intake
