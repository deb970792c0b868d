#pragma once

#include <string_view>

namespace oske::store {

// The store's user-visible messages, shared by its operations and their tests.
// A file path built from stored or received text that would leave its folder.
inline constexpr std::string_view PATH_OUTSIDE_ROOT = "Faila ceļš ir ārpus lietotnes mapes.";
// The billing periods' rebuild left a link that points nowhere.
inline constexpr std::string_view PERIOD_LINKS_INVALID = "Norēķinu datu saites nav derīgas.";

// Failures of files the server reads and writes for a request (internal failures, answered with their message),
// each followed by the file's path.
inline constexpr std::string_view FILE_NOT_OPENED = "Neizdevās atvērt failu: ";
inline constexpr std::string_view FILE_NOT_READ = "Neizdevās nolasīt failu: ";
inline constexpr std::string_view FILE_NOT_WRITTEN = "Neizdevās ierakstīt failu: ";
inline constexpr std::string_view TEMP_FILE_NOT_CREATED = "Neizdevās izveidot pagaidu failu: ";

}  // namespace oske::store
