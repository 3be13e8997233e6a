#include "targz.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace startcfg_tool {

namespace {

constexpr std::size_t kBlock = 512;

// Header field offsets and lengths (POSIX ustar, GNU).
struct Field {
  std::size_t at, len;
};
constexpr Field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12}, kMtime{136, 12},
    kChksum{148, 8}, kLinkname{157, 100}, kMagic{257, 6}, kUname{265, 32}, kGname{297, 32}, kDevMajor{329, 8},
    kDevMinor{337, 8}, kPrefix{345, 155};
constexpr std::size_t kTypeflag = 156;

std::string field_text(const unsigned char* h, Field f) {
  const char* p = reinterpret_cast<const char*>(h + f.at);
  return std::string(p, strnlen(p, f.len));
}

struct Number {
  bool negative = false;
  uint64_t value = 0;
};

// A numeric header field read as GNU tar reads it: one leading NUL and
// leading blanks skipped, octal digits ended by a NUL or a blank, or (unless
// `octal_only`) base-256 (a first byte of 0x80, or 0xff for a negative
// value).  nullopt where tar reports the field and fails.
std::optional<Number> parse_number(const unsigned char* h, Field f, bool octal_only) {
  const unsigned char* p = h + f.at;
  const unsigned char* const end = p + f.len;
  p += *p == 0;
  while (true) {
    if (p == end) return std::nullopt;  // blanks only
    if (*p != ' ' && !(*p >= '\t' && *p <= '\r')) break;
    ++p;
  }
  Number n;
  if (*p >= '0' && *p <= '7') {
    for (; p != end && *p >= '0' && *p <= '7'; ++p) {
      if (n.value >> 61) return std::nullopt;  // overflow
      n.value = n.value << 3 | static_cast<uint64_t>(*p - '0');
    }
  } else if (!octal_only && (*p == 0x80 || *p == 0xff)) {
    n.negative = (*p & 0x40) != 0;
    uint64_t v = *p++ & 0x3f;
    if (n.negative) v ^= 0x3f;  // two's complement: work on the complement
    for (; p != end; ++p) {
      if (v >> 55) return std::nullopt;
      v = v << 8 | (n.negative ? static_cast<uint8_t>(~*p) : *p);
    }
    n.value = n.negative ? v + 1 : v;
    return n;
  }
  if (p != end && *p != 0 && *p != ' ' && !(*p >= '\t' && *p <= '\r')) return std::nullopt;
  return n;
}

std::optional<uint64_t> unsigned_field(const unsigned char* h, Field f, uint64_t max) {
  const auto n = parse_number(h, f, false);
  if (!n || (n->negative && n->value != 0) || n->value > max) return std::nullopt;
  return n->value;
}

bool known_user(const std::string& name) {
  static std::string last;
  if (name.empty()) return false;
  if (name == last) return true;
  if (getpwnam(name.c_str()) == nullptr) return false;
  last = name;
  return true;
}

bool known_group(const std::string& name) {
  static std::string last;
  if (name.empty()) return false;
  if (name == last) return true;
  if (getgrnam(name.c_str()) == nullptr) return false;
  last = name;
  return true;
}

// The fields GNU tar decodes when it lists a member, checked as it checks
// them: the mode and time always, the owner's numbers when the names do not
// resolve, the device numbers of a device.
bool fields_sound(const unsigned char* h) {
  if (!parse_number(h, kMode, false) || !parse_number(h, kMtime, false)) return false;
  if (!known_user(field_text(h, kUname)) && !unsigned_field(h, kUid, UINT32_MAX)) return false;
  if (!known_group(field_text(h, kGname)) && !unsigned_field(h, kGid, UINT32_MAX)) return false;
  const char type = static_cast<char>(h[kTypeflag]);
  if (type == '3' || type == '4')
    return unsigned_field(h, kDevMajor, UINT32_MAX) && unsigned_field(h, kDevMinor, UINT32_MAX);
  return true;
}

// The checksum as tar accepts it: the sum of the header with its checksum
// field read as blanks, taken over unsigned or over signed bytes.
bool checksum_sound(const unsigned char* h) {
  long unsigned_sum = 0, signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool blank = i >= kChksum.at && i < kChksum.at + kChksum.len;
    unsigned_sum += blank ? ' ' : h[i];
    signed_sum += blank ? ' ' : static_cast<signed char>(h[i]);
  }
  const auto recorded = parse_number(h, kChksum, true);
  if (!recorded || recorded->value > INT32_MAX) return false;
  const long sum = static_cast<long>(recorded->value);
  return sum == unsigned_sum || sum == signed_sum;
}

struct Pax {
  std::optional<std::string> path, linkpath;
  std::optional<uint64_t> size;
};

