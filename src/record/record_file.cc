// SPDX-License-Identifier: LGPL-2.1-or-later
// The record's text: written whole or not at all, read back strictly (a
// record that does not parse, or whose closing digest does not match what
// precedes it, is garbled).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/fd_io.h"
#include "foundation/log.h"
#include "foundation/replace_file.h"
#include "foundation/status.h"
#include "foundation/unique.h"
#include "record.h"
#include "startup_config.h"

namespace startcfg {
namespace {

// Far above any real record (a tree of 100,000 files is about 12 MB): a
// larger file is not one, and reading it would cost the boot its memory.
constexpr off_t kRecordLimit = 32 << 20;

// Space separates fields, newline ends a line and backslash starts an escape, so none of them may
// stand for itself in a name or save identity. Control bytes, DEL and bytes from 0x80 up are kept
// out too, which leaves the text printable ASCII.
bool plain_byte(unsigned char c) { return c > ' ' && c < 0x7f && c != '\\'; }

// Lowercase digits alone are accepted, as escaped() writes them with %02x.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ---- Writing ---------------------------------------------------------------

class Text {
 public:
  // The format attribute counts the implicit this as argument 1, hence 2 and 3.
  __attribute__((format(printf, 2, 3))) void line(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole line needs, which can exceed buf, so it is compared
    // with the buffer before it serves as a byte count. Names, which may be long, go through
    // escaped() and not through here.
    if (n > 0) bytes_.append(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : 0);
  }
  void escaped(const char* s) {
    for (; *s != '\0'; ++s) {
      // The byte is made unsigned before it is promoted to int: 0xe9 then prints as e9, where a
      // signed char would print as ffffffe9.
      const auto c = static_cast<unsigned char>(*s);
      if (plain_byte(c)) {
        bytes_.push(*s);
      } else {
        char esc[5];
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        bytes_.append(esc, 4);
      }
    }
  }
  void raw(const char* s) { bytes_.append(s, std::strlen(s)); }
  Grow<char>& bytes() { return bytes_; }

 private:
  Grow<char> bytes_;
};

// Writes the lines in the order parse_record expects: format, save, open, the VDC trees, the
// files, then the end line.
void compose_text(const Record& r, Text& t) {
  t.line("%s\nsave %s\n", STARTCFG_RECORD_FORMAT, r.save.text);
  if (r.open) t.raw("open\n");
  for (std::size_t i = 0; i < r.vdcs.size(); ++i) t.line("vdc %u %s\n", r.vdcs[i].vdc, r.vdcs[i].save.text);
  for (std::size_t i = 0; i < r.files.size(); ++i) {
    const RecordedFile& f = r.files[i];
    // A directory has no digest; the dash keeps its line at five fields, and parse_file insists on
    // it.
    char hex[kSha256HexSize] = "-";
    if (f.kind != RecordedFile::Dir) sha256_hex(f.digest, hex);
    t.line("%c %s %" PRIu64 " %s ", f.kind, kCategoryNames[f.category], f.size, hex);
    t.escaped(r.name(f));
    t.raw("\n");
  }
  uint8_t sum[kSha256Size];
  Sha256 h;
  // The digest is taken before the end line is appended, so it covers exactly the bytes that
  // precede that line.
  h.update(t.bytes().data(), t.bytes().size());
  h.finish(sum);
  char hex[kSha256HexSize];
  sha256_hex(sum, hex);
  t.line("end %s\n", hex);
}

// ---- Reading ---------------------------------------------------------------

// A cursor over the record's text, one line at a time.
class Reader {
 public:
  Reader(const char* p, const char* end) : p_(p), end_(end) {}
  // The next line without its newline; false at the end or for a last line
  // without one.
  bool next(const char*& line, std::size_t& len) {
    // A text cut in the middle of a line has no newline there, so the partial line is never handed
    // out.
    const void* nl = std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_));
    if (nl == nullptr) return false;
    line = p_;
    len = static_cast<std::size_t>(static_cast<const char*>(nl) - p_);
    p_ = static_cast<const char*>(nl) + 1;
    return true;
  }
  const char* at() const { return p_; }

 private:
  const char* p_;
  const char* end_;
};

