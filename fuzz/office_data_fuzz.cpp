// Arbitrary bytes as the office's record of a worksheet (the input shape of the office copy): read as JSON, then
// validated and recalculated by the office validation against a catalog of its own. Refusals are expected; any
// other failure, or a record without its calculation, is a fault.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common_core/core/errors.h"
#include "common_core/core/json_text.h"
#include "fuzz/fuzz_root.h"
#include "server/office/office_data.h"
#include "server/store/connection.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  oske::fuzz::fresh_installation();
  // A catalog entry for the lines that name it, so the catalog join is walked as well.
  oske::store::with_db([](oske::store::Db& db) {
    db.exec(
        "INSERT INTO catalog (code, name, unit, price, mechanism, active, created_at, updated_at) "
        "VALUES ('MN4.1', 'Krāsošana', 'm2', 12.5, 0, 1, '', '')");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  oske::Json input = oske::Json::parse(text.begin(), text.end(), nullptr, false);
  if (input.is_discarded()) return 0;
  try {
    const oske::Json record = oske::office::validate_office_data(input);
    if (!record.is_object() || !record.contains("calculations")) __builtin_trap();
    (void)record.dump();  // what is stored must be writable as UTF-8 JSON
  } catch (const oske::ValidationError&) {
  }
  return 0;
}
