#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace oske::visual {

// A shared asset reachable over HTTP by exact path, and its file relative to the assets folder.
struct PublicAsset {
  std::string_view url_path;
  std::string_view file;
};

extern const std::array<PublicAsset, 8> PUBLIC_ASSETS;

// Assembles the side bar, top bar and footer of `product_key` into the start page from the templates and
// product table under `assets_dir` (which holds shared/ and brand/). Reads the files on every call. Throws
// std::runtime_error with a readable message when a file, the product, a key or a text value is missing.
std::string render_index(std::string_view page, std::string_view product_key,
                         const std::filesystem::path& assets_dir);

}  // namespace oske::visual
