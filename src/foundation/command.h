// Bounded composition of shell command lines.
//
// A line is built from checked pieces over a fixed buffer.  A piece that does
// not fit marks the whole line as overflowed; such a line is never run,
// because a cut `rm -rf` or `tar` line can act on another path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unique.h"

namespace startcfg {

inline constexpr std::size_t kSharedCommandSize = 1024;  // the shared line
inline constexpr std::size_t kHeapCommandSize = 4000;    // multi-category lines

class Command {
 public:
  Command(char* buf, std::size_t cap);

  // The library's shared 1024-byte buffer, emptied; the next command
  // composed there overwrites it.
  static Command shared();

  // Appends a formatted piece.  Returns false (and marks the line as
  // overflowed) when the piece does not fit.
  bool append(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Appends a string from outside the library's fixed tables as one shell
  // word: unchanged when it holds only A-Za-z0-9_./+,:=@%- characters,
  // single-quoted otherwise.
  bool append_word(const char* s);
  // As append_word, for a path operand: a leading '-' is guarded with "./"
  // so that the tool cannot take the name for an option.
  bool append_path(const char* s);

  // Appends " <root>/<category><suffix>" for every category, in table
  // order, or only for those `pick` accepts.
  bool append_category_dirs(const char* root, const char* suffix = "", bool (*pick)(unsigned) = nullptr);

  // Empties the line for the next command in the same buffer.
  void clear();

  // As append_path, for a file name tar reads as a member operand: tar
  // takes backslash escapes in those, so a backslash is doubled.
  bool append_tar_member(const char* s);

  bool fits() const { return !overflow_; }
  std::size_t size() const { return len_; }
  const char* c_str() const { return buf_; }

  // Logs that the line did not fit and answers STARTCFG_ERR_CMD.
  uint32_t refuse(const char* op) const;

 private:
  bool put(const char* s, std::size_t n);

  char* buf_;
  std::size_t cap_;
  std::size_t len_ = 0;
  bool overflow_ = false;
};

// A command line in a heap buffer of its own, released on every return.
class HeapCommand {
 public:
  explicit HeapCommand(std::size_t cap = kHeapCommandSize);
  // False when the heap refused the buffer; then the command is unusable.
  explicit operator bool() const { return static_cast<bool>(mem_); }
  // True, after logging that `op` got no buffer, when the heap refused it.
  bool refused(const char* op) const;
  Command& operator*() { return cmd_; }
  Command* operator->() { return &cmd_; }

 private:
  UniqueHeap mem_;
  Command cmd_;
};

}  // namespace startcfg
