/*
 * Builds file names and folders for generated PDFs from record values. Text passes through
 * safe_pdf_slug, which reduces it to plain ASCII; part then swaps hyphens for underscores to suit
 * the download name. month_of supplies the period for both the download name and the period key,
 * and the folder functions turn such a key into a path. The folder functions go through ensure, so
 * asking for a folder also creates it.
 */
#include "server/documents/pdf_names.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common_core/core/json_values.h"
#include "common_core/core/text.h"
#include "platform/local_time.h"
#include "server/store/clock.h"
#include "server/store/paths.h"

namespace oske::documents {
namespace {

bool slug_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Text of a record value; "" for absent or null.
std::string field(const Json& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  if (it == record.end()) return {};
  return core::value_text(*it);
}

// Hyphens become underscores, so "Ozolu nams" gives Ozolu_nams. Empty text still yields "rekins"
// from the slug, which is why callers put in their own default first.
std::string part(std::string_view value) {
  std::string slug = safe_pdf_slug(value);
  std::replace(slug.begin(), slug.end(), '-', '_');
  return slug;
}

// The first of the two dates that is not empty wins, cut to its first seven characters:
// "2025-05-31" gives "2025-05". Empty when neither is set.
std::string month_of(const Json& object) {
  for (const char* key : {"period_end", "actual_work_end"}) {
    std::string value = field(object, key);
    if (!value.empty()) return value.substr(0, 7);
  }
  return {};
}

// Creating a folder writes too, so it is held to the root like the files.
std::filesystem::path ensure(const std::filesystem::path& folder) {
  // The check is evaluated before create_directories runs, so a folder it rejects by throwing is
  // not created.
  std::filesystem::create_directories(store::checked_inside(store::app_paths().root, folder));
  return folder;
}

}  // namespace

std::string safe_pdf_slug(std::string_view value) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFKD is not available");
  icu::UnicodeString decomposed = nfkd->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size()))), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFKD failed");
  // Combining marks are outside ASCII, so dropping every non-ASCII unit removes them together with Ø, € and ß.
  std::string slug;
  // Remembers a run of unusable characters until the next usable one, so the run gives one hyphen
  // and a run at either end gives none. A hyphen in the text itself is copied: "a - b" becomes
  // "a---b".
  bool pending_hyphen = false;
  for (int32_t i = 0; i < decomposed.length(); ++i) {
    char16_t unit = decomposed.charAt(i);
    if (unit >= 0x80) continue;
    char c = static_cast<char>(unit);
    if (slug_char(c)) {
      if (pending_hyphen && !slug.empty()) slug += '-';
      pending_hyphen = false;
      slug += c;
    } else {
      pending_hyphen = true;
    }
  }
  // Trims hyphens that were in the text itself, since the loop adds none at the ends.
  std::size_t first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "rekins";
  std::size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

std::string safe_pdf_slug(const Json& value) {
  return safe_pdf_slug(value.is_null() ? std::string() : core::value_text(value));
}

std::string accounting_pdf_download_name(const Json& object, const Json& entry) {
  std::string code = field(object, "object_code");
  if (code.empty()) code = "OBJ";
  std::string name = field(object, "name");
  std::string address = field(object, "address");
  if (address.empty()) address = "adrese";
  // Keeps the part before the first comma: "Ķēniņu iela 12, Rīga" ends up as Keninu_iela_12.
  // Without a comma, find returns npos and the whole address stays.
  address = core::trim_whitespace(address.substr(0, address.find(',')));

  std::string kind = field(entry, "kind");
  std::string billing;
  if (kind == "INDIVIDUAL") {
    // The recipient is preferred, then the entry's label, then a fixed word, so this part of the
    // name is not left empty.
    std::string recipient = field(entry, "recipient");
    if (recipient.empty()) recipient = field(entry, "label");
    billing = part(recipient.empty() ? "individualais" : recipient);
  } else if (kind == "HOUSE") {
    billing = "majas_rekins";
  } else {
    std::string label = field(entry, "label");
    billing = part(label.empty() ? "rekins" : label);
  }
  std::string period = month_of(object);
  if (period.empty()) period = "bez_perioda";
  return "OSKE_TROMBEL_" + code + "_" + part(name.empty() ? "Objekts" : name) + "_" + part(address) + "_" + billing +
         "_" + period + ".pdf";
}

std::string pdf_period_key(const Json& object) {
  std::string key = month_of(object);
  return key.empty() ? store::now().substr(0, 7) : key;
}

std::filesystem::path accounting_pdf_folder(std::string_view period_key) {
  // The key comes from stored dates; each folder part goes through the slug (a key of the form YYYY-MM is unchanged).
  std::string key(period_key);
  // "2025-05" gives 2025/05: four characters from the start and two after the separator. A key of
  // five characters or fewer adds no month folder.
  return ensure(store::app_paths().root / "data" / "accounting" / safe_pdf_slug(key.substr(0, 4)) /
                (key.size() > 5 ? safe_pdf_slug(key.substr(5, 2)) : std::string()));
}

std::string pdf_file_stamp() {
  const auto now = store::current_time();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  // The remainder takes the sign of the dividend, so a time before 1970 would give a negative
  // count; this brings it back to 0–999999.
  if (micros < 0) micros += 1000000;
  const std::tm local = platform::local_time(seconds);
  char out[96];
  // tm_year counts from 1900 and tm_mon from 0. Zero padding keeps every field at a fixed width,
  // so names sort by time.
  std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d%06lld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(micros));
  return out;
}

std::filesystem::path accounting_details_folder(std::string_view period_key) {
  return ensure(accounting_pdf_folder(period_key) / "details");
}

std::filesystem::path worker_reports_folder() { return ensure(store::app_paths().root / "reports" / "workers"); }

}  // namespace oske::documents
