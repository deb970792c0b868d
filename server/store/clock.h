#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace oske::store {

// The system's one source of "now". Tests pin it with set_clock; reset_clock returns to the system clock.
// Setting is meant for start-up and tests, not for concurrent use with readers.
using ClockFn = std::function<std::chrono::system_clock::time_point()>;
void set_clock(ClockFn clock);
void reset_clock();
std::chrono::system_clock::time_point current_time();

// Local time as YYYY-MM-DDTHH:MM:SS (whole seconds, no zone): every stored timestamp.
std::string now();

// First and last day of the current local month as YYYY-MM-DD texts.
std::pair<std::string, std::string> default_accounting_period();

}  // namespace oske::store
