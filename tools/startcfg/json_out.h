// SPDX-License-Identifier: LGPL-2.1-or-later
// JSON values as the tool's --json output writes them: built whole, then
// printed in one piece, so a failure half-way prints nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace startcfg_tool {

class JsonValue {
 public:
  static JsonValue null() { return JsonValue(Kind::Scalar, "null"); }
  static JsonValue boolean(bool b) { return JsonValue(Kind::Scalar, b ? "true" : "false"); }
  static JsonValue number(int64_t n) { return JsonValue(Kind::Scalar, std::to_string(n)); }
  static JsonValue string(std::string_view s);
  static JsonValue object() { return JsonValue(Kind::Object, ""); }
  static JsonValue array() { return JsonValue(Kind::Array, ""); }
  // An unknown value is null.
  static JsonValue number_or_null(const std::optional<int64_t>& n) { return n ? number(*n) : null(); }
  static JsonValue string_or_null(const std::optional<std::string>& s) { return s ? string(*s) : null(); }

  // Objects: a member, in the order added.  Arrays: an element.
  JsonValue& set(std::string key, JsonValue value);
  JsonValue& push(JsonValue value);

  // One line for scalars and small containers; an object or array whose
  // one-line text would pass 100 columns gets one member a line.
  std::string text(std::size_t indent = 0) const;

 private:
  enum class Kind { Scalar, Object, Array };
  JsonValue(Kind kind, std::string scalar) : kind_(kind), scalar_(std::move(scalar)) {}
  std::string one_line() const;

  Kind kind_;
  std::string scalar_;
  std::vector<std::pair<std::string, JsonValue>> members_;  // arrays: empty keys
};

// Prints the value and a line feed on standard output.
void print_json(const JsonValue& value);

}  // namespace startcfg_tool