// Splits off the next space-separated field of [s, end).
bool field(const char*& s, const char* end, const char*& f, std::size_t& n) {
  if (s >= end) return false;
  f = s;
  while (s < end && *s != ' ') ++s;
  n = static_cast<std::size_t>(s - f);
  // Steps over a single space. With two in a row the next call finds an empty field and returns
  // false.
  if (s < end) ++s;
  return n > 0;
}

bool parse_number(const char* f, std::size_t n, uint64_t max, uint64_t& out) {
  // UINT64_MAX has 20 digits, so a longer field is refused at once.
  if (n == 0 || n > 20) return false;
  uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (f[i] < '0' || f[i] > '9') return false;
    const uint64_t d = static_cast<uint64_t>(f[i] - '0');
    // Tests before multiplying, so v cannot overflow. With max 65535 and v at 6553, a digit 5
    // passes since (65535 - 5) / 10 is 6553, while a digit 6 gives 6552 and is refused.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

bool parse_digest(const char* f, std::size_t n, uint8_t (&out)[kSha256Size]) {
  if (n != 2 * kSha256Size) return false;
  for (std::size_t i = 0; i < kSha256Size; ++i) {
    const int hi = hex_value(f[2 * i]), lo = hex_value(f[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

bool parse_save(const char* f, std::size_t n, SaveId& out) {
  // Leaves room for the terminating null: at most 47 characters fit.
  if (n >= kSaveIdSize) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!plain_byte(static_cast<unsigned char>(f[i]))) return false;
  std::memcpy(out.text, f, n);
  out.text[n] = '\0';
  return true;
}

int category_index(const char* f, std::size_t n) {
  // Lengths are compared first, so a category name that merely starts another does not match, and
  // memcmp stays inside the field.
  for (unsigned c = 0; c < kCategoryCount; ++c)
    if (std::strlen(kCategoryNames[c]) == n && std::memcmp(kCategoryNames[c], f, n) == 0) return static_cast<int>(c);
  return -1;
}

// The name of an entry line, unescaped into `out`.
bool parse_name(const char* f, std::size_t n, char (&out)[kPathSize], std::size_t& len) {
  len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // One byte stays reserved for the terminating null.
    if (len + 1 >= sizeof out) return false;
    char c = f[i];
    if (c == '\\') {
      // An escape takes four bytes, and i + 3 is the index of its last digit, which must still lie
      // in the field. For example, a\x20b becomes "a b".
      if (i + 3 >= n || f[i + 1] != 'x') return false;
      const int hi = hex_value(f[i + 2]), lo = hex_value(f[i + 3]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      // A null byte would end the name early for readers that take it as a C string.
      if (c == '\0') return false;
      // Skips x and both digits; the loop's own increment passes the last of the four bytes.
      i += 3;
    } else if (!plain_byte(static_cast<unsigned char>(c))) {
      return false;
    }
    out[len++] = c;
  }
  out[len] = '\0';
  return len > 0;
}

bool parse_file(Record& r, const char* s, std::size_t len) {
  const char* end = s + len;
  const char *kind, *cat, *size, *digest, *name;
  std::size_t nk, nc, ns, nd, nn;
  // The line must hold exactly five fields. A space inside a name is written as \x20, so a bare
  // one would make a sixth field and leave s short of end.
  if (!field(s, end, kind, nk) || !field(s, end, cat, nc) || !field(s, end, size, ns) || !field(s, end, digest, nd) ||
      !field(s, end, name, nn) || s != end || nk != 1)
    return false;
  // Zeroed, so a directory keeps an all-zero digest and pending is false.
  RecordedFile f{};
  const int c = category_index(cat, nc);
  if (c < 0 || !parse_number(size, ns, UINT64_MAX, f.size)) return false;
  f.category = static_cast<uint8_t>(c);
  switch (kind[0]) {
    case 'f':
    case 'l':
      if (!parse_digest(digest, nd, f.digest)) return false;
      break;
    case 'd':
      // A directory line must carry the dash and size 0 that a record gives it.
      if (nd != 1 || digest[0] != '-' || f.size != 0) return false;
      break;
    default:
      return false;
  }
  f.kind = static_cast<RecordedFile::Kind>(kind[0]);
  char unescaped[kPathSize];
  std::size_t n;
  return parse_name(name, nn, unescaped, n) && r.add(f, unescaped, n);
}

bool prefixed(const char* line, std::size_t len, const char* word, const char*& rest, const char*& end) {
  const std::size_t w = std::strlen(word);
  // The length test comes first so that line[w] exists. The space after the word is required: a
  // line beginning "endless" is not taken for an end line.
  if (len <= w || std::memcmp(line, word, w) != 0 || line[w] != ' ') return false;
  rest = line + w + 1;
  end = line + len;
  return true;
}

}  // namespace

// Reads line by line and sets why before each check, so whichever return false is taken leaves the
// matching reason behind. The loop leaves with success solely through the end line. Results go
// straight into r, which may be partly filled on failure, and a caller tells lack of memory from
// bad text by r.failed().
bool parse_record(const char* text, std::size_t size, Record& r, const char*& why) {
  Reader rd(text, text + size);
  const char* line;
  std::size_t len;
  const char *rest, *end, *f;
  std::size_t n;
  why = "its first line is not \"" STARTCFG_RECORD_FORMAT "\"";
  if (!rd.next(line, len) || len != std::strlen(STARTCFG_RECORD_FORMAT) ||
      std::memcmp(line, STARTCFG_RECORD_FORMAT, len) != 0)
    return false;
  why = "no save line";
  if (!rd.next(line, len) || !prefixed(line, len, "save", rest, end) || !field(rest, end, f, n) || rest != end ||
      !parse_save(f, n, r.save))
    return false;
  for (;;) {
    // Remembers where this line starts: if it proves to be the end line, the digest covers the
    // text up to here.
    const char* at = rd.at();
    why = "it ends before its end line";
    if (!rd.next(line, len)) return false;
    if (prefixed(line, len, "end", rest, end)) {
      uint8_t want[kSha256Size], got[kSha256Size];
      why = "its end line does not parse";
      if (!field(rest, end, f, n) || rest != end || !parse_digest(f, n, want)) return false;
      why = "its text does not match its own digest";
      Sha256 h;
      h.update(text, static_cast<std::size_t>(at - text));
      h.finish(got);
      if (std::memcmp(want, got, sizeof want) != 0) return false;
      why = "there is text after its end line";
      // The end line must be the last thing in the text, since its digest says nothing about bytes
      // that follow it.
      if (rd.at() != text + size) return false;
      r.sort();
      return true;
    }
    if (len == 4 && std::memcmp(line, "open", 4) == 0) {
      why = "its open line is not where it belongs";
      // The open line may appear once, before the first vdc or entry line.
      if (r.open || !r.vdcs.empty() || !r.files.empty()) return false;
      r.open = true;
      continue;
    }
    if (prefixed(line, len, "vdc", rest, end)) {
      RecordedVdc v{};
      uint64_t num;
      why = "a vdc line does not parse";
      // VDC 0 stands for every VDC in a range and names no tree, so it is refused here.
      if (!field(rest, end, f, n) || !parse_number(f, n, UINT16_MAX, num) || num == 0) return false;
      v.vdc = static_cast<uint16_t>(num);
      if (!field(rest, end, f, n) || rest != end || !parse_save(f, n, v.save)) return false;
      why = "its vdc lines are not in ascending order";
      // Strictly ascending, so a repeated VDC is refused as well.
      if (!r.vdcs.empty() && r.vdcs[r.vdcs.size() - 1].vdc >= v.vdc) return false;
      if (!r.vdcs.push(v)) return false;  // out of memory: failed() says so
      continue;
    }
    why = "an entry line does not parse";
    if (!parse_file(r, line, len)) return false;
  }
}

bool record_text(const Record& record, Grow<char>& out) {
  Text t;
  compose_text(record, t);
  // Memory is checked once, after composing, because the appends in Text do not report their
  // results. When composing failed, nothing is appended to out.
  if (t.bytes().failed() || record.failed() || !out.append(t.bytes().data(), t.bytes().size())) return false;
  return true;
}

SaveId new_save_id() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  SaveId id{};
  // Nanoseconds are padded to nine digits, so 42 ns after second 1700000000 in process 1234 gives
  // 1700000000.000000042-1234.
  std::snprintf(id.text, sizeof id.text, "%lld.%09ld-%ld", static_cast<long long>(now.tv_sec), now.tv_nsec,
                static_cast<long>(getpid()));
  return id;
}

void record_path(char (&buf)[kPathSize], uint32_t slot, uint16_t vdc) {
  join_path(buf, startcfg_slot_path(slot, vdc), STARTCFG_RECORD_FILE);
}

RecordRead read_record(uint32_t slot, uint16_t vdc, Record& record, char (&why)[128]) {
  char path[kPathSize];
  record_path(path, slot, vdc);
  // With O_NOFOLLOW a symbolic link in the record's place fails to open and is reported as
  // Unreadable.
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return RecordRead::Missing;
    std::snprintf(why, sizeof why, "cannot be opened: %s", std::strerror(errno));
    return RecordRead::Unreadable;
  }
  struct stat st;
  // The size is checked before it is used for the allocation below.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kRecordLimit) {
    std::snprintf(why, sizeof why, "%s", "is not a regular file of a record's size");
    return RecordRead::Garbled;
  }
  // The extra byte keeps the request above zero: malloc(0) may return null, and an empty file
  // would then be reported as NoMemory instead of Garbled.
  UniqueHeap text(static_cast<char*>(std::malloc(static_cast<std::size_t>(st.st_size) + 1)));
  if (!text) return RecordRead::NoMemory;
  std::size_t got = 0;
  while (got < static_cast<std::size_t>(st.st_size)) {
    const ssize_t n = read_some(fd.get(), text.get() + got, static_cast<std::size_t>(st.st_size) - got);
    if (n < 0) {
      std::snprintf(why, sizeof why, "cannot be read: %s", std::strerror(errno));
      return RecordRead::Unreadable;
    }
    // The file became shorter after fstat. What was read is still parsed, and the missing end line
    // or the digest shows the cut.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  const char* what = "";
  if (!parse_record(text.get(), got, record, what)) {
    // Asked before the text is blamed, because parse_record also returns false when memory runs
    // out.
    if (record.failed()) return RecordRead::NoMemory;
    std::snprintf(why, sizeof why, "is garbled: %s", what);
    return RecordRead::Garbled;
  }
  // An open record has passed the same parsing and digest check, and its contents are filled in
  // for the caller.
  return record.open ? RecordRead::Open : RecordRead::Ok;
}

uint32_t write_record(const char* op, uint32_t slot, uint16_t vdc, const Record& record, bool in_place) {
  Grow<char> text;
  if (!record_text(record, text)) {
    log("%s: no memory for the record of slot %d vdc %d\n", op, slot, vdc);
    return STARTCFG_ERR_NOMEM;
  }
  char path[kPathSize];
  record_path(path, slot, vdc);
  if (!in_place) return replace_file(op, path, text.data(), text.size());
  // O_TRUNC empties the old record first, so a cut before the write completes leaves text without
  // a valid end line, which parse_record refuses.
  UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  const char* failed = nullptr;
  if (!fd)
    failed = "create";
  else if (!write_all(fd.get(), text.data(), text.size()))
    failed = "write";
  else if (fsync(fd.get()) != 0)
    failed = "flush";
  else if (close(fd.release()) != 0)
    failed = "close";
  if (failed == nullptr) return kOk;
  // Saved before log(), which may change errno. The chain above stops at the first failing call,
  // so errno belongs to the step named in failed.
  const int err = errno;
  log("%s: cannot %s the record %s: %s\n", op, failed, path, std::strerror(err));
  return sys_status(err);
}

uint32_t remove_record(const char* op, uint32_t slot, uint16_t vdc) {
  char path[kPathSize];
  record_path(path, slot, vdc);
  // A record that is already gone counts as removed, so the call can be repeated.
  if (unlink(path) == 0 || errno == ENOENT) return kOk;
  const int err = errno;
  log("%s: cannot remove the record %s: %s\n", op, path, std::strerror(err));
  return sys_status(err);
}

}  // namespace startcfg
