#pragma once

// A read-only view of a stored approved-work snapshot as simdjson parsed it. Snapshots are only looked into,
// never written back, and a summary reads tens of thousands of them, so they are parsed with simdjson (one
// reusable parser, no tree of our own) rather than into JSON records. Everything here is inline: the summary
// calls it for every member of every snapshot.

#include <simdjson.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common_core/core/json_text.h"

namespace oske::registry::summary {

// An element of a parsed document, or an absent one (a missing member, an element of a snapshot that did not
// parse). Every reading of an absent or mistyped view gives the empty value of its kind rather than failing. The
// view points into the parser's document: it is valid until the parser parses the next snapshot.
class SnapshotView {
 public:
  SnapshotView() = default;
  explicit SnapshotView(simdjson::dom::element element) : element_(element), valid_(true) {}

  bool is_object() const { return valid_ && element_.is_object(); }
  bool is_array() const { return valid_ && element_.is_array(); }
  bool is_null() const { return valid_ && element_.is_null(); }
  bool is_number() const { return valid_ && element_.is_number(); }
  bool is_string() const { return valid_ && element_.is_string(); }
  bool present() const { return valid_; }

  // The member `key` of an object; an absent view otherwise.
  SnapshotView operator[](const char* key) const {
    if (!is_object()) return {};
    simdjson::dom::element found;
    if (element_.get_object().at_key(key).get(found) != simdjson::SUCCESS) return {};
    return SnapshotView(found);
  }
  // Fills each of `slots` with the first member named `names[i]`, in one pass over the members (an object
  // member looked up by name is a walk over the members, and a snapshot is asked for many of them).
  template <std::size_t N>
  void members(const std::string_view (&names)[N], SnapshotView (&slots)[N]) const {
    if (!is_object()) return;
    for (const simdjson::dom::key_value_pair field : element_.get_object()) {
      for (std::size_t i = 0; i < N; ++i) {
        const std::string_view key = field.key;
        // Length and first letter first: most members are told apart without comparing the texts.
        if (!slots[i].valid_ && key.size() == names[i].size() && key[0] == names[i][0] && key == names[i]) {
          slots[i] = SnapshotView(field.value);
          break;
        }
      }
    }
  }
  std::size_t size() const { return is_array() ? element_.get_array().size() : 0; }
  template <typename F>
  void each(F&& fn) const {
    if (!is_array()) return;
    for (simdjson::dom::element entry : element_.get_array()) fn(SnapshotView(entry));
  }
  // A number as a double (an integer converted), 0 for anything else.
  double number() const {
    if (!valid_) return 0;
    switch (element_.type()) {
      case simdjson::dom::element_type::DOUBLE:
        return element_.get_double().value_unsafe();
      case simdjson::dom::element_type::INT64:
        return static_cast<double>(element_.get_int64().value_unsafe());
      case simdjson::dom::element_type::UINT64:
        return static_cast<double>(element_.get_uint64().value_unsafe());
      default:
        return 0;
    }
  }
  // A number as a whole number (a double truncated, a huge unsigned one wrapped), 0 for anything else.
  std::int64_t whole() const {
    if (!valid_) return 0;
    switch (element_.type()) {
      case simdjson::dom::element_type::INT64:
        return element_.get_int64().value_unsafe();
      case simdjson::dom::element_type::UINT64:
        return static_cast<std::int64_t>(element_.get_uint64().value_unsafe());
      case simdjson::dom::element_type::DOUBLE:
        return static_cast<std::int64_t>(element_.get_double().value_unsafe());
      default:
        return 0;
    }
  }
  // The text of a string, empty for anything else; points into the parser's document.
  std::string_view text() const { return is_string() ? element_.get_string().value() : std::string_view(); }
  // A scalar in the reply's JSON type; containers and absent values come out as null.
  Json scalar() const {
    if (!valid_) return Json();
    switch (element_.type()) {
      case simdjson::dom::element_type::BOOL:
        return Json(element_.get_bool().value());
      case simdjson::dom::element_type::INT64:
        return Json(element_.get_int64().value());
      case simdjson::dom::element_type::UINT64:
        return Json(element_.get_uint64().value());
      case simdjson::dom::element_type::DOUBLE:
        return Json(element_.get_double().value());
      case simdjson::dom::element_type::STRING:
        return Json(std::string(element_.get_string().value()));
      default:
        return Json();
    }
  }
  // scalar() written as JSON text, without building it.
  void append_scalar(std::string& out) const {
    if (!valid_) {
      out += "null";
      return;
    }
    switch (element_.type()) {
      case simdjson::dom::element_type::BOOL:
        out += element_.get_bool().value() ? "true" : "false";
        return;
      case simdjson::dom::element_type::INT64:
        append_integer(out, element_.get_int64().value());
        return;
      case simdjson::dom::element_type::UINT64: {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, element_.get_uint64().value());
        out.append(buf, res.ptr);
        return;
      }
      case simdjson::dom::element_type::DOUBLE:
        append_double(out, element_.get_double().value());
        return;
      case simdjson::dom::element_type::STRING:
        append_json_string(out, element_.get_string().value());
        return;
      default:
        out += "null";
        return;
    }
  }

 private:
  simdjson::dom::element element_;
  bool valid_ = false;
};

}  // namespace oske::registry::summary
