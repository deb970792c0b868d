#pragma once

// The register's search compares texts under full Unicode case folding (the duplicate detection's own folding),
// so "ķēniņu" finds "Ķēniņu" and "ss" finds "Straße", while "%" and "_" are plain letters.

#include <string>
#include <string_view>

namespace oske::registry {

// Appends fold_case(text) to `out`. Stateless and safe on any thread.
void append_folded(std::string& out, std::string_view text);

// Whether fold_case(text) contains `folded_needle` (already folded). Stateless and safe on any thread.
bool folded_contains(std::string_view text, std::string_view folded_needle);

// Registers the SQL function fold_contains(text, folded_needle) on every connection opened from now on (NULL text
// never matches). Idempotent; the register calls it before its first query.
void register_search_function();

}  // namespace oske::registry
