#include "json_out.h"

#include <cstdio>

namespace startcfg_tool {

JsonValue JsonValue::string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return JsonValue(Kind::Scalar, out + "\"");
}

JsonValue& JsonValue::set(std::string key, JsonValue value) {
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

JsonValue& JsonValue::push(JsonValue value) {
  members_.emplace_back(std::string(), std::move(value));
  return *this;
}

std::string JsonValue::one_line() const {
  if (kind_ == Kind::Scalar) return scalar_;
  std::string out = kind_ == Kind::Object ? "{" : "[";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i) out += ", ";
    if (kind_ == Kind::Object) out += string(members_[i].first).scalar_ + ": ";
    out += members_[i].second.one_line();
  }
  return out + (kind_ == Kind::Object ? "}" : "]");
}

std::string JsonValue::text(std::size_t indent) const {
  std::string line = one_line();
  if (kind_ == Kind::Scalar || indent + line.size() <= 100) return line;
  const std::string pad(indent + 2, ' ');
  std::string out = kind_ == Kind::Object ? "{\n" : "[\n";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    out += pad;
    std::string key;
    if (kind_ == Kind::Object) key = string(members_[i].first).scalar_ + ": ";
    out += key + members_[i].second.text(indent + 2);
    out += i + 1 < members_.size() ? ",\n" : "\n";
  }
  return out + std::string(indent, ' ') + (kind_ == Kind::Object ? "}" : "]");
}

void print_json(const JsonValue& value) { std::printf("%s\n", value.text().c_str()); }

}  // namespace startcfg_tool
