#pragma once

// How a console program is asked to stop: Ctrl+C or SIGTERM on Linux; Ctrl+C, Ctrl+Break, closing the console
// window, logging off or shutting down on Windows (SetConsoleCtrlHandler).
namespace oske::platform {

// Calls `on_stop` whenever the console asks the program to stop. On Linux it runs in a signal handler and must be
// async-signal-safe; on Windows it runs on a thread of the system's. Once per process, once there is something
// to stop: until then a stop request ends the program as usual.
void on_console_stop(void (*on_stop)());

// Writing to a connection or pipe the peer closed fails as a call rather than ending the process (SIGPIPE
// ignored; Windows has no such signal).
void ignore_broken_pipes();

}  // namespace oske::platform
