#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "common_core/core/json_text.h"
#include "server/http/http_messages.h"

namespace oske::http {

// State the request threads share with the server; each thread holds it until it ends.
struct HttpServer::Shared {
  Shared(std::shared_ptr<const RouteTable> routes, HandlerOptions options, IoLimits io)
      : handler(std::move(routes), std::move(options)), limits(io) {}
  Handler handler;
  IoLimits limits;
  std::mutex lock;
  std::condition_variable idle;
  int active = 0;
  // The open connections by age, oldest first. `waiting` until the request head has arrived: those are the ones
  // that may be shut to make room. An entry goes (under the lock) before its socket is closed, so a shutdown
  // under the lock never reaches a descriptor that was closed and handed out again.
  struct Open {
    int fd;
    bool waiting;
  };
  std::map<std::uint64_t, Open> open;
  std::uint64_t next_id = 0;
};

namespace {

constexpr std::size_t REQUEST_THREAD_STACK = 1 << 20;

// Descriptors kept free for what the requests open themselves: the database and its journal, PDFs, backups.
constexpr rlim_t RESERVED_DESCRIPTORS = 64;
constexpr std::size_t MAX_CONNECTIONS = 2048;
// Beyond the bound by this many the server answers 503 at once instead of shutting a waiting connection: the
// shut ones take a moment to end, and the bound must hold meanwhile.
constexpr std::size_t OVERSHOOT = 32;

// Sent whole with one send from the accepting thread. Made on first use and never freed, so no exit-time
// destructor can race a thread that still sends it.
const std::string& busy_reply() {
  static const std::string* const reply = new std::string([] {
    std::string body = "{\"error\":";
    append_json_string(body, SERVER_BUSY);
    body += '}';
    return "HTTP/1.0 503 Service Unavailable\r\nServer: OSKE-TROMBEL/0.8\r\nContent-Type: application/json; "
           "charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n\r\n" + body;
  }());
  return *reply;
}

struct Job {
  std::shared_ptr<HttpServer::Shared> shared;
  int fd;
  std::uint64_t id;
};

void forget(HttpServer::Shared& shared, std::uint64_t id) {
  std::lock_guard guard(shared.lock);
  shared.open.erase(id);
}

void* run_job(void* arg) {
  std::unique_ptr<Job> job(static_cast<Job*>(arg));
  HttpServer::Shared& shared_ref = *job->shared;
  const std::uint64_t id = job->id;
  serve_connection(job->fd, shared_ref.handler, shared_ref.limits, [&] {
    std::lock_guard guard(shared_ref.lock);
    if (auto it = shared_ref.open.find(id); it != shared_ref.open.end()) it->second.waiting = false;
  });
  forget(shared_ref, id);
  ::close(job->fd);
  auto shared = std::move(job->shared);
  job.reset();
  std::lock_guard guard(shared->lock);
  if (--shared->active == 0) shared->idle.notify_all();
  return nullptr;
}

// A desktop session often starts with a soft limit of 1,024 descriptors while the hard limit allows far more;
// each connection holds one, so the soft limit is raised as far as allowed. Returns the limit in force.
rlim_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

// accept() failures that pass with time (out of descriptors or memory): retrying at once only spins.
bool transient(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

HttpServer::HttpServer(RouteTable routes, ServerOptions options)
    : routes_(std::make_shared<const RouteTable>(std::move(routes))), options_(options) {}

HttpServer::~HttpServer() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HttpServer::start() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw_errno("socket");
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options_.port);
  ::inet_pton(AF_INET, HOST, &address.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(),
                            std::string("bind ") + HOST + ":" + std::to_string(options_.port));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    ::close(fd);
    throw_errno("eventfd");
  }
  listen_fd_ = fd;
  const rlim_t descriptors = raise_descriptor_limit();
  max_connections_ =
      options_.max_connections != 0
          ? options_.max_connections
          : static_cast<std::size_t>(std::clamp<rlim_t>(
                descriptors > RESERVED_DESCRIPTORS * 2 ? descriptors - RESERVED_DESCRIPTORS : descriptors / 2, 8,
                MAX_CONNECTIONS));
  HandlerOptions handler_options{port_, options_.access_log ? stdout_log_sink() : LogSink()};
  shared_ = std::make_shared<Shared>(routes_, std::move(handler_options), options_.limits);
}

void HttpServer::stop() {
  if (wake_fd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void HttpServer::serve() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, REQUEST_THREAD_STACK);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  int backoff_ms = 0;
  for (;;) {
    pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // After a failed accept only the stop signal is watched for a while, so the pending connection that keeps the
    // listener readable does not turn the loop into a spin.
    int ready = backoff_ms > 0 ? ::poll(&waits[1], 1, backoff_ms) : ::poll(waits, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;
    if (backoff_ms > 0 && ready == 0) {
      backoff_ms = 0;  // waited: try the listener again
      continue;
    }
    if ((waits[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (transient(errno)) backoff_ms = 10;
      continue;
    }
    std::uint64_t id = 0;
    bool admitted = true;
    {
      std::lock_guard guard(shared_->lock);
      if (shared_->open.size() >= max_connections_) {
        // Room is made by shutting the oldest connection still waiting for its request: an idle client loses
        // its connection rather than every new one being turned away.
        auto oldest = std::find_if(shared_->open.begin(), shared_->open.end(),
                                   [](const auto& entry) { return entry.second.waiting; });
        if (oldest != shared_->open.end()) {
          ::shutdown(oldest->second.fd, SHUT_RDWR);
          oldest->second.waiting = false;
        }
        admitted = oldest != shared_->open.end() && shared_->open.size() < max_connections_ + OVERSHOOT;
      }
      if (admitted) {
        id = shared_->next_id++;
        shared_->open.emplace(id, Shared::Open{fd, true});
        ++shared_->active;
      }
    }
    if (!admitted) {
      // Every connection is busy with a request: a short answer, sent without waiting, and the socket closed.
      [[maybe_unused]] ssize_t n = ::send(fd, busy_reply().data(), busy_reply().size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    auto* job = new Job{shared_, fd, id};
    pthread_t thread;
    if (pthread_create(&thread, &attributes, run_job, job) != 0) {
      // Out of threads: the connection is dropped, as an overloaded listener would.
      forget(*shared_, id);
      ::close(fd);
      delete job;
      std::lock_guard guard(shared_->lock);
      if (--shared_->active == 0) shared_->idle.notify_all();
    }
  }
  pthread_attr_destroy(&attributes);
  ::close(listen_fd_);
  listen_fd_ = -1;
}

bool HttpServer::wait_idle(std::chrono::milliseconds timeout) {
  if (!shared_) return true;
  std::unique_lock guard(shared_->lock);
  return shared_->idle.wait_for(guard, timeout, [&] { return shared_->active == 0; });
}

}  // namespace oske::http
