/*
 * Turns the counted totals of a period into one compact JSON string, appended member by member to
 * a single buffer. Small lambdas write member names, escaped text and optional text, while the
 * commas and brackets around them are placed by hand, so adding or moving a member means keeping
 * its separators right. The entry lists are sorted just before they are written, with people, team
 * and object names compared through the fold cache in the totals. Pay shares are spliced from the
 * text gathered while counting, so that text and its offsets must be as the count left them.
 */
#include "server/register/summary_writer.h"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "common_core/core/rounding.h"
#include "server/register/register_messages.h"
#include "server/register/summary.h"

namespace oske::registry::summary {
namespace {

// Ties go to the even cent: 0.125 becomes 0.12 and 0.375 becomes 0.38.
double money2(double value) { return core::round_half_even(value, 2); }

template <typename Entry, typename Less>
void sort_by(std::vector<Entry>& entries, Less less) {
  // Stability matters here, since entries that compare equal must stay in the order they were met.
  std::stable_sort(entries.begin(), entries.end(), less);
}

}  // namespace

std::string write_summary(Totals& totals, const std::optional<std::string>& from, const std::optional<std::string>& to,
                          const Json& control) {
  // Estimates the buffer before writing: 24 bytes per share cover its amount, closing brace and
  // comma, and 64 KiB covers the rest. 1000 shares with 200-byte prefixes reserve 224000 + 65536
  // bytes. A low estimate costs a reallocation, not correctness.
  std::size_t works_size = 0;
  for (const PayrollEntry& entry : totals.payroll.entries()) {
    for (const ShareRef& share : entry.works) works_size += share.prefix_size + 24;
  }
  std::string out;
  out.reserve(works_size + 64 * 1024);
  // Writes the name unescaped, so pass just names that need no escaping; stored text goes through
  // the helpers below.
  auto key = [&out](std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
  };
  auto text = [&out](std::string_view value) { append_json_string(out, value); };
  auto optional_text = [&out](const std::optional<std::string>& value) {
    if (value) {
      append_json_string(out, *value);
    } else {
      // An absent value becomes null, while an empty string is still written as a string.
      out += "null";
    }
  };

  out += '{';
  key("period");
  out += '{';
  key("from");
  optional_text(from);
  out += ',';
  key("to");
  optional_text(to);
  out += "},";
  key("control");
  out += json_dumps(control);
  out += ',';
  key("approved_work_count");
  append_integer(out, totals.approved_count);
  out += ',';
  key("financials");
  out += '{';
  for (std::size_t i = 0; i < FINANCIAL_COUNT; ++i) {
    if (i > 0) out += ',';
    key(FINANCIAL_KEYS[i]);
    append_double(out, money2(totals.financials[i]));
  }
  out += "},";
  key("expense_count");
  append_integer(out, totals.expense_count);
  out += ',';

  // The explicit reference return avoids copying the folded string at every comparison. Two
  // results can be held at once because an unordered_map keeps references to its elements valid
  // when it grows.
  auto folded = [&totals](const std::string& value) -> const std::string& { return totals.fold(value); };

  std::vector<ObjectEntry>& objects = totals.objects.entries();
  // Rounded before sorting, so totals that print alike also compare alike: 100.001 and 100.004
  // both become 100.0 and the name decides. The loop below therefore writes the total as it
  // stands.
  for (ObjectEntry& entry : objects) entry.total = money2(entry.total);
  sort_by(objects, [&](const ObjectEntry& a, const ObjectEntry& b) {
    if (a.total != b.total) return a.total > b.total;
    return folded(a.name) < folded(b.name);
  });
  key("objects");
  out += '[';
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const ObjectEntry& entry = objects[i];
    if (i > 0) out += ',';
    out += '{';
    key("object_id");
    if (entry.object_id) {
      append_integer(out, *entry.object_id);
    } else {
      out += "null";
    }
    out += ',';
    key("object_code");
    optional_text(entry.object_code);
    out += ',';
    key("name");
    text(entry.name);
    out += ',';
    key("work_count");
    append_integer(out, entry.work_count);
    out += ',';
    key("total");
    append_double(out, entry.total);
    out += '}';
  }
  out += "],";

