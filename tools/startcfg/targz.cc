#include "targz.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "tar_fields.h"

namespace startcfg_tool {

namespace {

using tar::kBlock;

// The tar stream inside the gzip data, fed as it is inflated.  It stops at
// the first fault; tar stops listing at the first zero block, so anything
// after one is not looked at.
class TarWalker {
 public:
  TarWalker(TarSink* sink, TarScan& scan) : sink_(sink), scan_(scan) {}

  // False once the archive is found damaged (scan_.error says why).
  bool feed(const unsigned char* p, std::size_t n) {
    while (n > 0 && state_ != State::kEnd) {
      if (state_ == State::kHeader) {
        const std::size_t take = std::min(n, kBlock - filled_);
        std::memcpy(block_ + filled_, p, take);
        filled_ += take, p += take, n -= take;
        if (filled_ == kBlock) {
          filled_ = 0;
          if (!header()) return false;
        }
        continue;
      }
      // Payload bytes, then the padding to the block.
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(n, left_ + pad_));
      const std::size_t payload = static_cast<std::size_t>(std::min<uint64_t>(take, left_));
      if (payload > 0) {
        if (state_ != State::kData) {
          meta_.append(reinterpret_cast<const char*>(p), payload);
        } else if (show_data_) {
          sink_->data(std::string_view(reinterpret_cast<const char*>(p), payload));
        }
      }
      left_ -= payload;
      pad_ -= take - payload;
      p += take, n -= take;
      if (left_ == 0 && pad_ == 0 && !payload_done()) return false;
    }
    return true;
  }

  // At the end of the data: a member cut short is damage; a partial block
  // where a header would start is dropped, as tar drops it.
  bool finish() {
    if (state_ == State::kHeader || state_ == State::kEnd) return true;
    return fail("truncated", false);
  }

  const std::string& current() const { return member_.name; }
  bool in_member() const { return state_ == State::kData; }
  bool ended() const { return state_ == State::kEnd; }
  const std::string& last() const { return last_; }

 private:
  enum class State { kHeader, kData, kLongName, kLongLink, kPax, kGlobal, kEnd };

  bool fail(const std::string& error, bool in_header) {
    scan_.error = error;
    if (in_header || state_ != State::kData) {
      // A fault in a header or its extension: it lies after the last member
      // read, before the next.
      scan_.member = last_;
      scan_.after = !last_.empty();
    } else {
      scan_.member = member_.name;
    }
    return false;
  }

  // Sets the payload still to come: `size` bytes and the padding to the block.
  void expect(uint64_t size) {
    left_ = size;
    pad_ = (kBlock - size % kBlock) % kBlock;
  }

  bool header() {
    const unsigned char* h = block_;
    bool zero = true;
    for (std::size_t i = 0; i < kBlock && zero; ++i) zero = h[i] == 0;
    if (zero) {
      state_ = State::kEnd;
      return true;
    }
    if (!tar::checksum_sound(h)) return fail("bad header checksum", true);
    const char type = static_cast<char>(h[tar::kTypeflag]);
    const auto size = tar::unsigned_number(h, tar::kSize, INT64_MAX);
    if (!size) return fail("bad size in header", true);
    expect(*size);
    meta_.clear();
    switch (type) {
      case 'L':
        state_ = State::kLongName;
        break;
      case 'K':
        state_ = State::kLongLink;
        break;
      case 'x':
      case 'X':
        state_ = State::kPax;
        break;
      case 'g':
        state_ = State::kGlobal;
        break;
      default:
        return member(h, type);
    }
    // What is kept of a header's extension is bounded, whatever it declares.
    if (*size > kTarMetaLimit)
      return fail(type == 'L' || type == 'K' ? "long name over 64 KiB" : "pax header over 64 KiB", true);
    return left_ + pad_ > 0 || payload_done();
  }

  bool member(const unsigned char* h, char type) {
    if (!tar::fields_sound(h)) return fail("bad numeric field in header", true);
    member_ = TarMember{};
    member_.type = type;
    if (pax_.path) {
      member_.name = *pax_.path;
    } else if (long_name_) {
      member_.name = *long_name_;
    } else {
      const std::string prefix = tar::text(h, tar::kPrefix);
      if (!prefix.empty() && std::memcmp(h + tar::kMagic.at, "ustar", tar::kMagic.len) == 0)
        member_.name = prefix + "/";
      member_.name += tar::text(h, tar::kName);
    }
    member_.link = pax_.linkpath ? *pax_.linkpath : long_link_ ? *long_link_ : tar::text(h, tar::kLinkname);
    member_.mode = static_cast<uint32_t>(tar::number(h, tar::kMode, false)->value & 07777);
    member_.size = left_;
    // tar reads a hard link as having no data, and skips no data after a
    // directory, whatever the size field says; a pax size wins over both.
    if (pax_.size)
      member_.size = *pax_.size, expect(*pax_.size);
    else if (type == '1')
      expect(0);
    if (type == '5') expect(0);
    pax_ = tar::Pax{};
    long_name_.reset();
    long_link_.reset();
    show_data_ = sink_ != nullptr && (type == '0' || type == '\0' || type == '7');
    state_ = State::kData;
    if (sink_ != nullptr) sink_->begin(member_);
    return left_ + pad_ > 0 || payload_done();
  }

  // The payload of the current header is complete.
  bool payload_done() {
    const auto upto_nul = [](const std::string& s) { return s.substr(0, s.find('\0')); };
    switch (state_) {
      case State::kLongName:
        long_name_ = upto_nul(meta_);
        break;
      case State::kLongLink:
        long_link_ = upto_nul(meta_);
        break;
      case State::kPax:
        if (!tar::parse_pax(meta_, &pax_)) return fail("bad pax header", true);
        break;
      case State::kGlobal:
        if (!tar::parse_pax(meta_, nullptr)) return fail("bad pax header", true);
        break;
      case State::kData:
        if (sink_ != nullptr) sink_->end(member_);
        ++scan_.members;
        last_ = member_.name;
        break;
      case State::kHeader:
      case State::kEnd:
        break;
    }
    meta_.clear();
    state_ = State::kHeader;
    return true;
  }

  TarSink* sink_;
  TarScan& scan_;
  State state_ = State::kHeader;
  unsigned char block_[kBlock];
  std::size_t filled_ = 0;
  uint64_t left_ = 0, pad_ = 0;  // payload and padding bytes still to come
  bool show_data_ = false;       // the member's data goes to the sink
  std::string meta_;             // a long name or pax header, at most kTarMetaLimit bytes
  TarMember member_;
  std::string last_;  // the last member read whole
  tar::Pax pax_;
  std::optional<std::string> long_name_, long_link_;
};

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
      if (got < 0 && errno == EINTR) continue;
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
  const TarScan scan = scan_targz([fd](unsigned char* buf, std::size_t n) { return read(fd, buf, n); }, sink);
  close(fd);
  return scan;
}

}  // namespace startcfg_tool
