#include "server/register/search_text.h"

#include <sqlite3.h>

#include <array>
#include <mutex>

#include "common_core/core/text.h"

namespace oske::registry {
namespace {

// Full folding of one code point depends on that code point alone, so the two-byte range, where the Latvian and
// other European letters live, is folded once into a table; a search then folds a row's texts byte by byte instead
// of a round trip through ICU per text, which is what made searching every row cost more than reading it.
struct TwoByteTable {
  std::array<std::string, 0x800> folded;
  TwoByteTable() {
    for (unsigned cp = 0x80; cp < 0x800; ++cp) {
      const char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
      folded[cp] = core::fold_case(std::string_view(bytes, 2));
    }
  }
};

const TwoByteTable& two_byte_table() {
  static const TwoByteTable* table = new TwoByteTable();  // outlives request threads at exit
  return *table;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Appends fold_case(text) to out; falls back to ICU for the whole text at the first sequence outside the table
// (three- and four-byte letters, ill-formed bytes), so the result is always fold_case's.
void fold_into(std::string& out, std::string_view text) {
  const TwoByteTable& table = two_byte_table();
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
    } else if (c >= 0xC2 && c < 0xE0 && i + 1 < text.size() && continuation(static_cast<unsigned char>(text[i + 1]))) {
      out += table.folded[((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu)];
      i += 2;
    } else {
      out.resize(start);
      out += core::fold_case(text);
      return;
    }
  }
}

void fold_contains_sql(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_int(context, 0);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string_view haystack(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  const auto* needle = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const std::string_view folded(needle, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
  try {
    sqlite3_result_int(context, folded_contains(haystack, folded) ? 1 : 0);
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  }
}

int add_function(sqlite3* db, char**, const sqlite3_api_routines*) {
  return sqlite3_create_function_v2(db, "fold_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, fold_contains_sql, nullptr, nullptr, nullptr);
}

}  // namespace

void append_folded(std::string& out, std::string_view text) { fold_into(out, text); }

bool folded_contains(std::string_view text, std::string_view folded_needle) {
  thread_local std::string buffer;
  buffer.clear();
  fold_into(buffer, text);
  return buffer.find(folded_needle) != std::string::npos;
}

void register_search_function() {
  static std::once_flag once;
  std::call_once(once, [] {
    two_byte_table();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(add_function));
  });
}

}  // namespace oske::registry
