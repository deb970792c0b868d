// The only translation unit that sees Boost.Beast: request parsing over a socket (or a byte string) and the
// reply's wire form. Everything else works on the plain Request and Response structs.
#include "server/http/connection.h"
#include "server/http/request_reader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <semaphore>
#include <vector>

#include "server/http/handler.h"

namespace oske::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

// A SyncReadStream over a connected socket that gives up after `idle` without data or once `total` has passed.
// Asio's own blocking reads would wait forever (they retry after SO_RCVTIMEO), hence poll() here.
class SocketReadStream {
 public:
  SocketReadStream(int fd, const IoLimits& limits)
      : fd_(fd), idle_(limits.idle), deadline_(Clock::now() + limits.total) {}

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      if (b.size() != 0) return read_into(b.data(), b.size(), ec);
    }
    return 0;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  std::size_t read_into(void* data, std::size_t size, beast::error_code& ec) {
    for (;;) {
      auto now = Clock::now();
      if (now >= deadline_) {
        ec = net::error::timed_out;
        return 0;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now) + std::chrono::milliseconds(1);
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::min(idle_, left).count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
      if (ready == 0) {
        ec = net::error::timed_out;
        return 0;
      }
      ssize_t n = ::recv(fd_, data, size, 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      ec = beast::error_code(errno, beast::system_category());
      return 0;
    }
  }

  int fd_;
  std::chrono::milliseconds idle_;
  Clock::time_point deadline_;
};

// A SyncReadStream over bytes already in memory; the end of the bytes is the peer closing.
class MemoryReadStream {
 public:
  explicit MemoryReadStream(std::string_view bytes) : rest_(bytes) {}

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    ec = {};
    if (rest_.empty()) {
      ec = net::error::eof;
      return 0;
    }
    std::size_t n = net::buffer_copy(buffers, net::buffer(rest_.data(), rest_.size()));
    rest_.remove_prefix(n);
    return n;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  std::string_view rest_;
};

// Passes reads through and keeps a copy of the bytes up to the end of the head. Beast stops at a Content-Length
// it cannot read as a 64-bit number without keeping the field, yet a whole number that long is still a length
// above the limit, which only the raw field shows.
template <class Stream>
class HeadRecorder {
 public:
  explicit HeadRecorder(Stream& stream) : stream_(stream) {}

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    std::size_t n = stream_.read_some(buffers, ec);
    keep(buffers, n);
    return n;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    std::size_t n = stream_.read_some(buffers);
    keep(buffers, n);
    return n;
  }

  void stop() {
    recording_ = false;
    bytes_.clear();
    bytes_.shrink_to_fit();
  }
  std::string_view bytes() const { return bytes_; }

 private:
  template <class MutableBufferSequence>
  void keep(const MutableBufferSequence& buffers, std::size_t n) {
    if (!recording_ || bytes_.size() >= MAX_HEAD_BYTES) return;
    std::size_t take = std::min<std::size_t>(n, MAX_HEAD_BYTES - bytes_.size());
    std::size_t old = bytes_.size();
    bytes_.resize(old + take);
    net::buffer_copy(net::buffer(bytes_.data() + old, take), buffers, take);
  }

  Stream& stream_;
  bool recording_ = true;
  std::string bytes_;
};

// Whether the first Content-Length field of the raw head is a whole number above the body limit (HTTP takes
// the first field of a name, as the rest of the server does).
bool first_length_beyond_limit(std::string_view head) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::size_t line_start = head.find('\n');
  while (line_start != std::string_view::npos && line_start + 1 < head.size()) {
    std::size_t from = line_start + 1;
    std::size_t end = head.find('\n', from);
    std::string_view line = head.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;  // end of the head
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    constexpr std::string_view wanted = "content-length";
    if (colon != std::string_view::npos && name.size() == wanted.size() &&
        std::equal(name.begin(), name.end(), wanted.begin(), [&](char a, char b) { return lower(a) == b; })) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
      value.remove_prefix(std::min(value.find_first_not_of('0'), value.size()));
      std::uint64_t length = 0;
      auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), length);
      return error == std::errc::result_out_of_range || (error == std::errc() && length > MAX_BODY_BYTES);
    }
    line_start = end;
  }
  return false;
}

