#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace oske::visual {

// A shared asset reachable over HTTP by exact path, and its file relative to the assets folder.
struct PublicAsset {
  std::string_view url_path;
  std::string_view file;
};

extern const std::array<PublicAsset, 8> PUBLIC_ASSETS;

// What the footer of one product shows: its identity text and the addresses of its two links (the maker's
// portfolio page and the product's page within the family). Plain text; render_index escapes it for HTML.
struct FooterSettings {
  std::string identity;
  std::string portfolio_url;
  std::string product_url;
};

// The configured footer of `product_key`, or std::nullopt for a product this module has no settings for.
std::optional<FooterSettings> footer_settings(std::string_view product_key);

// Assembles the side bar, top bar and footer of `product_key` into the start page from the templates and
// product table under `assets_dir` (which holds shared/ and brand/). Reads the files on every call. Throws
// std::runtime_error with a readable message when a file, the product, a key or a text value is missing.
// Page text outside the three markers is returned byte for byte.
std::string render_index(std::string_view page, std::string_view product_key, const std::filesystem::path& assets_dir);

// The same with an explicit footer in place of the configured one.
std::string render_index(std::string_view page, std::string_view product_key, const std::filesystem::path& assets_dir,
                         const FooterSettings& footer);

}  // namespace oske::visual
