// Fuzzes the version ordering: any two strings give a result of -1, 0 or 1,
// leave the inputs unchanged, and order the same way in both directions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "startup_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // Two strings: up to the first NUL, and the rest.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string a = input.substr(0, cut);
  const std::string b = cut == std::string::npos ? std::string() : std::string(input.c_str() + cut + 1);
  const std::string a0 = a, b0 = b;

  uint32_t invalid = 2;
  const int32_t ab = srg_compare_versions(a.c_str(), b.c_str(), &invalid);
  if (ab < -1 || ab > 1 || invalid > 1 || (invalid == 1 && ab != 0)) std::abort();
  uint32_t invalid_back = 2;
  const int32_t ba = srg_compare_versions(b.c_str(), a.c_str(), &invalid_back);
  if (ba != -ab || invalid_back != invalid) std::abort();
  if (srg_compare_versions(a.c_str(), a.c_str(), &invalid) != 0) std::abort();
  if (a != a0 || b != b0) std::abort();
  return 0;
}
