#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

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
};

namespace {

constexpr std::size_t REQUEST_THREAD_STACK = 1 << 20;

struct Job {
  std::shared_ptr<HttpServer::Shared> shared;
  int fd;
};

void* run_job(void* arg) {
  std::unique_ptr<Job> job(static_cast<Job*>(arg));
  serve_connection(job->fd, job->shared->handler, job->shared->limits);
  ::close(job->fd);
  auto shared = std::move(job->shared);
  job.reset();
  std::lock_guard guard(shared->lock);
  if (--shared->active == 0) shared->idle.notify_all();
  return nullptr;
}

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
  for (;;) {
    pollfd waits[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int ready = ::poll(waits, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) break;
    if ((waits[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto* job = new Job{shared_, fd};
    {
      std::lock_guard guard(shared_->lock);
      ++shared_->active;
    }
    pthread_t thread;
    if (pthread_create(&thread, &attributes, run_job, job) != 0) {
      // Out of threads: the connection is dropped, as an overloaded listener would.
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
