/*
 * Wraps loopback TCP, polling and a wake-up socket so that callers see one interface over POSIX
 * sockets and Winsock. Creating a socket goes through one helper, which starts Winsock first.
 * Failures come back as NO_SOCKET or -1 with the code left in the system's per-thread error, or as
 * std::system_error where a socket or listener cannot be set up. That error must be read before
 * another call replaces it.
 */
#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <ws2tcpip.h>

#include <mutex>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace oske::platform {
namespace {

constexpr const char* LOOPBACK = "127.0.0.1";

#ifdef _WIN32
// WSAStartup once per process; never undone, as sockets live until the process ends.
void start_winsock() {
  static std::once_flag once;
  // If the startup throws, call_once does not count it as done, and the next caller tries again.
  std::call_once(once, [] {
    WSADATA data;
    if (const int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) {
      throw std::system_error(error, std::system_category(), "WSAStartup");
    }
  });
}

// Sockets are inheritable handles by default; a program this one starts must not keep the port open.
void not_inherited(Socket socket) { SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0); }

using AddressLength = int;
#else
void start_winsock() {}
using AddressLength = socklen_t;
#endif

// The port is stored in network byte order, hence htons here and ntohs in bound_port. Port 0 asks
// bind for a free one.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, LOOPBACK, &address.sin_addr);
  return address;
}

Socket new_socket(int type) {
  start_winsock();
#ifdef _WIN32
  Socket s = WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
#else
  // Setting close-on-exec in the same call leaves no moment in which another thread could start a
  // program that inherits the socket.
  Socket s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
#endif
  if (s == NO_SOCKET) throw std::system_error(last_socket_error(), std::system_category(), "socket");
  return s;
}

}  // namespace

int last_socket_error() {
#ifdef _WIN32
  return WSAGetLastError();
#else
  return errno;
#endif
}

bool retry_later(int error) {
#ifdef _WIN32
  return error == WSAEINTR || error == WSAEWOULDBLOCK;
#else
  // POSIX lets EAGAIN and EWOULDBLOCK be different values, so both are compared.
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
#endif
}

bool accept_short_of_resources(int error) {
#ifdef _WIN32
  return error == WSAEMFILE || error == WSAENOBUFS;
#else
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
#endif
}

Socket listen_on_loopback(std::uint16_t port) {
  Socket s = new_socket(SOCK_STREAM);
  int on = 1;
#ifdef _WIN32
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
  // On Linux this lets a restarted server bind while old connections linger in TIME_WAIT. A port
  // with an active listener is still refused.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  sockaddr_in address = loopback_address(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, SOMAXCONN) != 0) {
    // Saved first, because closing the socket may overwrite the error.
    const int error = last_socket_error();
    close_socket(s);
#ifdef _WIN32
    const std::error_category& category = std::system_category();
#else
    // errno values belong to the generic category, Winsock codes to the system one; the right
    // category gives the right message text.
    const std::error_category& category = std::generic_category();
#endif
    throw std::system_error(error, category, std::string("bind ") + LOOPBACK + ":" + std::to_string(port));
  }
  return s;
}

std::uint16_t bound_port(Socket socket) {
  sockaddr_in address{};
  AddressLength length = sizeof address;
  // After a bind to port 0 this is how the chosen port is learned. A result of 0 means that the
  // query failed.
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

Socket accept_connection(Socket listener) {
#ifdef _WIN32
  Socket s = ::accept(listener, nullptr, nullptr);
  if (s != NO_SOCKET) not_inherited(s);
  return s;
#else
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

Socket connect_to_loopback(std::uint16_t port) {
  Socket s = new_socket(SOCK_STREAM);
  sockaddr_in address = loopback_address(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A refused connection is an ordinary answer and gives NO_SOCKET, whereas failing to create
    // the socket at all throws from new_socket.
    close_socket(s);
    return NO_SOCKET;
  }
  return s;
}

void close_socket(Socket socket) {
#ifdef _WIN32
  ::closesocket(socket);
#else
  ::close(socket);
#endif
}

void shutdown_send(Socket socket) {
#ifdef _WIN32
  ::shutdown(socket, SD_SEND);
#else
  ::shutdown(socket, SHUT_WR);
#endif
}

void shutdown_both(Socket socket) {
#ifdef _WIN32
  ::shutdown(socket, SD_BOTH);
#else
  ::shutdown(socket, SHUT_RDWR);
#endif
}

std::ptrdiff_t send_some(Socket socket, const char* data, std::size_t size, bool no_wait) {
#ifdef _WIN32
  // Winsock raises no signal, and has no per-call MSG_DONTWAIT: the socket is made non-blocking for the call.
  const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  // FIONBIO is an unsigned constant, ioctlsocket takes a signed command.
  const long set_nonblocking = static_cast<long>(FIONBIO);
  u_long mode = 1;
  if (no_wait) ioctlsocket(socket, set_nonblocking, &mode);
  const int n = ::send(socket, data, chunk, 0);
  if (no_wait) {
    // ioctlsocket may replace the error of send, so it is kept and put back for
    // last_socket_error().
    const int error = WSAGetLastError();
    mode = 0;
    ioctlsocket(socket, set_nonblocking, &mode);
    WSASetLastError(error);
  }
  return n == SOCKET_ERROR ? -1 : n;
#else
  // Can accept fewer bytes than asked, so callers must go by the count.
  return ::send(socket, data, size, MSG_NOSIGNAL | (no_wait ? MSG_DONTWAIT : 0));
#endif
}

std::ptrdiff_t recv_some(Socket socket, char* data, std::size_t size) {
#ifdef _WIN32
  // Winsock takes an int length. The cap of 2^30 keeps larger sizes from overflowing it, and the
  // caller sees a shorter read.
  const int n = ::recv(socket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  return n == SOCKET_ERROR ? -1 : n;
#else
  return ::recv(socket, data, size, 0);
#endif
}

int poll_sockets(pollfd* entries, std::size_t count, int timeout_ms) {
#ifdef _WIN32
  const int n = WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
  return n == SOCKET_ERROR ? -1 : n;
#else
  return ::poll(entries, static_cast<nfds_t>(count), timeout_ms);
#endif
}

Wakeup::Wakeup() {
#ifdef _WIN32
  socket_ = new_socket(SOCK_DGRAM);
  // Binds to a port the system picks, reads that port back into `address`, then connects the
  // socket to it, so that what it sends arrives at itself.
  sockaddr_in address = loopback_address(0);
  AddressLength length = sizeof address;
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The destructor does not run for an object whose constructor throws, so the socket is closed
    // here.
    const int error = last_socket_error();
    close_socket(socket_);
    throw std::system_error(error, std::system_category(), "wake-up socket");
  }
#else
  // The counter starts at 0, which is not readable. Non-blocking, so that signal() cannot hang
  // once the counter is full.
  socket_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (socket_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
#endif
}

Wakeup::~Wakeup() { close_socket(socket_); }

void Wakeup::signal() const noexcept {
#ifdef _WIN32
  // A datagram that nobody reads: the socket stays readable from now on.
  const char one = 1;
  ::send(socket_, &one, 1, 0);
#else
  // An eventfd takes exactly eight bytes and adds them to its counter. Nothing here reads it back
  // to 0, so it stays readable.
  std::uint64_t one = 1;
  // The result may be ignored: a write refused because the counter is full finds the socket
  // readable already.
  [[maybe_unused]] ssize_t n = ::write(socket_, &one, sizeof one);
#endif
}

}  // namespace oske::platform
