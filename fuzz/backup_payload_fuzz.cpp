// Arbitrary bytes as a backup from anywhere, restored over a live database of its own. The first byte chooses
// what they are: the text of a backup file (the file reader and every check of the payload), or the database
// itself, wrapped into a payload with its correct digest so the checks on the candidate database are reached
// (integrity, the schema's own objects, the schema set-up, the foreign keys) and a restore can go through.
// Refusals and failures are expected (the route answers them); what is looked for is what the sanitizers catch.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common_core/core/errors.h"
#include "fuzz/fuzz_root.h"
#include "server/backup/base64.h"
#include "server/backup/payload.h"

namespace {

std::filesystem::path root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  root = oske::fuzz::fresh_installation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      const std::filesystem::path file = root / "fuzz.otbackup";
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
      oske::backup::restore_backup_file(file);
    } else {
      oske::Json payload = oske::Json::object();
      payload["format"] = oske::backup::BACKUP_FORMAT;
      payload["version"] = 1;
      payload["created_at"] = "2025-01-01T00:00:00";
      payload["sha256"] = oske::backup::sha256_hex(bytes);
      payload["database_b64"] = oske::backup::base64_encode(bytes);
      oske::backup::restore_backup_payload(payload);
    }
  } catch (const oske::ValidationError&) {
  } catch (const std::exception&) {
    // SQLite's own refusal of bytes that are no database, and what the route answers with 500; memory and
    // undefined-behaviour faults are the sanitizers' to find
  }
  // Every restore leaves a safety backup; the folder is emptied so a long run does not fill the disk.
  std::error_code ignored;
  std::filesystem::remove_all(root / "backups", ignored);
  return 0;
}
