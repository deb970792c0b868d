#pragma once

#include <string_view>

namespace oske::store {

// The store's user-visible messages, shared by its operations and their tests.
// A file path built from stored or received text that would leave its folder.
inline constexpr std::string_view PATH_OUTSIDE_ROOT = "Faila ceļš ir ārpus lietotnes mapes.";
// The billing periods' rebuild left a link that points nowhere.
inline constexpr std::string_view PERIOD_LINKS_INVALID = "Norēķinu datu saites nav derīgas.";

}  // namespace oske::store
