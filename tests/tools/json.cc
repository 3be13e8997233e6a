#include "json.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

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
    while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p]))) ++p;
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
  std::string text() {
    expect('"');
    std::string out;
    while (p < s.size() && s[p] != '"') {
      char c = s[p++];
      if (c == '\\') {
        if (p >= s.size()) fail("bad escape");
        c = s[p++];
        if (c == 'u') {
          out += static_cast<char>(std::strtol(s.substr(p, 4).c_str(), nullptr, 16));
          p += 4;
          continue;
        }
        if (c == 'n') c = '\n';
      }
      out += c;
    }
    expect('"');
    return out;
  }
  Json value() {
    space();
    Json j;
    if (p >= s.size()) fail("end of text");
    if (s[p] == '{') {
      ++p;
      j.kind = Json::Object;
      if (eat('}')) return j;
      do {
        std::string key = text();
        expect(':');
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
      char* end;
      j.kind = Json::Number;
      j.number = std::strtod(s.c_str() + p, &end);
      if (end == s.c_str() + p) fail("not a value");
      p = static_cast<std::size_t>(end - s.c_str());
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
