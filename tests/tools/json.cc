// SPDX-License-Identifier: LGPL-2.1-or-later
#include "json.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

// Parses JSON text by recursive descent into a Json tree, throwing std::runtime_error with the
// position on bad input. parse_json starts a Reader on the text; value() picks a branch by the
// next character, calling itself for members and elements and text() or number() for the leaves.
// They share the position p, which moves only forward, so a branch cannot be retried. Lookup by
// key throws too, so a check on a missing key fails instead of reading a null.
const Json& Json::operator[](const std::string& key) const {
  auto it = object.find(key);
  if (it == object.end()) throw std::runtime_error("no key " + key);
  return it->second;
}

namespace {

struct Reader {
  const std::string& s;
  std::size_t p = 0;

  [[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + " at " + std::to_string(p)); }
  void space() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
  }
  bool eat(char c) {
    space();
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) fail("unexpected character");
  }
  // The length of the well-formed UTF-8 sequence at p, 0 when none.
  std::size_t utf8_at() const {
    // Past the end b gives 0, which is no continuation byte, so a sequence cut short yields 0
    // without reading outside s.
    const auto b = [&](std::size_t k) { return p + k < s.size() ? static_cast<unsigned char>(s[p + k]) : 0; };
    const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
    const unsigned c = b(0);
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms: C0 AF falls through to
    // the final 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      // E0 followed by less than A0 is overlong; ED followed by A0 or more is a surrogate, as ED
      // A0 80 would be U+D800.
      if (!cont(1) || !cont(2) || (c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)) return 0;
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      // F0 followed by less than 90 is overlong; F4 followed by 90 or more lies past U+10FFFF.
      if (!cont(1) || !cont(2) || !cont(3) || (c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90)) return 0;
      return 4;
    }
    return 0;
  }
  // A strict reader: no raw control character, only well-formed UTF-8,
  // only the escapes JSON has.  "\u00XX" reads as the byte XX, as the tool
  // writes a byte that is not UTF-8; a higher \u as its UTF-8.
  std::string text() {
    expect('"');
    std::string out;
    while (p < s.size() && s[p] != '"') {
      const auto c = static_cast<unsigned char>(s[p]);
      if (c < 0x20) fail("control character in a string");
      if (c != '\\') {
        const std::size_t n = utf8_at();
        if (n == 0) fail("not UTF-8");
        out.append(s, p, n);
        p += n;
        continue;
      }
      if (++p >= s.size()) fail("bad escape");
      const char e = s[p++];
      // Parallel strings: 'n' is at index 5 of the first, and index 5 of the second is the line
      // feed.
      static const std::string kSimple = "\"\\/bfnrt", kMeaning = "\"\\/\b\f\n\r\t";
      if (kSimple.find(e) != std::string::npos) {
        out += kMeaning[kSimple.find(e)];
        continue;
      }
      // The digits are checked first because strtol would take a sign or spaces and stop quietly
      // at a bad character.
      if (e != 'u' || p + 4 > s.size() ||
          s.substr(p, 4).find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        fail("bad escape");
      const long u = std::strtol(s.substr(p, 4).c_str(), nullptr, 16);
      p += 4;
      if (u >= 0xD800 && u <= 0xDFFF) fail("surrogate escape");
      if (u < 0x100) {
        out += static_cast<char>(u);
      } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        // Three bytes: 20AC gives E2, 82, AC.
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    // The loop also stops at the end of the text; an unclosed string fails here.
    expect('"');
    return out;
  }
  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  double number() {
    const std::size_t start = p;
    const auto digits = [&] {
      const std::size_t from = p;
      while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
      if (p == from) fail("not a value");
    };
    if (p < s.size() && s[p] == '-') ++p;
    // A leading zero stands alone: of "01" the 1 stays unread and the caller rejects it.
    if (p < s.size() && s[p] == '0')
      ++p;
    else
      digits();
    if (p < s.size() && s[p] == '.') {
      ++p;
      digits();
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
      ++p;
      if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
      digits();
    }
    return std::strtod(s.substr(start, p - start).c_str(), nullptr);
  }
  Json value() {
    space();
    Json j;
    if (p >= s.size()) fail("end of text");
    if (s[p] == '{') {
      ++p;
      j.kind = Json::Object;
      // Tested before the loop, which demands a key after each comma, so a trailing comma fails.
      if (eat('}')) return j;
      do {
        std::string key = text();
        expect(':');
        // With a repeated key the later value replaces the earlier.
        j.object[key] = value();
      } while (eat(','));
      expect('}');
    } else if (s[p] == '[') {
      ++p;
      j.kind = Json::Array;
      if (eat(']')) return j;
      do j.array.push_back(value());
      while (eat(','));
      expect(']');
    } else if (s[p] == '"') {
      j.kind = Json::String;
      j.string = text();
    } else if (s.compare(p, 4, "true") == 0 || s.compare(p, 5, "false") == 0) {
      j.kind = Json::Bool;
      j.boolean = s[p] == 't';
      p += j.boolean ? 4 : 5;
    } else if (s.compare(p, 4, "null") == 0) {
      p += 4;
    } else {
      j.kind = Json::Number;
      j.number = number();
    }
    return j;
  }
};

}  // namespace

Json parse_json(const std::string& text) {
  Reader r{text};
  Json j = r.value();
  r.space();
  if (r.p != text.size()) r.fail("text after the value");
  return j;
}

}  // namespace testing_support