// The records of a pax extended header ("LEN KEY=VALUE\n"), parsed as tar
// parses them; false where tar reports a malformed header.  NULs after the
// records end them.
bool parse_pax(const std::string& data, Pax* pax) {
  std::size_t at = 0;
  while (true) {
    std::size_t p = at;
    while (p < data.size() && (data[p] == ' ' || data[p] == '\t')) ++p;
    if (p == data.size() || data[p] == '\0') return true;
    if (data[p] < '0' || data[p] > '9') return false;
    uint64_t len = 0;
    for (; p < data.size() && data[p] >= '0' && data[p] <= '9'; ++p) {
      if (len > (UINT64_MAX - 9) / 10) return false;
      len = len * 10 + static_cast<uint64_t>(data[p] - '0');
    }
    if (len > data.size() - at) return false;
    const std::size_t next = at + len;
    const std::size_t after_len = p;
    while (p < data.size() && (data[p] == ' ' || data[p] == '\t')) ++p;
    if (p == after_len) return false;
    const std::size_t key = p;
    std::size_t eq = key;
    while (eq < data.size() && data[eq] != '=' && data[eq] != '\0') ++eq;
    if (eq >= next || data[eq] != '=') return false;
    if (data[next - 1] != '\n') return false;
    if (pax != nullptr) {
      const std::string keyword = data.substr(key, eq - key);
      std::string value = data.substr(eq + 1, next - eq - 2);
      if (keyword == "path") {
        pax->path = value;
      } else if (keyword == "linkpath") {
        pax->linkpath = value;
      } else if (keyword == "size") {
        uint64_t v = 0;
        if (value.empty()) return false;
        for (char c : value) {
          if (c < '0' || c > '9' || v > (uint64_t{INT64_MAX} - 9) / 10) return false;
          v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        pax->size = v;
      }
    }
    at = next;
  }
}

// The tar stream inside the gzip data, fed as it is inflated.  It stops at
// the first fault; tar stops listing at the first zero block, so anything
// after one is not looked at.
class TarWalker {
 public:
  TarWalker(const TarVisitor& visit, TarScan& scan) : visit_(visit), scan_(scan) {}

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
      if (keep_) into_.append(reinterpret_cast<const char*>(p), payload);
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

  bool header() {
    const unsigned char* h = block_;
    bool zero = true;
    for (std::size_t i = 0; i < kBlock && zero; ++i) zero = h[i] == 0;
    if (zero) {
      state_ = State::kEnd;
      return true;
    }
    if (!checksum_sound(h)) return fail("bad header checksum", true);
    const char type = static_cast<char>(h[kTypeflag]);
    const auto size = unsigned_field(h, kSize, INT64_MAX);
    if (!size) return fail("bad size in header", true);
    left_ = *size;
    pad_ = (kBlock - *size % kBlock) % kBlock;
    keep_ = true;
    into_.clear();
    switch (type) {
      case 'L': state_ = State::kLongName; break;
      case 'K': state_ = State::kLongLink; break;
      case 'x': case 'X': state_ = State::kPax; break;
      case 'g': state_ = State::kGlobal; break;
      default: return member(h, type);
    }
    return left_ + pad_ > 0 || payload_done();
  }

  bool member(const unsigned char* h, char type) {
    if (!fields_sound(h)) return fail("bad numeric field in header", true);
    member_ = TarMember{};
    member_.type = type;
    if (pax_.path) {
      member_.name = *pax_.path;
    } else if (long_name_) {
      member_.name = *long_name_;
    } else {
      const std::string prefix = field_text(h, kPrefix);
      if (!prefix.empty() && std::memcmp(h + kMagic.at, "ustar", kMagic.len) == 0) member_.name = prefix + "/";
      member_.name += field_text(h, kName);
    }
    member_.link = pax_.linkpath ? *pax_.linkpath : long_link_ ? *long_link_ : field_text(h, kLinkname);
    member_.mode = static_cast<uint32_t>(parse_number(h, kMode, false)->value & 07777);
    member_.size = left_;
    // tar reads a hard link as having no data, and skips no data after a
    // directory, whatever the size field says; a pax size wins over both.
    if (pax_.size) left_ = member_.size = *pax_.size, pad_ = (kBlock - *pax_.size % kBlock) % kBlock;
    else if (type == '1') left_ = 0, pad_ = 0;
    if (type == '5') left_ = 0, pad_ = 0;
    pax_ = Pax{};
    long_name_.reset();
    long_link_.reset();
    keep_ = visit_ && (type == '0' || type == '\0' || type == '7');
    state_ = State::kData;
    return left_ + pad_ > 0 || payload_done();
  }

  // The payload of the current header is complete.
  bool payload_done() {
    const auto upto_nul = [](const std::string& s) { return s.substr(0, s.find('\0')); };
    switch (state_) {
      case State::kLongName: long_name_ = upto_nul(into_); break;
      case State::kLongLink: long_link_ = upto_nul(into_); break;
      case State::kPax:
        if (!parse_pax(into_, &pax_)) return fail("bad pax header", true);
        break;
      case State::kGlobal:
        if (!parse_pax(into_, nullptr)) return fail("bad pax header", true);
        break;
      case State::kData:
        if (visit_) visit_(member_, keep_ ? std::string_view(into_) : std::string_view());
        ++scan_.members;
        last_ = member_.name;
        break;
      case State::kHeader:
      case State::kEnd: break;
    }
    into_.clear();
    state_ = State::kHeader;
    return true;
  }

  const TarVisitor& visit_;
  TarScan& scan_;
  State state_ = State::kHeader;
  unsigned char block_[kBlock];
  std::size_t filled_ = 0;
  uint64_t left_ = 0, pad_ = 0;  // payload and padding bytes still to come
  bool keep_ = false;            // the payload is collected into into_
  std::string into_;
  TarMember member_;
  std::string last_;  // the last member read whole
  Pax pax_;
  std::optional<std::string> long_name_, long_link_;
};

bool read_whole(const std::string& path, std::vector<unsigned char>* data, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) data->reserve(static_cast<std::size_t>(st.st_size));
  unsigned char buf[1 << 16];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    data->insert(data->end(), buf, buf + n);
  }
  close(fd);
  return true;
}