  std::vector<PayrollEntry>& payroll = totals.payroll.entries();
  sort_by(payroll, [&](const PayrollEntry& a, const PayrollEntry& b) { return folded(a.name) < folded(b.name); });
  key("payroll_workers");
  out += '[';
  for (std::size_t i = 0; i < payroll.size(); ++i) {
    const PayrollEntry& entry = payroll[i];
    if (i > 0) out += ',';
    out += '{';
    key("name");
    text(entry.name);
    out += ',';
    key("gross_cents");
    append_integer(out, entry.gross_cents);
    out += ',';
    key("work_count");
    append_integer(out, entry.work_count);
    out += ',';
    key("works");
    out += '[';
    for (std::size_t w = 0; w < entry.works.size(); ++w) {
      const ShareRef& share = entry.works[w];
      if (w > 0) out += ',';
      // The shared text stops right where the gross value belongs, so the share's amount and a
      // closing brace complete the element: 12345 cents append 123.45 and the brace.
      out.append(totals.prefixes, share.prefix_at, share.prefix_size);
      append_double(out, static_cast<double>(share.cents) / 100.0);
      out += '}';
    }
    out += "],";
    key("gross");
    append_double(out, static_cast<double>(entry.gross_cents) / 100.0);
    out += '}';
  }
  out += "],";
  key("payroll_unallocated");
  append_double(out, static_cast<double>(totals.unallocated_cents) / 100.0);
  out += ',';

  std::vector<WorkerEntry>& workers = totals.workers.entries();
  // Individual work outranks team work: 5 individual and 0 team works come before 4 and 20.
  sort_by(workers, [&](const WorkerEntry& a, const WorkerEntry& b) {
    if (a.individual_count != b.individual_count) return a.individual_count > b.individual_count;
    if (a.team_count != b.team_count) return a.team_count > b.team_count;
    return folded(a.name) < folded(b.name);
  });
  key("workers");
  out += '[';
  for (std::size_t i = 0; i < workers.size(); ++i) {
    const WorkerEntry& entry = workers[i];
    // Written twice below, as individual_total and as total; team works raise work_count but add
    // no money here.
    const double total = money2(entry.individual_total);
    if (i > 0) out += ',';
    out += '{';
    key("name");
    text(entry.name);
    out += ',';
    key("individual_count");
    append_integer(out, entry.individual_count);
    out += ',';
    key("individual_total");
    append_double(out, total);
    out += ',';
    key("team_count");
    append_integer(out, entry.team_count);
    out += ',';
    key("work_count");
    append_integer(out, entry.individual_count + entry.team_count);
    out += ',';
    key("total");
    append_double(out, total);
    out += '}';
  }
  out += "],";

  std::vector<TeamEntry>& teams = totals.teams.entries();
  sort_by(teams, [&](const TeamEntry& a, const TeamEntry& b) {
    if (a.work_count != b.work_count) return a.work_count > b.work_count;
    return folded(a.name) < folded(b.name);
  });
  key("teams");
  out += '[';
  for (std::size_t i = 0; i < teams.size(); ++i) {
    const TeamEntry& entry = teams[i];
    if (i > 0) out += ',';
    out += '{';
    key("workers");
    out += '[';
    for (std::size_t w = 0; w < entry.workers.size(); ++w) {
      if (w > 0) out += ',';
      text(entry.workers[w]);
    }
    out += "],";
    key("name");
    text(entry.name);
    out += ',';
    key("work_count");
    append_integer(out, entry.work_count);
    out += ',';
    key("total");
    // Rounded on writing, because the amount takes no part in the order of teams.
    append_double(out, money2(entry.total));
    out += '}';
  }
  out += "],";

  std::vector<ServiceEntry>& services = totals.services.entries();
  // Codes are compared as they are, byte by byte and without case folding, unlike the names above.
  sort_by(services, [](const ServiceEntry& a, const ServiceEntry& b) {
    if (a.line_count != b.line_count) return a.line_count > b.line_count;
    return a.code < b.code;
  });
  key("services");
  out += '[';
  for (std::size_t i = 0; i < services.size(); ++i) {
    const ServiceEntry& entry = services[i];
    if (i > 0) out += ',';
    out += '{';
    key("code");
    text(entry.code);
    out += ',';
    key("name");
    text(entry.name);
    out += ',';
    key("line_count");
    append_integer(out, entry.line_count);
    out += ',';
    key("quantity");
    append_double(out, money2(entry.quantity));
    out += ',';
    key("amount");
    append_double(out, money2(entry.amount));
    out += '}';
  }
  out += "],";
  key("vat_rule");
  text(SUMMARY_VAT_RULE);
  out += '}';
  return out;
}

}  // namespace oske::registry::summary
