// SPDX-License-Identifier: LGPL-2.1-or-later
// A growable array of plain values on the C heap.  The library links the C
// library alone, so no standard container; a failed allocation is kept as
// a flag that the owner checks once, instead of at every append.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace startcfg {

template <typename T>
class Grow {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Grow() = default;
  Grow(const Grow&) = delete;
  Grow& operator=(const Grow&) = delete;
  ~Grow() { std::free(data_); }

  bool append(const T* v, std::size_t n) {
    if (!reserve(size_ + n)) return false;
    if (n > 0) std::memcpy(data_ + size_, v, n * sizeof(T));
    size_ += n;
    return true;
  }
  bool push(const T& v) { return append(&v, 1); }
  // Drops everything from `n` on.
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  // True once an allocation has failed; the contents are then incomplete.
  bool failed() const { return failed_; }

 private:
  bool reserve(std::size_t want) {
    if (failed_) return false;
    if (want <= cap_) return true;
    std::size_t cap = cap_ == 0 ? 64 : cap_;
    while (cap < want) cap *= 2;
    void* p = std::realloc(data_, cap * sizeof(T));
    if (p == nullptr) {
      failed_ = true;
      return false;
    }
    data_ = static_cast<T*>(p);
    cap_ = cap;
    return true;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
  bool failed_ = false;
};

}  // namespace startcfg
