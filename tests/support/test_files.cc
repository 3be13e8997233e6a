// SPDX-License-Identifier: LGPL-2.1-or-later
#include "test_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_support {

// Moves whole files as raw bytes, runs shell lines through popen or system(), and owns temporary
// directories. A file that cannot be opened reads as an empty string, while write_file throws.
// TempDir's destructor cleans up through shell() and ignores the status it gets back.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string capture(const std::string& line) {
  std::FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string seeded_bytes(std::size_t n, const std::string& seed) {
  // The seed stays outside the quotes, so the shell that runs the line expands a word such as
  // "$i"; n = 10 with seed 3 ends the command in "10 3".
  return std::string("'") + SEEDED_BYTES + "' " + std::to_string(n) + " " + seed;
}

std::string seeded_bytes(std::size_t n, unsigned seed) { return seeded_bytes(n, std::to_string(seed)); }

int shell(const std::string& line) {
  const int st = std::system(line.c_str());
  return (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
}

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so the template has to be a writable array.
  char name[] = "/tmp/test.XXXXXX";
  if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

// A test may have left entries it cannot write to: they go all the same.
TempDir::~TempDir() { shell("chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'"); }

}  // namespace testing_support
