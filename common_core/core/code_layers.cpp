/*
 * Converts between the layers of a code: bytes and unpadded base64url text, plain and
 * zlib-compressed data, and JSON text and values. The public functions do not call one another, so
 * the caller chooses the order; parse_json() in particular does not run check_utf8(). Failures
 * these functions detect are thrown as LayerError with a readable reason. Reading is bounded in
 * two places: zlib_decompress() by output size and parse_json() by nesting depth.
 */
#include "common_core/core/code_layers.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common_core/core/text.h"

namespace oske::core {
namespace {

// The place of a character is its 6-bit value; sextet() is the inverse and must change together
// with it.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns -1 for anything outside the alphabet, which includes '=', '+', '/' and white space.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string hex_byte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

// The position is a byte offset, not a character count, and must lie inside the bytes because the
// byte there is quoted.
[[noreturn]] void utf8_error(std::string_view bytes, size_t pos, const char* reason) {
  throw LayerError("'utf-8' codec can't decode byte " + hex_byte(static_cast<unsigned char>(bytes[pos])) +
                   " in position " + std::to_string(pos) + ": " + reason);
}

// zlib may leave its message null, so the text is appended only when there is one.
[[noreturn]] void zlib_error(int code, const char* msg) {
  std::string text = "Error " + std::to_string(code) + " while decompressing data";
  if (msg != nullptr) text += std::string(": ") + msg;
  throw LayerError(text);
}

// Builds the value straight from the parser's events. The library's own builder looks every key up linearly in
// the ordered object, which makes an object with many keys quadratic; this one keeps a hash of each open object's
// keys. It also bounds the nesting, so neither building nor later recursive walks can run out of stack.
class JsonBuilder {
 public:
  // The depth counts containers open at the same time: with a limit of 2, [[1]] passes and [[[1]]]
  // is refused.
  explicit JsonBuilder(int max_depth) : max_depth_(max_depth) {}

  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The parser calls these handlers in document order and stops at the first one that returns
  // false.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t& /*text*/) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& /*v*/) { return fail("binary values are not JSON"); }
  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  // The key waits in the frame of its object until put() stores the value. While a nested
  // container is open it stays in the parent's frame, untouched by the inner keys.
  bool key(string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says where and what.
    std::string what = ex.what();
    const size_t tag_end = what.find("] ");
    if (what.rfind("[json.exception.", 0) == 0 && tag_end != std::string::npos) what.erase(0, tag_end + 2);
    // The library quotes the last token read, which for a cut-off string is all of it (megabytes of Base64).
    constexpr std::string_view LAST_READ = "last read: '";
    constexpr std::size_t KEEP = 40;
    // Messages with little text after the marker stay whole; the extra 1 leaves room for the
    // closing quote.
    if (std::size_t at = what.find(LAST_READ);
        at != std::string::npos && what.size() > at + LAST_READ.size() + KEEP + 1) {
      // Keeps 40 bytes, then steps back over UTF-8 continuation bytes so that the cut never splits
      // a character.
      std::size_t cut = at + LAST_READ.size() + KEEP;
      while (cut > at && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
      what = what.substr(0, cut) + "…'";
    }
    return fail(what);
  }

  const std::string& error() const { return error_; }
  // Moves the value out, so it is meant for one call, after a successful parse.
  Json take() { return std::move(root_); }

 private:
  // One open container. The index repeats the keys of the object, mapping each to its place, and
  // has to grow with every key added.
  struct Frame {
    Json value;
    std::unordered_map<std::string, size_t> index;  // key → place, objects only
    std::string key;
  };

  // The first message is kept; a later failure cannot hide the cause.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool open(Json container) {
    if (stack_.capacity() == 0) stack_.reserve(8);  // a worksheet nests four deep; spare the early regrowths
    if (stack_.size() >= static_cast<size_t>(max_depth_)) {
      return fail("JSON nesting deeper than " + std::to_string(max_depth_) + " levels");
    }
    stack_.push_back(Frame{std::move(container), {}, {}});
    return true;
  }

  // A container joins its parent only when complete. It is popped first, so that put() sees the
  // parent on top, or an empty stack for the outermost value.
  bool close() {
    Json value = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(value));
  }

