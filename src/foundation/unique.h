// SPDX-License-Identifier: LGPL-2.1-or-later
// Owners of descriptors, streams and heap buffers.  Each is harmless when
// empty, keeps errno intact when it releases, and can hand its resource over.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace startcfg {

template <typename T, T Empty, void (*Release)(T)>
class Unique {
 public:
  Unique() = default;
  explicit Unique(T v) : v_(v) {}
  Unique(Unique&& o) noexcept : v_(o.release()) {}
  Unique& operator=(Unique&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  T get() const { return v_; }
  explicit operator bool() const { return v_ != Empty; }
  T release() { return std::exchange(v_, Empty); }
  void reset(T v = Empty) {
    T old = std::exchange(v_, v);
    if (old != Empty) {
      const int saved = errno;
      Release(old);
      errno = saved;
    }
  }

 private:
  T v_ = Empty;
};

namespace detail {
// close() is never retried: on Linux the descriptor is gone even on EINTR.
inline void close_fd(int fd) { ::close(fd); }
inline void close_file(std::FILE* f) { std::fclose(f); }
inline void free_mem(char* p) { std::free(p); }
}  // namespace detail

using UniqueFd = Unique<int, -1, detail::close_fd>;
using UniqueFile = Unique<std::FILE*, nullptr, detail::close_file>;
using UniqueHeap = Unique<char*, nullptr, detail::free_mem>;

}  // namespace startcfg
