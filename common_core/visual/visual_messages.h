#pragma once

#include <string>
#include <string_view>

namespace oske::visual {

// Why the start page cannot be put together: START_PAGE_FAILED and one of the reasons below, which name the file,
// the product and the key concerned. Shared by the assembly and its tests.
inline constexpr std::string_view START_PAGE_FAILED = "Sākumlapu nevar salikt: ";

inline std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }
inline std::string file_missing(std::string_view file) { return "nav faila " + std::string(file) + "."; }
inline std::string file_unreadable(std::string_view file) { return "failu " + std::string(file) + " nevar nolasīt."; }
inline std::string file_not_utf8(std::string_view file) { return "fails " + std::string(file) + " nav UTF-8 tekstā."; }
inline std::string products_not_json(std::string_view file) { return std::string(file) + " nav derīgs JSON."; }
inline std::string products_not_object(std::string_view file) { return std::string(file) + " nav JSON objekts."; }
inline std::string product_missing(std::string_view file, std::string_view product) {
  // Appended step by step: GCC 12 warns falsely about the chain of + here (array-bounds).
  std::string text(file);
  text += " nav produkta ";
  text += quoted(product);
  text += '.';
  return text;
}
inline std::string entry_not_object(std::string_view product) {
  return "produkta " + quoted(product) + " ieraksts nav objekts.";
}
inline std::string key_missing(std::string_view product, std::string_view key) {
  return "produkta " + quoted(product) + " ierakstā nav atslēgas " + quoted(key) + ".";
}
inline std::string value_not_list(std::string_view product, std::string_view key) {
  return "produkta " + quoted(product) + " vērtība " + quoted(key) + " nav saraksts.";
}
inline std::string value_not_text(std::string_view product, std::string_view key) {
  return "produkta " + quoted(product) + " vērtība " + quoted(key) + " nav teksts.";
}
inline std::string value_not_record(std::string_view product, std::string_view key) {
  return "produkta " + quoted(product) + " vērtība " + quoted(key) + " nav ieraksts.";
}
inline std::string footer_missing(std::string_view product) {
  return "produktam " + quoted(product) + " nav kājenes iestatījumu.";
}

}  // namespace oske::visual
