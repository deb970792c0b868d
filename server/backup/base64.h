#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oske::backup {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), "=" fill to a multiple of four, one line.
std::string base64_encode(std::string_view bytes);

// Decodes standard Base64 strictly: only alphabet characters, a length that is a multiple of four, and "="
// only as the one or two last characters. White space and line breaks are refused. std::nullopt when refused.
std::optional<std::string> base64_decode_strict(std::string_view text);

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace oske::backup
