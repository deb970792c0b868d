#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

// TCP on the loopback interface, the one network this program uses. POSIX sockets on Linux, Winsock on Windows,
// where a socket is a SOCKET handle rather than a small int, is closed with closesocket, reports errors through
// WSAGetLastError and is waited on with WSAPoll; the pollfd structure and the POLLIN/POLLOUT flags are the same
// on both. Winsock is started once, by the first call that needs it.
namespace oske::platform {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket NO_SOCKET = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;
#endif

// The error of the socket call that failed last on this thread (errno, or WSAGetLastError on Windows).
int last_socket_error();
// Whether that error only says "try again" (interrupted, or no data yet on a non-blocking socket).
bool retry_later(int error);
// Whether accept() failed for a want of descriptors or memory, which passes with time: retrying at once only spins.
bool accept_short_of_resources(int error);

// A listening socket on 127.0.0.1:port (0: a port the system picks), not inherited by child processes. On
// Windows the address is taken exclusively (SO_EXCLUSIVEADDRUSE): there SO_REUSEADDR would let a second server
// bind the same port. Throws std::system_error naming "bind 127.0.0.1:<port>" when it cannot bind or listen.
Socket listen_on_loopback(std::uint16_t port);
// The port the socket is bound to.
std::uint16_t bound_port(Socket socket);
// A connection from the listener, not inherited by child processes; NO_SOCKET on failure (see last_socket_error).
Socket accept_connection(Socket listener);
// A connection to 127.0.0.1:port, or NO_SOCKET (for tests and the single-instance check).
Socket connect_to_loopback(std::uint16_t port);

void close_socket(Socket socket);
// Ends the sending direction (the peer reads the end of the stream) and keeps reading possible.
void shutdown_send(Socket socket);
// Ends both directions; a thread blocked reading the socket wakes up.
void shutdown_both(Socket socket);

// send() and recv() for up to `size` bytes: the count, or -1 with last_socket_error(). Sending never raises
// SIGPIPE on a connection the peer closed; `no_wait` makes the call fail rather than block when the send buffer
// is full (the socket itself stays blocking).
std::ptrdiff_t send_some(Socket socket, const char* data, std::size_t size, bool no_wait = false);
std::ptrdiff_t recv_some(Socket socket, char* data, std::size_t size);

// poll() (WSAPoll on Windows): `timeout_ms` < 0 waits without end. Returns the number of ready entries, 0 on
// timeout, -1 with last_socket_error().
int poll_sockets(pollfd* entries, std::size_t count, int timeout_ms);

// A socket that becomes readable once signal() was called, so that a thread waiting in poll_sockets() on it and
// on other sockets can be woken: an eventfd on Linux; on Windows, which has none and whose WSAPoll takes only
// sockets, a UDP socket connected to itself on the loopback interface. signal() is safe from a signal handler and
// from any thread, and stays in force: the socket remains readable.
class Wakeup {
 public:
  Wakeup();  // throws std::system_error
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  Socket socket() const { return socket_; }
  void signal() const noexcept;

 private:
  Socket socket_ = NO_SOCKET;
};

}  // namespace oske::platform
