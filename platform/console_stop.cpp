#include "platform/console_stop.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace oske::platform {
namespace {

std::atomic<void (*)()> stop_callback{nullptr};

#ifdef _WIN32
BOOL WINAPI on_console_event(DWORD) {
  if (auto* callback = stop_callback.load()) callback();
  // Handled: the process ends on its own once the server has stopped. For a closing window or a shutdown the
  // system ends it anyway when the handler returns, after the server was told to stop.
  return TRUE;
}
#else
extern "C" void on_stop_signal(int) {
  if (auto* callback = stop_callback.load()) callback();
}
#endif

}  // namespace

void on_console_stop(void (*on_stop)()) {
  stop_callback.store(on_stop);
#ifdef _WIN32
  SetConsoleCtrlHandler(on_console_event, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

void ignore_broken_pipes() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace oske::platform