  bool put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.value.is_array()) {
      frame.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return true;
    }
    auto& object = frame.value.get_ref<Json::object_t&>();
    // The size before insertion is the place the new entry will take. A repeated key keeps its
    // first place but takes the last value: {"a":1,"b":2,"a":3} gives {"a":3,"b":2}. Appending
    // straight to the vector avoids the linear key search.
    const auto [at, inserted] = frame.index.try_emplace(frame.key, object.size());
    if (inserted) {
      object.emplace_back(std::move(frame.key), std::move(value));
    } else {
      (object.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(value);
    }
    return true;
  }

  int max_depth_;
  std::vector<Frame> stack_;
  Json root_;
  std::string error_;
};

}  // namespace

// No padding is written: a rest of one byte gives two characters and a rest of two gives three.
// "M" is 0x4D, shifted to 0x4D0000; its top sextets are 19 and 16, so the result is "TQ".
std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the other
    // bits.
    const uint32_t n = (uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                       (uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                       uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) n |= uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    if (rest == 2) out += ALPHABET[(n >> 6) & 63];
  }
  return out;
}

std::string base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One leftover character holds 6 bits, too few for a byte, so no encoder output has this length.
  if (text.size() % 4 == 1) {
    throw LayerError("Invalid base64-encoded string: number of data characters (" + std::to_string(text.size()) +
                     ") cannot be 1 more than a multiple of 4");
  }
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const int v = sextet(static_cast<unsigned char>(text[i]));
    if (v < 0) {
      throw LayerError("Invalid base64url character " + hex_byte(static_cast<unsigned char>(text[i])) +
                       " in position " + std::to_string(i));
    }
    // The accumulator is never cleared; old bits move up and fall off. At most 12 bits are
    // pending, and the mask picks the byte wanted. Pending bits at the end are dropped, so "TR"
    // gives "M" just as "TQ" does.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string zlib_compress(std::string_view bytes, int level) {
  // The size goes in as the worst-case capacity and comes back as the length written, hence the
  // resize afterwards.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                           static_cast<uLong>(bytes.size()), level);
  if (rc != Z_OK) throw LayerError("Error " + std::to_string(rc) + " while compressing data");
  out.resize(size);
  return out;
}

// Inflates in 64 KiB steps until the stream reports its end; input after that end is ignored.
// Empty input fails as a truncated stream.
std::string zlib_decompress(std::string_view bytes, size_t max_size) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) zlib_error(Z_MEM_ERROR, "out of memory");
  // Releases the inflate state on every way out, including the throws inside the loop.
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  std::string out;
  std::array<unsigned char, 65536> buffer;
  const auto* next = reinterpret_cast<const Bytef*>(bytes.data());
  size_t left = bytes.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && left > 0) {
      // zlib counts input in uInt, which can be narrower than size_t, so very long input is fed in
      // pieces.
      const size_t chunk = std::min<size_t>(left, std::numeric_limits<uInt>::max());
      zs.next_in = const_cast<Bytef*>(next);
      zs.avail_in = static_cast<uInt>(chunk);
      next += chunk;
      left -= chunk;
    }
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      zlib_error(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc, rc == Z_NEED_DICT ? "preset dictionary needed" : zs.msg);
    }
    const size_t produced = buffer.size() - zs.avail_out;
    // The output never exceeds the limit, so the subtraction cannot wrap. The check comes before
    // the append; exactly max_size bytes are still accepted.
    if (produced > max_size - out.size()) {
      throw LayerError("decompressed data exceed " + std::to_string(max_size) + " bytes");
    }
    out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    // The output buffer was empty and any remaining input had been supplied, so a step without
    // progress means that the stream ends too early.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && left == 0 && produced == 0)) {
      zlib_error(Z_BUF_ERROR, "incomplete or truncated stream");
    }
  }
  return out;
}

void check_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Utf8Sequence seq = utf8_sequence(s.substr(i));
    // A length of 0 marks a fault; any other length moves on, so the loop always advances.
    if (seq.length == 0) utf8_error(s, i, seq.fault);
    i += seq.length;
  }
}

Json parse_json(std::string_view text, int max_depth) {
  // Checked here because the JSON library would skip the mark silently.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw LayerError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  }
  JsonBuilder builder(max_depth);
  // Handlers return false only through fail(), so a message is set whenever the parse is refused.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) throw LayerError(builder.error());
  return builder.take();
}

}  // namespace oske::core
