/*
 * Builds a product's start page by replacing three markers in the given page with HTML made from
 * template files. The product table is read and checked first, then its texts fill the navigation
 * rows, the side bar and the top bar. The footer comes from a built-in table or from the caller,
 * and its values are escaped before they go in. Both render_index overloads run through assemble,
 * and the problems it detects are thrown through fail. No state is kept between calls.
 */
#include "common_core/visual/start_page.h"

#include <unicode/ustring.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common_core/core/json_text.h"
#include "common_core/visual/visual_messages.h"

namespace oske::visual {

// URL and file are listed separately because they can differ: oske-family.svg is served under
// /shared/ but lies in brand/.
const std::array<PublicAsset, 8> PUBLIC_ASSETS{{
    {"/shared/office-date-picker.js", "shared/office-date-picker.js"},
    {"/shared/office-text.js", "shared/office-text.js"},
    {"/shared/office-fields.js", "shared/office-fields.js"},
    {"/shared/desktop-office.css", "shared/desktop-office.css"},
    {"/shared/office-dialog.js", "shared/office-dialog.js"},
    {"/shared/pf-shared.css", "shared/pf-shared.css"},
    {"/shared/oske-family.svg", "brand/oske-family.svg"},
    {"/shared/ui-icons.svg", "shared/ui-icons.svg"},
}};

namespace {

namespace fs = std::filesystem;

// The footer configuration of the family, kept here and nowhere else. The addresses are placeholders under the
// reserved example domain until the maker's real pages are decided.
struct ProductFooter {
  std::string_view product_key;
  std::string_view identity;
  std::string_view portfolio_url;
  std::string_view product_url;
};

constexpr std::array<ProductFooter, 2> PRODUCT_FOOTERS{{
    {"oske_trombel", "OSKE TROMBEL · v0.25", "https://portfolio.example.com/",
     "https://portfolio.example.com/oske-trombel"},
    {"tirva_nolk", "TIRVA NOLK", "https://portfolio.example.com/", "https://portfolio.example.com/tirva-nolk"},
}};

// Markers are matched exactly, including case and spaces. A page without one of them is not an
// error; that part is simply not inserted.
constexpr std::string_view SIDEBAR_MARKER = "<!-- family-sidebar -->";
constexpr std::string_view TOPBAR_MARKER = "<!-- family-topbar -->";
constexpr std::string_view FOOTER_MARKER = "<!-- family-footer -->";
constexpr std::string_view PRODUCTS_FILE = "shared/products.json";

using Values = std::vector<std::pair<std::string, std::string>>;

// Gives every failure the same opening text. Being noreturn, it lets callers carry on without a
// return after it.
[[noreturn]] void fail(const std::string& detail) { throw std::runtime_error(std::string(START_PAGE_FAILED) + detail); }

bool is_utf8(const std::string& bytes) {
  // Preflighting with no substitution character makes ICU report the first ill-formed sequence.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), U_SENTINEL, nullptr,
                       &status);
  // With no output buffer, ICU reports a buffer overflow for ordinary non-empty text. Only the two
  // ill-formed character codes therefore mean bad UTF-8.
  return status != U_INVALID_CHAR_FOUND && status != U_ILLEGAL_CHAR_FOUND;
}

// Reads a data file of the assets folder as UTF-8 text. Never cached: an edited template shows on the next call.
std::string read_text(const fs::path& assets_dir, std::string_view relative) {
  const fs::path path = assets_dir / fs::path(relative);
  std::error_code ec;
  // The overload with an error code gives false for a missing path instead of throwing, so the
  // failure keeps this module's own message.
  if (!fs::is_regular_file(path, ec)) {
    fail(file_missing(relative));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // An empty file sets the fail bit of bytes, not of in, so it passes the next check and is
  // returned as empty text.
  bytes << in.rdbuf();
  if (!in) {
    fail(file_unreadable(relative));
  }
  std::string text = std::move(bytes).str();
  if (!is_utf8(text)) {
    fail(file_not_utf8(relative));
  }
  return text;
}

// Replaces every occurrence of `from` left to right; inserted text is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The searched text must not be empty: it would match at every position without moving forward,
  // and the loop would never end.
  std::string::size_type pos = text.find(from);
  if (pos == std::string::npos) {
    return;
  }
  std::string out;
  out.reserve(text.size());
  std::string::size_type start = 0;
  for (; pos != std::string::npos; pos = text.find(from, start)) {
    out.append(text, start, pos - start);
    out.append(to);
    // Continues behind the match in the old text. The inserted text exists only in out, so a value
    // that contains its own placeholder cannot cause endless replacement.
    start = pos + from.size();
  }
  // Adds what follows the last match.
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// Replaces the keys one after another in the record's order, so a placeholder of a later key that an earlier
// value brought in is filled as well.
std::string fill(std::string text, const Values& values) {
  // A placeholder with no matching key stays in the text, and a key with no placeholder has no
  // effect.
  for (const auto& [key, value] : values) {
    replace_all(text, "{{" + key + "}}", value);
  }
  return text;
}

// The name is given without folder or extension: "nav-row" reads shared/nav-row.html.
std::string fill_template(const fs::path& assets_dir, std::string_view name, const Values& values) {
  return fill(read_text(assets_dir, "shared/" + std::string(name) + ".html"), values);
}

// Works on single bytes, which is sound for UTF-8 because bytes of multi-byte characters never
// equal these ASCII signs. Each source character is handled once, so the "&" of an inserted entity
// is not escaped again.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reads one product entry, naming the product and the place of a bad value in every failure.
class ProductEntry {
 public:
  // Keeps a reference to the entry, so the parsed table must outlive this object. The product key
  // is copied.
  ProductEntry(const Json& entry, std::string_view product_key) : entry_(entry), product_(product_key) {
    if (!entry_.is_object()) {
      fail(entry_not_object(product_));
    }
  }

  // The returned reference points into the parsed table and is valid only as long as that table
  // is.
  const Json& at(const std::string& key) const {
    const auto it = entry_.find(key);
    if (it == entry_.end()) {
      fail(key_missing(product_, key));
    }
    return *it;
  }

  std::string text(const std::string& key) const { return text_of(at(key), key); }

  Values row(const std::string& key) const { return row_of(at(key), key); }

  // An empty list is valid and gives no rows.
  std::vector<Values> rows(const std::string& key) const {
    const Json& list = at(key);
    if (!list.is_array()) {
      fail(value_not_list(product_, key));
    }
    std::vector<Values> result;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The index goes into the place name, so a fault in the second entry is reported under
      // "navigation[1]".
      result.push_back(row_of(list[i], key + "[" + std::to_string(i) + "]"));
    }
    return result;
  }

 private:
  std::string text_of(const Json& value, const std::string& where) const {
    if (!value.is_string()) {
      fail(value_not_text(product_, where));
    }
    return value.get<std::string>();
  }

  // Every value of the record must be text, whether or not a template uses it; a number or null is
  // refused with the path of its key.
  Values row_of(const Json& record, const std::string& where) const {
    if (!record.is_object()) {
      fail(value_not_record(product_, where));
    }
    Values values;
    for (const auto& [key, value] : record.items()) {
      values.emplace_back(key, text_of(value, std::string(where).append(".").append(key)));
    }
    return values;
  }

  const Json& entry_;
  std::string product_;
};

Json read_products(const fs::path& assets_dir) {
  const std::string text = read_text(assets_dir, PRODUCTS_FILE);
  // With exceptions turned off, bad JSON comes back as a discarded value, which is turned into a
  // readable failure below.
  Json products = Json::parse(text, nullptr, false);
  if (products.is_discarded()) {
    fail(products_not_json(PRODUCTS_FILE));
  }
  if (!products.is_object()) {
    fail(products_not_object(PRODUCTS_FILE));
  }
  return products;
}

// A null footer_override selects the configured footer. The pointer is used only during this call.
std::string assemble(std::string_view page, std::string_view product_key, const fs::path& assets_dir,
                     const FooterSettings* footer_override) {
  // Must stay alive while entry is in use, since entry refers into it.
  const Json products = read_products(assets_dir);
  const auto found = products.find(std::string(product_key));
  if (found == products.end()) {
    fail(product_missing(PRODUCTS_FILE, product_key));
  }
  const ProductEntry entry(*found, product_key);

  std::string navigation;
  // The template file is read again for each row, and the rows are joined in the order of the
  // list.
  for (const Values& row : entry.rows("navigation")) {
    navigation += fill_template(assets_dir, "nav-row", row);
  }
  // The settings link uses the same row template as the navigation but has its own place in the
  // side bar.
  const std::string settings = fill_template(assets_dir, "nav-row", entry.row("settings"));
  const std::string sidebar = fill_template(
      assets_dir, "sidebar", {{"brand", entry.text("brand")}, {"navigation", navigation}, {"settings", settings}});
  const std::string topbar = fill_template(
      assets_dir, "topbar",
      {{"eyebrow", entry.text("eyebrow")}, {"title", entry.text("title")}, {"actions", entry.text("actions")}});

  // Works on a copy of the page. The markers are replaced one after another, so a later marker
  // inside inserted side bar or top bar text would be filled as well.
  std::string out(page);
  replace_all(out, SIDEBAR_MARKER, sidebar);
  replace_all(out, TOPBAR_MARKER, topbar);

  // Declared outside the condition because links may refer to it until the footer is built.
  std::optional<FooterSettings> configured;
  if (footer_override == nullptr) {
    configured = footer_settings(product_key);
    if (!configured) {
      fail(footer_missing(product_key));
    }
  }
  const FooterSettings& links = footer_override != nullptr ? *footer_override : *configured;
  // The values are escaped before filling, so the template's own markup stays intact while "&" in
  // an address becomes "&amp;".
  const std::string footer =
      fill(read_text(assets_dir, "shared/footer.html"), {{"identity", escape_html(links.identity)},
                                                         {"portfolio_url", escape_html(links.portfolio_url)},
                                                         {"product_url", escape_html(links.product_url)}});
  replace_all(out, FOOTER_MARKER, footer);
  return out;
}

}  // namespace

// The key must match exactly. The result owns copies of the texts, so it does not depend on the
// table.
std::optional<FooterSettings> footer_settings(std::string_view product_key) {
  for (const ProductFooter& f : PRODUCT_FOOTERS) {
    if (f.product_key == product_key) {
      return FooterSettings{std::string(f.identity), std::string(f.portfolio_url), std::string(f.product_url)};
    }
  }
  return std::nullopt;
}

std::string render_index(std::string_view page, std::string_view product_key, const fs::path& assets_dir) {
  return assemble(page, product_key, assets_dir, nullptr);
}

std::string render_index(std::string_view page, std::string_view product_key, const fs::path& assets_dir,
                         const FooterSettings& footer) {
  return assemble(page, product_key, assets_dir, &footer);
}

}  // namespace oske::visual
