// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes the crafted archives into a directory, one file each: the seeds
// of the tar.gz reader's fuzz target, made at build time.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crafted_archives.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // Small bulk behind the bombs: a seed is mutated, not read to its end.
  for (const auto& a : crafted::archives(4096)) {
    const std::string path = std::string(argv[1]) + "/" + a.name + ".tar.gz";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(a.bytes.data(), 1, a.bytes.size(), f) != a.bytes.size() || std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