// Reads one request in two steps, so that the head can be judged (and refused) before the body is read.
template <class Stream>
class RequestReader {
 public:
  explicit RequestReader(Stream& stream) : stream_(stream) {
    parser_.header_limit(MAX_HEAD_BYTES);
    // Must be set before the head is read: the limit is checked against Content-Length while parsing the head.
    parser_.body_limit(MAX_BODY_BYTES);
  }

  ReadStatus read_head(Request& out) {
    beast::error_code ec;
    bhttp::read_header(stream_, buffer_, parser_, ec);
    copy_head(out);
    if (ec == bhttp::error::bad_content_length && first_length_beyond_limit(stream_.bytes())) {
      ec = bhttp::error::body_limit;
    }
    stream_.stop();
    if (!ec) {
      has_length_ = parser_.content_length().has_value();
      return ReadStatus::kOk;
    }
    // On these two the head is complete; content_length() must not be asked (it asserts on this path).
    if (ec == bhttp::error::body_limit) {
      out.body_state = BodyState::kTooLarge;
      return ReadStatus::kOk;
    }
    if (ec == bhttp::error::bad_content_length) {
      out.body_state = BodyState::kBadLength;
      return ReadStatus::kOk;
    }
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == net::error::timed_out ||
        ec.category() == beast::system_category() || ec == net::error::eof) {
      return ReadStatus::kClosed;
    }
    return ReadStatus::kMalformed;
  }

  // Reads the body that Content-Length announced; without Content-Length there is no body to read.
  void read_body(Request& out) {
    if (out.body_state != BodyState::kComplete || !has_length_) return;
    if (!parser_.is_done()) {
      beast::error_code ec;
      bhttp::read(stream_, buffer_, parser_, ec);
      if (ec) {
        out.body_state = BodyState::kIncomplete;
        return;
      }
    }
    out.body = std::move(parser_.get().body());
  }

 private:
  void copy_head(Request& out) {
    const auto& m = parser_.get();
    out.method = std::string(m.method_string());
    out.target = std::string(m.target());
    unsigned v = m.version();
    out.version = "HTTP/" + std::to_string(v / 10) + "." + std::to_string(v % 10);
    for (const auto& field : m)
      out.headers.add({field.name_string().data(), field.name_string().size()},
                      {field.value().data(), field.value().size()});
    split_target(out.target, out.path, out.query);
  }

  HeadRecorder<Stream> stream_;
  beast::flat_buffer buffer_;
  bhttp::request_parser<bhttp::string_body> parser_;
  bool has_length_ = false;
};

// RFC 7231 date, always in English and GMT whatever the locale.
std::string http_date(std::time_t t) {
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday], tm.tm_mday,
                MONTHS[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool write_all(int fd, std::string_view bytes, const IoLimits& limits) {
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(limits.idle.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A file body in pieces, read where the last piece ended: the file is never held whole.
bool write_file(int fd, const FileBody& file, const IoLimits& limits) {
  std::vector<char> buffer(1 << 16);
  std::uint64_t offset = 0;
  while (offset < file.size()) {
    ssize_t n = ::pread(file.fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)), limits)) return false;
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// After a refusal that left the body unread, take in what the client still sends for a moment, so that closing
// with unread data does not reset the connection before the client has read the reply.
void drain(int fd) {
  ::shutdown(fd, SHUT_WR);
  char scratch[16384];
  std::size_t total = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(500);
  while (total < (1u << 20) && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return;
    ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n <= 0) return;
    total += static_cast<std::size_t>(n);
  }
}

}  // namespace

