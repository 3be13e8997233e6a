// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzzes the version ordering: any two strings give the answer of a small
// reference ordering written here from the rules (first 15 characters,
// tokens cut at . ( ) I, two numeric tokens clamped to the int range, then
// the third token's first two characters), leave the inputs unchanged, and
// order the same way in both directions.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "startup_config.h"

namespace {

std::vector<std::string> tokens(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s.substr(0, 15)) {
    if (std::strchr(".()I", c) != nullptr) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Blanks, an optional sign and the leading digits, saturating at the int
// range; digits are added one by one, so no wider type is needed.
int number(const std::string& t) {
  std::size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    const int d = t[i] - '0';
    if (negative)
      v = v < (INT_MIN + d) / 10 ? INT_MIN : v * 10 - d;
    else
      v = v > (INT_MAX - d) / 10 ? INT_MAX : v * 10 + d;
  }
  return v;
}

int sign(long long d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

// The expected answer; `invalid` is set when a string holds no token.
int reference(const std::string& a, const std::string& b, bool& invalid) {
  const auto ta = tokens(a), tb = tokens(b);
  invalid = ta.empty() || tb.empty();
  if (invalid) return 0;
  for (std::size_t i = 0; i < 2; ++i) {
    if (const int d = sign(static_cast<long long>(number(ta[i])) - number(tb[i]))) return d;
    if (ta.size() == i + 1 || tb.size() == i + 1) return 0;
  }
  const std::string &t1 = ta[2], &t2 = tb[2];
  const auto c = [](const std::string& t, std::size_t i) { return static_cast<int>(static_cast<signed char>(t[i])); };
  if (c(t1, 0) != c(t2, 0)) return sign(c(t1, 0) - c(t2, 0));
  if (t1.size() > 1 && t2.size() > 1) return sign(c(t1, 1) - c(t2, 1));
  return t1.size() > 1 ? 1 : t2.size() > 1 ? -1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Two strings: up to the first NUL, and the rest.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string a = input.substr(0, cut);
  const std::string b = cut == std::string::npos ? std::string() : std::string(input.c_str() + cut + 1);
  const std::string a0 = a, b0 = b;

  bool expected_invalid;
  const int expected = reference(a, b, expected_invalid);
  uint32_t invalid = 2;
  const int32_t ab = srg_compare_versions(a.c_str(), b.c_str(), &invalid);
  if (ab != expected || invalid != (expected_invalid ? 1u : 0u)) std::abort();
  uint32_t invalid_back = 2;
  const int32_t ba = srg_compare_versions(b.c_str(), a.c_str(), &invalid_back);
  if (ba != -ab || invalid_back != invalid) std::abort();
  if (srg_compare_versions(a.c_str(), a.c_str(), &invalid) != 0) std::abort();
  if (a != a0 || b != b0) std::abort();
  return 0;
}
