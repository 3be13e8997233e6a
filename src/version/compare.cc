// SPDX-License-Identifier: LGPL-2.1-or-later
// Ordering of software version strings such as 7.0(3)I7(1): the first two
// tokens as numbers, the third by its first two characters.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "debug_log.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char* const kSeparators = ".()I";

// A zero-filled 16-byte working copy: longer strings count by their first
// 15 characters.
struct WorkingCopy {
  explicit WorkingCopy(const char* s) { std::strncpy(buf, s, sizeof buf - 1); }
  char* first() { return strtok_r(buf, kSeparators, &rest); }
  char* next() { return strtok_r(nullptr, kSeparators, &rest); }
  char buf[16] = {};
  char* rest = nullptr;
};

int32_t order(int a, int b) { return a > b ? 1 : a < b ? -1 : 0; }

// A numeric token as atoi reads it (blanks, sign, leading digits), but
// clamped to the int range: atoi's overflow differs with the width of long
// (i386 saturates, x86_64 keeps the low 32 bits), and the ordering must not.
int number(const char* token) {
  const long long v = std::strtoll(token, nullptr, 10);
  return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// The third tokens, by their first two characters as signed bytes.
int32_t order_chars(const char* t1, const char* t2) {
  const auto c = [](const char* t, int i) { return static_cast<int>(static_cast<signed char>(t[i])); };
  if (c(t1, 0) != c(t2, 0)) return order(c(t1, 0), c(t2, 0));
  const bool more1 = t1[1] != '\0', more2 = t2[1] != '\0';
  if (more1 && more2) return order(c(t1, 1), c(t2, 1));
  return more1 ? 1 : more2 ? -1 : 0;
}

const char* shown(const char* token) { return token != nullptr ? token : "(none)"; }

}  // namespace
}  // namespace startcfg

using namespace startcfg;

extern "C" int32_t srg_compare_versions(const char* first, const char* second, uint32_t* invalid) {
  // Without a flag to write, the answer is still computed.
  uint32_t ignored;
  if (invalid == nullptr) invalid = &ignored;
  *invalid = 0;
  if (first == nullptr || second == nullptr) {
    *invalid = 1;
    return 0;
  }
  WorkingCopy a(first), b(second);
  char* t1 = a.first();
  char* t2 = b.first();
  if (t1 == nullptr || t2 == nullptr) {
    *invalid = 1;
    return 0;
  }

  int32_t cmp = order(number(t1), number(t2));
  if (cmp == 0) {
    t1 = a.next();
    t2 = b.next();
    if (t1 != nullptr && t2 != nullptr) {
      cmp = order(number(t1), number(t2));
      if (cmp == 0) {
        t1 = a.next();
        t2 = b.next();
      }
    }
  }
  srg_debug_log("tok1=%s tok2=%s cmp=%d", shown(t1), shown(t2), cmp);
  if (t1 == nullptr || t2 == nullptr) return cmp;
  if (cmp == 0) cmp = order_chars(t1, t2);
  srg_debug_log("return cmp=%d", cmp);
  return cmp;
}
