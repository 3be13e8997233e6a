// SPDX-License-Identifier: LGPL-2.1-or-later
#include "json_out.h"

#include <cstdio>

#include "json_errors.h"

namespace startcfg_tool {

namespace {

// The length of the well-formed UTF-8 sequence at s[i], 0 when the byte
// there starts none (a stray continuation byte, an overlong form, a
// surrogate, past U+10FFFF, or cut short).
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

// Control characters, and every byte that is not part of well-formed
// UTF-8, are written as \u00XX of the byte: the output is always valid
// JSON in UTF-8, and a file name's stray byte 0xE9 reads as "\u00e9".
JsonValue JsonValue::string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = utf8_length(s, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (n == 0 || c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    ++i;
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

void print_json(const JsonValue& value) {
  std::printf("%s\n", value.text().c_str());
  note_json_printed();
}

}  // namespace startcfg_tool
