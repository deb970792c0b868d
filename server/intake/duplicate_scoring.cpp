/*
 * Reduces worksheets to normalised, sorted forms and scores how alike two of them are, so records
 * that differ in list order or letter case can still compare equal. compared_doc prepares one
 * side, compare_docs awards points and reasons field by field, and is_match_candidate weighs that
 * score together with date, address and identity conditions. The block search behind the address
 * ratio is the costly step, so the candidate check first applies upper bounds on it. The list
 * comparisons rely on the sorting done while the forms are built.
 */
#include "server/intake/duplicate_scoring.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common_core/core/errors.h"
#include "common_core/core/json_values.h"
#include "common_core/core/money.h"
#include "common_core/core/rounding.h"
#include "common_core/core/text.h"
#include "server/intake/intake_messages.h"
#include "server/intake/names.h"

namespace oske::intake {
namespace {

// One differing character in a 10-character address gives 2·9/20 = 0.9 and passes; in an
// 8-character one it gives 2·7/16 = 0.875 and fails.
constexpr double kAddressThreshold = 0.88;
constexpr int kCandidateScore = 55;

// The pointer refers into `record`, so it must not outlive it. A key present with a null value
// yields a pointer to that null, not nullptr, which is why the readers below test for both.
const Json* field(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

std::string text_of(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  return core::value_text(*value);
}

// Amounts as the stored and decoded records hold them are numbers; a text is read like any worksheet value, and
// anything unreadable counts as 0 rather than stopping a comparison.
double number_of(const Json* value) {
  if (value == nullptr || value->is_null()) return 0;
  if (value->is_number()) return value->get<double>();
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  try {
    return core::fnum(core::dec(*value));
  } catch (const ValidationError&) {
    return 0;
  }
}

// An object under `calculations` decides alone: if it lacks a `total` the result is 0, without
// falling back to the record's own `total`.
double total_of(const Json& doc) {
  const Json* calculations = field(doc, "calculations");
  if (calculations != nullptr && calculations->is_object()) return number_of(field(*calculations, "total"));
  return number_of(field(doc, "total"));
}

// U8_NEXT moves `i` past each sequence and gives a negative value for ill-formed bytes, which
// become U+FFFD instead of ending the conversion. The byte count is enough to reserve, as no code
// point takes less than one byte.
std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    out += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
  }
  return out;
}

// Whether two sorted lists share an element.
template <typename T>
bool share_any(const std::vector<T>& a, const std::vector<T>& b) {
  auto i = a.begin();
  auto j = b.begin();
  // Both lists must be sorted: the smaller element can then be dropped, because everything still
  // ahead in the other list is larger than it.
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

// Quantities, prices and repeats drop out here: items k-12, k-12 and m-3 give {k-12, m-3}. The
// result stays sorted, as share_any needs.
std::vector<std::string> code_set(const DocSignature& signature) {
  std::vector<std::string> codes;
  codes.reserve(signature.items.size());
  for (const ItemKey& item : signature.items) codes.push_back(item.code);
  // The items are sorted by code first, so equal codes are already adjacent.
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

// The empty code is removed from both sides first, otherwise two worksheets with unrelated
// codeless items would seem to have a code in common.
bool share_non_empty_code(const DocSignature& a, const DocSignature& b) {
  std::vector<std::string> ca = code_set(a);
  std::vector<std::string> cb = code_set(b);
  std::erase(ca, std::string());
  std::erase(cb, std::string());
  return share_any(ca, cb);
}

// Works on the unrounded difference: 25.00 and 25.004 are equal, 25.00 and 25.01 are not. Two
// missing totals both read as 0 and so are equal.
bool totals_equal(double a, double b) { return std::fabs(a - b) < 0.005; }

// Ratio 2·M/T can only reach `threshold` when the shorter form is long enough: M is at most its length.
bool ratio_may_reach(std::size_t a_length, std::size_t b_length, double threshold) {
  const std::size_t total = a_length + b_length;
  if (total == 0) return false;
  // Lengths 10 and 14 allow at most 20/24 = 0.83 and are refused at 0.88; lengths 10 and 12 allow
  // 20/22 = 0.91 and go on to the next test.
  return 2.0 * static_cast<double>(std::min(a_length, b_length)) / static_cast<double>(total) >= threshold;
}

// The characters two forms share, counted with repeats, bound the matching blocks from above: a cheap refusal of
// addresses that cannot reach the threshold.
bool shared_characters_may_reach(std::u32string a, std::u32string b, double threshold) {
  // The parameters are copies, so sorting leaves the caller's address intact. Sorting discards
  // character order, which makes this a bound and not the ratio: "abc" and "cba" share 3
  // characters and reach 1 here, while their real ratio is 2/6.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::size_t shared = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return 2.0 * static_cast<double>(shared) / static_cast<double>(a.size() + b.size()) >= threshold;
}

// Two empty addresses count as 0, not as equal, so missing addresses never pass for a likeness.
// Identical forms skip the block search.
double forms_ratio(const ComparedDoc& a, const ComparedDoc& b) {
  if (a.address_form.empty() || b.address_form.empty()) return 0;
  if (a.address_form == b.address_form) return 1;
  return address_ratio(a.address_points, b.address_points);
}

}  // namespace

DocSignature doc_signature(const Json& doc) {
  DocSignature signature;
  if (const Json* workers = field(doc, "workers"); workers != nullptr && workers->is_array()) {
    signature.workers.reserve(workers->size());
    for (const Json& name : *workers) signature.workers.push_back(normalize_name(text_of(&name)));
    std::sort(signature.workers.begin(), signature.workers.end());
  }
  if (const Json* items = field(doc, "items"); items != nullptr && items->is_array()) {
    signature.items.reserve(items->size());
    for (const Json& item : *items) {
      const Json* code = field(item, "code");
      // An absent or falsy `code` gives way to `service_code`; if that is falsy too, the pointer
      // is cleared so that the item gets the empty code rather than the text of a falsy value.
      if (code == nullptr || !core::truthy(*code)) code = field(item, "service_code");
      if (code != nullptr && !core::truthy(*code)) code = nullptr;
      signature.items.push_back({core::fold_case(text_of(code)),
                                 core::round_half_even(number_of(field(item, "quantity")), 4),
                                 core::round_half_even(number_of(field(item, "unit_price")), 2)});
    }
    // Signatures are compared element by element with exact equality, so both this order and the
    // rounding above are needed for equal items to meet.
    std::sort(signature.items.begin(), signature.items.end());
  }
  return signature;
}

double address_ratio(std::string_view a_form, std::string_view b_form) {
  return address_ratio(std::u32string_view(code_points(a_form)), std::u32string_view(code_points(b_form)));
}

double address_ratio(std::u32string_view a, std::u32string_view b) {
  if (a.empty() || b.empty()) return 0;
  const std::size_t n = a.size();
  const std::size_t m = b.size();

  // Which positions of b may seed a common substring: all, unless b is long and the character is popular in it.
  std::vector<char> seeds(m, 1);
  if (m >= 200) {
    std::unordered_map<char32_t, std::size_t> counts;
    for (const char32_t c : b) ++counts[c];
    // Integer division: 200 code points give a limit of 3, so a character found three times still
    // seeds and one found four times does not.
    const std::size_t limit = m / 100 + 1;
    for (std::size_t j = 0; j < m; ++j) seeds[j] = counts[b[j]] <= limit;
  }

  // run[j + 1] is the length of the seeding run of equal characters ending at a[i - 1] and b[j]; run[blo] stays 0.
  std::vector<std::size_t> run(m + 1);
  std::vector<std::size_t> next(m + 1);
  struct Range {
    std::size_t alo, ahi, blo, bhi;
  };
  std::vector<Range> pending{{0, n, 0, m}};
  std::size_t matched = 0;
  while (!pending.empty()) {
    const Range r = pending.back();
    pending.pop_back();

    // The longest seeding run; scanning a then b in order and taking only longer runs keeps the earliest one in a,
    // then in b. A search that finds nothing leaves the start of both ranges, from where the extension may still
    // grow a block of popular characters.
    std::size_t best_i = r.alo;
    std::size_t best_j = r.blo;
    std::size_t best = 0;
    std::fill(run.begin() + static_cast<std::ptrdiff_t>(r.blo), run.begin() + static_cast<std::ptrdiff_t>(r.bhi) + 1,
              0);
    // Column r.blo is read as the run before the first character of the range. It must be 0 in
    // both rows, because they swap roles after every character of a.
    next[r.blo] = 0;
    for (std::size_t i = r.alo; i < r.ahi; ++i) {
      const char32_t c = a[i];
      for (std::size_t j = r.blo; j < r.bhi; ++j) {
        if (c == b[j] && seeds[j]) {
          const std::size_t k = run[j] + 1;
          next[j + 1] = k;
          if (k > best) {
            best = k;
            // The run ends at i and j, so its start lies k - 1 back. For "abcd" and "bcde" the run
            // "bcd" ends at i = 3, j = 2 with k = 3, giving starts 1 and 0.
            best_i = i + 1 - k;
            best_j = j + 1 - k;
          }
        } else {
          next[j + 1] = 0;
        }
      }
      std::swap(run, next);
    }
    // Seeding ignored popular characters, so the block may stop short of equal neighbours. Growth
    // stays inside the current range, which keeps characters already matched from being counted
    // twice.
    while (best_i > r.alo && best_j > r.blo && a[best_i - 1] == b[best_j - 1]) {
      --best_i;
      --best_j;
      ++best;
    }
    while (best_i + best < r.ahi && best_j + best < r.bhi && a[best_i + best] == b[best_j + best]) ++best;

    // Without this exit the right-hand push below would put the same range back unchanged and the
    // loop would not end.
    if (best == 0) continue;
    matched += best;
    // Only the parts left of the block in both texts, or right of it in both, may still match,
    // which keeps blocks in the same order on each side. A part empty on either side is dropped.
    if (r.alo < best_i && r.blo < best_j) pending.push_back({r.alo, best_i, r.blo, best_j});
    if (best_i + best < r.ahi && best_j + best < r.bhi) pending.push_back({best_i + best, r.ahi, best_j + best, r.bhi});
  }
  return 2.0 * static_cast<double>(matched) / static_cast<double>(n + m);
}

ComparedDoc compared_doc(const Json& doc) {
  ComparedDoc out;
  out.work_date = text_of(field(doc, "work_date"));
  // A missing address is normalised as a null value; the static keeps one such null for every
  // call.
  static const Json absent;
  const Json* address = field(doc, "address");
  out.address_form = normalize_text(address != nullptr ? *address : absent);
  out.address_points = code_points(out.address_form);
  out.signature = doc_signature(doc);
  out.total = total_of(doc);
  return out;
}

// Must normalise, round and sort exactly as the record overload does, or a stored worksheet would
// stop matching its own decoded form. The result holds its own strings, so the item code views
// need to last only for this call.
ComparedDoc compared_doc(std::string work_date, const std::string& address, const std::vector<std::string>& workers,
                         const std::vector<StoredItem>& items, double total) {
  ComparedDoc out;
  out.work_date = std::move(work_date);
  out.address_form = normalize_text(Json(address));
  out.address_points = code_points(out.address_form);
  out.signature.workers.reserve(workers.size());
  for (const std::string& name : workers) out.signature.workers.push_back(normalize_name(name));
  std::sort(out.signature.workers.begin(), out.signature.workers.end());
  out.signature.items.reserve(items.size());
  for (const StoredItem& item : items) {
    out.signature.items.push_back({core::fold_case(item.code), core::round_half_even(item.quantity, 4),
                                   core::round_half_even(item.unit_price, 2)});
  }
  std::sort(out.signature.items.begin(), out.signature.items.end());
  out.total = total;
  return out;
}

// Keep the order of the pair: the address ratio treats a and b differently, both in ties and in
// its popular-character rule, so swapping them can change the score.
Comparison compare_docs(const ComparedDoc& a, const ComparedDoc& b) {
  Comparison c;
  ComparedFields& f = c.fields;
  f.date = a.work_date == b.work_date;
  f.address = forms_ratio(a, b);
  f.workers = {a.signature.workers, b.signature.workers};
  f.items = a.signature.items == b.signature.items;
  f.total = totals_equal(a.total, b.total);

  const auto add = [&c](int points, std::string_view reason) {
    c.score += points;
    c.reasons.push_back(reason);
  };
  if (f.date) add(30, REASON_SAME_DATE);
  // Without the emptiness test two worksheets lacking an address would earn the full 30 points;
  // the crew and item rules below guard against empty lists likewise.
  if (!a.address_form.empty() && a.address_form == b.address_form) {
    add(30, REASON_SAME_ADDRESS);
  } else if (f.address >= kAddressThreshold) {
    add(20, REASON_SIMILAR_ADDRESS);
  }
  const auto& wa = a.signature.workers;
  const auto& wb = b.signature.workers;
  if (!wa.empty() && wa == wb) {
    add(15, REASON_SAME_CREW);
  } else if (share_any(wa, wb)) {
    add(8, REASON_SHARED_WORKER);
  }
  if (f.items && !a.signature.items.empty()) {
    add(25, REASON_SAME_ITEMS);
  } else if (!a.signature.items.empty() && code_set(a.signature) == code_set(b.signature)) {
    add(15, REASON_SAME_CODES);
  }
  if (f.total) add(10, REASON_SAME_TOTAL);
  return c;
}

Comparison compare_docs(const Json& a, const Json& b) { return compare_docs(compared_doc(a), compared_doc(b)); }

bool is_match_candidate(const ComparedDoc& a, const ComparedDoc& b, const Comparison* cmp) {
  Comparison computed;
  if (cmp == nullptr) {
    // The cheap refusals first: most worksheets of a register differ in date or in address length.
    if (a.work_date != b.work_date) return false;
    // Both bounds lie at or above the real ratio, so a refusal here agrees with the full
    // comparison. The length test must come first: it rejects a zero total length, by which the
    // second test would otherwise divide.
    if (a.address_form != b.address_form &&
        (!ratio_may_reach(a.address_points.size(), b.address_points.size(), kAddressThreshold) ||
         !shared_characters_may_reach(a.address_points, b.address_points, kAddressThreshold))) {
      return false;
    }
    computed = compare_docs(a, b);
    cmp = &computed;
  }
  const ComparedFields& f = cmp->fields;
  if (!f.date || f.address < kAddressThreshold) return false;
  const bool identity = share_any(a.signature.workers, b.signature.workers) ||
                        (f.items && !a.signature.items.empty()) || share_non_empty_code(a.signature, b.signature) ||
                        f.total;
  // Date and address already bring 50 points for a similar address and 60 for the same one. The
  // limit therefore matters when the sole signal is a partly shared code list, which scores
  // nothing: 50 fails, 60 passes.
  return identity && cmp->score >= kCandidateScore;
}

// Both records are normalised again on each call, even when `cmp` is given.
bool is_match_candidate(const Json& a, const Json& b, const Comparison* cmp) {
  return is_match_candidate(compared_doc(a), compared_doc(b), cmp);
}

Json Comparison::to_json() const {
  Json reason_list = Json::array();
  // Copies each view into a string, so the JSON owns its texts.
  for (const std::string_view reason : reasons) reason_list.push_back(std::string(reason));
  return Json{{"score", score},
              {"reasons", std::move(reason_list)},
              {"fields",
               {{"date", fields.date},
                {"address", fields.address},
                {"workers", Json::array({fields.workers.first, fields.workers.second})},
                {"items", fields.items},
                {"total", fields.total}}}};
}

}  // namespace oske::intake
