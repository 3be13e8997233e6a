// SPDX-License-Identifier: LGPL-2.1-or-later
// Files and shell lines for tests, with nothing of the library: shared by
// the suites inside a switch and by the tests that run outside one.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

std::string read_file(const std::string& path);
// Throws std::runtime_error when the file cannot be written whole.
void write_file(const std::string& path, const std::string& content);

// The standard output of a shell line.
std::string capture(const std::string& line);

// Runs a shell line with system() and answers its exit status (-1 if abnormal).
int shell(const std::string& line);

// A shell command that writes `n` bytes of a fixed pseudo-random stream
// chosen by `seed` to its standard output: incompressible, yet the same
// bytes in every run.
std::string seeded_bytes(std::size_t n, unsigned seed);
// The same with the seed as a shell word ("$i").
std::string seeded_bytes(std::size_t n, const std::string& seed);

// A fresh directory below /tmp (mkdtemp), removed with all it holds when
// the object goes.  Throws std::runtime_error when it cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `name` inside the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testing_support
