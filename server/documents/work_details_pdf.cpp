/*
 * Writes one PDF for each billing group of an object and later finds such a file again from its
 * name alone. Generation first checks the object and its groups, then names, lays out and
 * describes the files one after another. The lookup has no stored path to go by, so it checks that
 * the name starts with the object's code and searches the year and month folders. The two halves
 * therefore depend on each other: the start of a generated name must stay equal to the prefix the
 * lookup builds.
 */
#include "server/documents/work_details_pdf.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "common_core/core/errors.h"
#include "server/documents/accounting_pdf.h"
#include "server/documents/documents_messages.h"
#include "server/documents/pdf_font.h"
#include "server/documents/pdf_names.h"
#include "server/documents/work_details_report.h"
#include "server/objects/accounting.h"
#include "server/objects/objects.h"
#include "server/objects/objects_messages.h"
#include "server/store/paths.h"

namespace oske::documents {

namespace fs = std::filesystem;

namespace {

// Both variants of the name built in work_details_pdf_file_name continue with this text after the
// object code, so one prefix covers the house report and the individual ones.
constexpr const char* NAME_PREFIX = "_DARBU-DETALIZACIJA-";

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// The group is const, so operator[] cannot add a missing key: billing_type must be present, and so
// must the other keys read this way.
bool is_house(const Json& group) { return group["billing_type"] == "HOUSE"; }

std::string detail_label(const Json& group) {
  if (is_house(group)) return "Mājas rēķina darbu detalizācija";
  const std::string recipient = text_of(group["billing_recipient"]);
  return "Darbu detalizācija — " + (recipient.empty() ? std::string(objects::NO_RECIPIENT) : recipient);
}

// A name without any folder part: no separator of either notation, no "." or "..", no NUL.
bool bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is spelled out because a view made from the bare literal would stop at the NUL
  // and leave it out of the set.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool ends_with_pdf(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".pdf";
}

// `path` lies strictly inside `folder` (both resolved).
bool strictly_inside(const fs::path& folder, const fs::path& path) {
  // Whole path components are compared, not characters: /r/accounting-old/x is not inside
  // /r/accounting, because the third component differs. The folder itself fails too, as does the
  // folder with a trailing slash, whose last component is empty.
  auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return in_folder == folder.end() && in_path != path.end() && !in_path->empty();
}

// A folder that cannot be opened gives an empty list, and an error on the way ends the list early.
// Links to folders are included, which is why the lookup checks the resolved path afterwards.
std::vector<fs::path> sub_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) out.push_back(it->path());
  }
  return out;
}

}  // namespace

std::string work_details_pdf_file_name(const Json& object, const Json& group, const std::string& period_key,
                                       std::size_t index) {
  const std::string part = is_house(group)
                               ? std::string("DARBU-DETALIZACIJA-MAJAS-REKINS")
                               : "DARBU-DETALIZACIJA-INDIVIDUALS-" + safe_pdf_slug(group["billing_recipient"]);
  // The index keeps names apart when two recipients give the same slug and the time stamp is
  // equal; 3 becomes "03" and 100 stays "100".
  char number[32];
  std::snprintf(number, sizeof number, "%02zu", index);
  // Stored text through the slug, as for the accounting set; the serving route below builds the same prefix.
  return safe_pdf_slug(object["object_code"]) + "_" + part + "_" + safe_pdf_slug(period_key) + "_" + pdf_file_stamp() +
         "_" + number + ".pdf";
}

std::pair<Json, Json> generate_object_work_details_pdf(std::int64_t object_id, std::optional<std::int64_t> period_id) {
  auto [object, groups] = objects::object_work_details_groups(object_id, period_id);
  // Both refusals come before the first file is written, so a refused object leaves no reports
  // behind.
  if (!ready_for_accounting_pdf(object)) {
    throw ValidationError(std::string(WORK_DETAILS_NOT_FINISHED));
  }
  if (groups.empty()) throw ValidationError(std::string(WORK_DETAILS_NO_WORK));
  ensure_pdf_library();
  const std::string font = accounting_unicode_font();

  const std::string key = pdf_period_key(object);
  const fs::path folder = accounting_details_folder(key);
  const fs::path root = store::app_paths().root;
  Json entries = Json::array();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Json& group = groups[i];
    const std::string name = work_details_pdf_file_name(object, group, key, i + 1);
    const fs::path file = store::checked_inside(root, folder / name);
    generate_work_details_report_pdf(object, group, file, font);
    Json entry = Json::object();
    entry["kind"] = is_house(group) ? "HOUSE" : "INDIVIDUAL";
    entry["recipient"] = group["billing_recipient"];
    entry["label"] = group["label"];
    // Computed from the spelling of the two paths without asking the disk:
    // ROOT/data/accounting/2024/05/details/x.pdf becomes data/accounting/2024/05/details/x.pdf.
    entry["path"] = file.lexically_relative(root).string();
    entry["filename"] = name;
    entry["detail_label"] = detail_label(group);
    entry["total"] = group["sums"]["total"];
    entries.push_back(std::move(entry));
  }
  // The record becomes JSON null if the object can no longer be read at this point.
  Json record = objects::get_object(object_id).value_or(Json());
  return {std::move(record), std::move(entries)};
}

std::pair<Json, fs::path> resolve_object_work_details_pdf(std::int64_t object_id, std::string_view name) {
  std::optional<Json> object = objects::get_object(object_id);
  if (!object) throw ValidationError(std::string(objects::OBJECT_NOT_FOUND));
  // This must come before the search, which joins the name to a folder path.
  if (!bare_file_name(name)) throw ValidationError(std::string(PDF_NAME_INVALID));
  const std::string prefix = safe_pdf_slug((*object)["object_code"]) + NAME_PREFIX;
  // A name shorter than the prefix just compares unequal. For a code slug A1, a name starting with
  // A12_ is refused, since the underscore must follow the code directly.
  if (name.substr(0, prefix.size()) != prefix || !ends_with_pdf(name)) {
    throw ValidationError(std::string(PDF_NOT_OBJECTS));
  }
  std::error_code ec;
  // Links are resolved here as well as in each candidate, so that strictly_inside compares like
  // with like; a missing folder sets ec.
  const fs::path accounting = fs::canonical(store::app_paths().root / "data" / "accounting", ec);
  if (ec || !fs::is_directory(accounting, ec)) throw ValidationError(std::string(WORK_DETAILS_PDF_NOT_FOUND));

  std::vector<fs::path> hits;
  for (const fs::path& year : sub_folders(accounting)) {
    for (const fs::path& month : sub_folders(year)) {
      const fs::path candidate = month / "details" / fs::path(std::string(name));
      std::error_code hit_ec;
      // The entry itself is examined here, without following a link; a link with no target passes
      // this test and is dropped by canonical below.
      if (!fs::exists(fs::symlink_status(candidate, hit_ec))) continue;
      const fs::path resolved = fs::canonical(candidate, hit_ec);
      if (hit_ec || !fs::is_regular_file(resolved, hit_ec) || !strictly_inside(accounting, resolved)) continue;
      hits.push_back(resolved);
    }
  }
  // The same name under two months is refused rather than one being picked, even if both entries
  // resolve to one file.
  if (hits.size() != 1) throw ValidationError(std::string(WORK_DETAILS_PDF_NOT_FOUND));
  return {std::move(*object), hits.front()};
}

}  // namespace oske::documents
