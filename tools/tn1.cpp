// tn1 — writes and reads worksheet codes.
//   tn1 encode < worksheet.json   worksheet object {document_id, revision, work_date, address, workers, items,
//                                 expenses, parameters} → the code on standard output
//   tn1 decode [CODE]             the code (argument or standard input) → the decoded record, indented JSON
// A refused input prints its message on standard error and exits with 1; wrong usage exits with 2.

#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common_core/core/code_layers.h"
#include "common_core/core/errors.h"
#include "common_core/core/json_text.h"
#include "common_core/core/tn1.h"
#include "platform/utf8.h"

namespace {

std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int encode() {
  const oske::Json input = oske::core::parse_json(read_stdin());
  if (!input.is_object()) {
    std::cerr << "tn1 encode: the input must be a JSON object\n";
    return 1;
  }
  const auto get = [&](const char* key) { return input.contains(key) ? input.at(key) : oske::Json(); };
  std::cout << oske::core::encode_tn1(get("document_id"), get("revision"), get("work_date"), get("address"),
                                      get("workers"), get("items"), get("expenses"), get("parameters"))
            << '\n';
  return 0;
}

int decode(const std::string& code) {
  std::cout << oske::json_dumps(oske::core::decode_tn1(code), oske::JsonStyle::kIndent2) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Codes and records are compared byte for byte with other builds; no "\r\n" may creep in on Windows.
  oske::platform::use_binary_stdio();
  const std::string_view command = argc > 1 ? argv[1] : "";
  try {
    if (command == "encode" && argc == 2) return encode();
    if (command == "decode" && argc <= 3) return decode(argc == 3 ? argv[2] : read_stdin());
  } catch (const oske::ValidationError& e) {
    std::cerr << e.what() << '\n';
    return 1;
  } catch (const oske::core::LayerError& e) {
    std::cerr << "tn1: invalid JSON input: " << e.what() << '\n';
    return 1;
  }
  std::cerr << "usage: tn1 encode < worksheet.json\n       tn1 decode [CODE]\n";
  return 2;
}
