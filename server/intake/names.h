#pragma once

#include <string>
#include <string_view>

#include "common_core/core/json_text.h"

namespace oske::intake {

// The forms under which the intake compares names, codes and addresses. All three apply full Unicode case folding
// (ß → ss, Σ and ς → σ), never locale-dependent lower-casing; white space is Unicode white space as in
// core/text.h (whose fold_case is how item codes are compared). Pure-ASCII input takes a byte loop with identical
// results, so calling these per worksheet in a loop over the register costs no ICU round trip for ASCII text.

// The worker key: trimmed, case-folded, inner white-space runs joined with one space.
// " Jānis  BĒRZIŅŠ " → "jānis bērziņš".
std::string normalize_name(std::string_view value);

// The address form: case-folded, every "," and "." turned into a space, white-space runs collapsed to one space,
// ends trimmed. Null (an absent field) is empty text; a value that is not text is compared by
// its JSON text. "Brīvības iela 12, Rīga" and "brīvības iela 12 rīga." have the same form.
std::string normalize_text(const Json& value);

}  // namespace oske::intake