// What gzip says of the bytes after a whole member: nothing, or zeros up to
// the end, is the end; the magic starts another member; anything else is
// damage (gzip warns of trailing garbage and exits non-zero).
enum class After { kEnd, kMember, kTruncated, kGarbage };
After after_member(const std::vector<unsigned char>& d, std::size_t at) {
  if (at == d.size()) return After::kEnd;
  if (d[at] == 0) {
    while (at < d.size() && d[at] == 0) ++at;
    return at == d.size() ? After::kEnd : After::kGarbage;
  }
  if (at + 1 == d.size()) return After::kTruncated;
  return d[at] == 0x1f && d[at + 1] == 0x8b ? After::kMember : After::kGarbage;
}

std::string zlib_error(const z_stream& z) {
  const std::string msg = z.msg != nullptr ? z.msg : "";
  if (msg == "incorrect data check") return "CRC mismatch";
  if (msg == "incorrect length check") return "length mismatch";
  return "bad compressed data" + (msg.empty() ? std::string() : ": " + msg);
}

}  // namespace

TarScan scan_targz(const std::string& path, const TarVisitor& visit) {
  TarScan scan;
  std::vector<unsigned char> data;
  if (!read_whole(path, &data, &scan.error)) return scan;
  if (data.empty()) {
    scan.error = "empty file";
    return scan;
  }
  if (data[0] != 0x1f || (data.size() > 1 && data[1] != 0x8b)) {
    scan.error = "not gzip";
    return scan;
  }
  TarWalker tar(visit, scan);
  // A gzip fault is named with the member being read when it was found,
  // or the one it follows; none once the tar data has ended.
  const auto gzip_fault = [&](const std::string& error) {
    scan.error = error;
    if (!tar.ended()) scan.member = tar.in_member() ? tar.current() : tar.last();
    scan.after = !tar.in_member() && !scan.member.empty();
    return scan;
  };

  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    scan.error = "out of memory";
    return scan;
  }
  std::vector<unsigned char> out(1 << 18);
  std::size_t at = 0;
  while (true) {
    z.next_in = data.data() + at;
    z.avail_in = static_cast<uInt>(data.size() - at);
    int ret = Z_OK;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      ret = inflate(&z, Z_NO_FLUSH);
      if (!tar.feed(out.data(), out.size() - z.avail_out)) {
        inflateEnd(&z);
        return scan;
      }
    } while (ret == Z_OK);
    if (ret != Z_STREAM_END) {
      const std::string error = ret == Z_BUF_ERROR ? "truncated" : ret == Z_MEM_ERROR ? "out of memory" : zlib_error(z);
      inflateEnd(&z);
      return gzip_fault(error);
    }
    at = data.size() - z.avail_in;
    const After next = after_member(data, at);
    if (next == After::kMember) {
      inflateReset(&z);
      continue;
    }
    inflateEnd(&z);
    if (next == After::kTruncated) return gzip_fault("truncated");
    if (next == After::kGarbage) return gzip_fault("data after the end");
    break;
  }
  if (!tar.finish()) return scan;
  scan.sound = true;
  return scan;
}

}  // namespace startcfg_tool
