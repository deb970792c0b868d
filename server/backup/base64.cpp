/*
 * Converts bytes to Base64 text and back, and hands SHA-256 digests over to the platform layer.
 * Both directions move groups of three bytes and four characters through a 24-bit value, with an
 * incomplete last group handled after the main loop. The decoder looks its characters up in a
 * table built at compile time.
 */
#include "server/backup/base64.h"

#include <array>
#include <cstdint>

#include "platform/sha256.h"

namespace oske::backup {
namespace {

// Bytes outside the alphabet, '=' included, map to -1 and the others to 0-63, so a sign test is
// enough to refuse a character.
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
  // Written out here rather than taken from a crypto library: Windows has none to hand that encodes without
  // line breaks, and the loop runs at memory speed anyway.
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Starting from all '='
  // lets the tail below write only data characters and leave the fill standing.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = ALPHABET[v >> 18];
    *o++ = ALPHABET[(v >> 12) & 63];
    *o++ = ALPHABET[(v >> 6) & 63];
    *o++ = ALPHABET[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // Absent bytes count as zero bits: the single byte 0x41 gives the values 16 and 16, so "QQ==".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    *o++ = ALPHABET[v >> 18];
    *o++ = ALPHABET[(v >> 12) & 63];
    if (rest == 2) *o = ALPHABET[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t fill = 0;
  // At most two '=' count as fill. Any further one stays among the data and meets -1 in the table,
  // so "A===" is refused.
  if (!text.empty() && text.back() == '=') fill = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.resize(text.size() / 4 * 3);
  std::size_t o = 0;
  const std::size_t data_end = text.size() - fill;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  // With fill, data_end lies inside the last group, so the loop stops before it and leaves i at
  // its start.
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
  // Drops the bytes reserved for the fill: "QQ==" reserves three and keeps one.
  out.resize(o);
  return out;
}

std::string sha256_hex(std::string_view bytes) { return platform::sha256_hex(bytes); }

}  // namespace oske::backup