ReadResult read_request_bytes(std::string_view raw) {
  ReadResult result;
  try {
    MemoryReadStream stream(raw);
    RequestReader<MemoryReadStream> reader(stream);
    result.status = reader.read_head(result.request);
    if (result.status == ReadStatus::kOk) reader.read_body(result.request);
  } catch (const std::exception&) {
    result.status = ReadStatus::kMalformed;
  }
  return result;
}

std::string serialize_response(const Response& response, bool with_body) {
  std::string out;
  out.reserve(256 + (with_body ? response.body.size() : 0));
  out += "HTTP/1.0 ";
  out += std::to_string(response.status);
  out += ' ';
  auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(response.status)));
  out.append(reason.data(), reason.size());
  out += "\r\nServer: OSKE-TROMBEL/0.8\r\nDate: ";
  out += http_date(std::time(nullptr));
  out += "\r\n";
  for (const auto& [name, value] : response.headers.fields()) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  if (with_body) out += response.body;
  return out;
}

namespace {

// Large bodies are read and handled a few at a time: each costs a few times its size while it is parsed and
// used (a restore decodes and checks its database), and eight 25 MiB bodies at once must not take gigabytes.
constexpr std::uint64_t LARGE_BODY_BYTES = 1 << 20;
constexpr std::size_t SEPARATE_BODY_BYTES = 64 * 1024;
std::counting_semaphore<> large_bodies(2);

struct LargeBodySlot {
  explicit LargeBodySlot(const Request& request) {
    auto length = request.headers.get("Content-Length");
    std::uint64_t bytes = 0;
    if (length) std::from_chars(length->data(), length->data() + length->size(), bytes);
    held = bytes > LARGE_BODY_BYTES && bytes <= MAX_BODY_BYTES;
    if (held) large_bodies.acquire();
  }
  ~LargeBodySlot() {
    if (held) large_bodies.release();
  }
  LargeBodySlot(const LargeBodySlot&) = delete;
  LargeBodySlot& operator=(const LargeBodySlot&) = delete;
  bool held = false;
};

}  // namespace

void serve_connection(int fd, const Handler& handler, const IoLimits& limits, const std::function<void()>& head_read) {
  try {
    SocketReadStream stream(fd, limits);
    RequestReader<SocketReadStream> reader(stream);
    Request request;
    Response response;
    bool body_read = false;
    const ReadStatus head = reader.read_head(request);
    if (head != ReadStatus::kClosed && head_read) head_read();
    switch (head) {
      case ReadStatus::kClosed:
        return;
      case ReadStatus::kMalformed:
        response = handler.refuse_malformed(request);
        break;
      case ReadStatus::kOk:
        if (auto refusal = handler.screen(request)) {
          response = std::move(*refusal);
        } else {
          const LargeBodySlot slot(request);
          reader.read_body(request);
          body_read = request.body_state == BodyState::kComplete && request.headers.has("Content-Length");
          response = handler.handle(request);
        }
        break;
    }
    const bool with_body = request.method != "HEAD";
    // A large body is written after its head rather than copied behind it: the whole register's list is a hundred
    // megabytes, and a copy of it would double what the reply holds. A small one goes in the same write.
    const bool body_apart = with_body && response.body.size() > SEPARATE_BODY_BYTES;
    bool sent = write_all(fd, serialize_response(response, with_body && !body_apart), limits);
    if (sent && body_apart) sent = write_all(fd, response.body, limits);
    if (sent && with_body && response.file_body) sent = write_file(fd, *response.file_body, limits);
    bool body_may_be_pending =
        !body_read && (request.headers.has("Content-Length") || request.headers.has("Transfer-Encoding") ||
                       request.body_state != BodyState::kComplete);
    if (sent && body_may_be_pending) drain(fd);
  } catch (...) {
    // Only allocation failures can reach here; the connection is dropped without a reply.
  }
}

}  // namespace oske::http
