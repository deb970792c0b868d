#include "server/backup/base64.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace oske::backup {
namespace {

constexpr std::array<signed char, 256> decode_table() {
  std::array<signed char, 256> table{};
  for (auto& value : table) value = -1;
  constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<signed char>(i);
  }
  return table;
}
constexpr std::array<signed char, 256> DECODE = decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length, so large inputs go in slices that keep the 3-byte grouping. Each slice
  // writes a NUL after its output, which the next slice overwrites; the last one falls into the spare byte.
  constexpr std::size_t SLICE = std::size_t{3} << 24;
  const std::size_t length = (bytes.size() + 2) / 3 * 4;
  std::string out(length + 1, '\0');
  std::size_t written = 0;
  for (std::size_t pos = 0; pos < bytes.size(); pos += SLICE) {
    std::size_t n = std::min(SLICE, bytes.size() - pos);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + pos),
                                                        static_cast<int>(n)));
  }
  out.resize(length);
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  if (!text.empty() && text.back() == '=') fill = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3);
  std::size_t o = 0;
  const std::size_t data_end = text.size() - fill;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (; i + 4 <= data_end; i += 4) {
    int a = DECODE[in[i]], b = DECODE[in[i + 1]], c = DECODE[in[i + 2]], d = DECODE[in[i + 3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                      (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    out[o++] = static_cast<char>(v >> 16);
    out[o++] = static_cast<char>(v >> 8);
    out[o++] = static_cast<char>(v);
  }
  if (fill > 0) {
    // The last group: 4 - fill data characters, at least two.
    int a = DECODE[in[i]], b = DECODE[in[i + 1]];
    int c = fill == 1 ? DECODE[in[i + 2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    std::uint32_t v = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                      (static_cast<std::uint32_t>(c) << 6);
    out[o++] = static_cast<char>(v >> 16);
    if (fill == 1) out[o++] = static_cast<char>(v >> 8);
  }
  out.resize(o);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0xf];
  }
  return out;
}

}  // namespace oske::backup
