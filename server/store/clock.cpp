/*
 * Turns one replaceable clock into local-time text; timestamps and the default period both start
 * from current_time, so a clock set here shifts them together.
 */
#include "server/store/clock.h"

#include <ctime>
#include <mutex>

#include "platform/local_time.h"

namespace oske::store {

namespace {

std::mutex clock_mutex;
ClockFn& clock_fn() {
  static ClockFn fn;
  return fn;
}

std::tm local_tm() {
  std::time_t t = std::chrono::system_clock::to_time_t(current_time());
  return platform::local_time(t);
}

std::string format(const std::tm& tm, const char* pattern) {
  // The longer pattern yields 19 characters for a four-digit year; a result that did not fit would
  // come back empty.
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

}  // namespace

void set_clock(ClockFn clock) {
  std::lock_guard<std::mutex> lock(clock_mutex);
  clock_fn() = std::move(clock);
}

void reset_clock() { set_clock(nullptr); }

std::chrono::system_clock::time_point current_time() {
  std::lock_guard<std::mutex> lock(clock_mutex);
  // The clock runs under the non-recursive mutex, so it must not call current_time or set_clock
  // itself.
  return clock_fn() ? clock_fn()() : std::chrono::system_clock::now();
}

std::string now() { return format(local_tm(), "%Y-%m-%dT%H:%M:%S"); }

std::pair<std::string, std::string> default_accounting_period() {
  std::tm tm = local_tm();
  // tm_year counts from 1900 and tm_mon from 0: 124 and 1 give February 2024, whose last day is
  // 29.
  std::chrono::year_month_day_last last{std::chrono::year{tm.tm_year + 1900} /
                                        std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)} / std::chrono::last};
  std::tm first_day = tm;
  first_day.tm_mday = 1;
  std::tm last_day = tm;
  last_day.tm_mday = static_cast<int>(static_cast<unsigned>(last.day()));
  return {format(first_day, "%Y-%m-%d"), format(last_day, "%Y-%m-%d")};
}

}  // namespace oske::store
