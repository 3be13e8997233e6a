// SPDX-License-Identifier: LGPL-2.1-or-later
#include "targz.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "fd_read.h"
#include "tar_walker.h"

namespace startcfg_tool {

namespace {

// The compressed bytes, read a chunk at a time.
class Input {
 public:
  explicit Input(const TarSource& source) : source_(source), buf_(new unsigned char[kTarChunk]) {}

  unsigned char* data() { return buf_.get() + at_; }
  std::size_t size() const { return len_ - at_; }
  void consume(std::size_t n) { at_ += n; }
  const std::string& error() const { return error_; }

  // At least `n` (at most kTarChunk) bytes at hand; false when the source
  // ends or fails first (error() then says how).
  bool need(std::size_t n) {
    if (size() >= n) return true;
    std::memmove(buf_.get(), data(), size());
    len_ = size(), at_ = 0;
    while (len_ < n) {
      const ssize_t got = source_(buf_.get() + len_, kTarChunk - len_);
      if (got < 0) {
        error_ = std::string("cannot read: ") + std::strerror(errno);
        return false;
      }
      if (got == 0) return false;
      len_ += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  const TarSource& source_;
  std::unique_ptr<unsigned char[]> buf_;
  std::size_t at_ = 0, len_ = 0;
  std::string error_;
};

// What gzip says of the bytes after a whole member: nothing, or zeros up to
// the end, is the end; the magic starts another member; anything else is
// damage (gzip warns of trailing garbage and exits non-zero).
enum class After { kEnd, kMember, kTruncated, kGarbage, kUnreadable };
After after_member(Input& in) {
  if (!in.need(1)) return in.error().empty() ? After::kEnd : After::kUnreadable;
  if (*in.data() == 0) {
    while (in.need(1)) {
      if (*in.data() != 0) return After::kGarbage;
      in.consume(1);
    }
    return in.error().empty() ? After::kEnd : After::kUnreadable;
  }
  if (!in.need(2)) return in.error().empty() ? After::kTruncated : After::kUnreadable;
  return in.data()[0] == 0x1f && in.data()[1] == 0x8b ? After::kMember : After::kGarbage;
}

std::string zlib_error(const z_stream& z) {
  const std::string msg = z.msg != nullptr ? z.msg : "";
  if (msg == "incorrect data check") return "CRC mismatch";
  if (msg == "incorrect length check") return "length mismatch";
  return "bad compressed data" + (msg.empty() ? std::string() : ": " + msg);
}

// An inflate stream, ended on every path.
struct Inflater {
  z_stream z{};
  bool ok = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;
  ~Inflater() {
    if (ok) inflateEnd(&z);
  }
};

}  // namespace

TarScan scan_targz(const TarSource& source, TarSink* sink) {
  TarScan scan;
  Input in(source);
  if (!in.need(1)) {
    scan.error = in.error().empty() ? "empty file" : in.error();
    return scan;
  }
  if (in.data()[0] != 0x1f || (in.need(2) && in.data()[1] != 0x8b)) {
    scan.error = in.error().empty() ? "not gzip" : in.error();
    return scan;
  }
  TarWalker tar(sink, scan);
  // A gzip fault is named with the member being read when it was found,
  // or the one it follows; none once the tar data has ended.
  const auto gzip_fault = [&](const std::string& error) {
    scan.error = error;
    if (!tar.ended()) scan.member = tar.in_member() ? tar.current() : tar.last();
    scan.after = !tar.in_member() && !scan.member.empty();
    return scan;
  };

  Inflater inflater;
  if (!inflater.ok) {
    scan.error = "out of memory";
    return scan;
  }
  z_stream& z = inflater.z;
  const std::unique_ptr<unsigned char[]> out(new unsigned char[kTarChunk]);
  while (true) {
    // One gzip member, fed to the tar walker as it is inflated.
    int ret = Z_OK;
    do {
      // More input when all at hand was taken; at the end, inflate may
      // still have output to give.
      if (in.size() == 0 && !in.need(1) && !in.error().empty()) return gzip_fault(in.error());
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(in.size());
      z.next_out = out.get();
      z.avail_out = static_cast<uInt>(kTarChunk);
      ret = inflate(&z, Z_NO_FLUSH);
      const std::size_t used = in.size() - z.avail_in;
      in.consume(used);
      const std::size_t made = kTarChunk - z.avail_out;
      if (!tar.feed(out.get(), made)) return scan;
      if (ret == Z_BUF_ERROR && used == 0 && made == 0) break;  // no progress: the input has ended
    } while (ret == Z_OK || ret == Z_BUF_ERROR);
    if (ret != Z_STREAM_END)
      return gzip_fault(ret == Z_MEM_ERROR ? "out of memory" : ret == Z_BUF_ERROR ? "truncated" : zlib_error(z));
    const After next = after_member(in);
    if (next == After::kMember) {
      inflateReset(&z);
      continue;
    }
    if (next == After::kUnreadable) return gzip_fault(in.error());
    if (next == After::kTruncated) return gzip_fault("truncated");
    if (next == After::kGarbage) return gzip_fault("data after the end");
    break;
  }
  if (!tar.finish()) return scan;
  scan.sound = true;
  return scan;
}

TarScan scan_targz(const std::string& path, TarSink* sink) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    TarScan scan;
    scan.error = std::string("cannot open: ") + std::strerror(errno);
    return scan;
  }
  const TarScan scan = scan_targz([fd](unsigned char* buf, std::size_t n) { return read_some(fd, buf, n); }, sink);
  close(fd);
  return scan;
}

}  // namespace startcfg_tool
