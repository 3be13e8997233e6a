// SPDX-License-Identifier: LGPL-2.1-or-later
// The tool's one-pass tar.gz reader against `gzip -t F && tar -tzf F`, the
// check it replaces: archives made by the real tar, sound ones with awkward
// names and types, and damaged ones; then archives crafted to exhaust a
// reader, which it must judge in its fixed budget.
#include "targz.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crafted_archives.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg_tool::scan_targz;
using startcfg_tool::TarMember;
using startcfg_tool::TarScan;
using startcfg_tool::TarSink;
using testing_support::capture;
using testing_support::read_file;
using testing_support::shell;
using testing_support::write_file;

const std::string kTree = "/tmp/tree";
const std::string kWork = "/tmp/targz";

// A tree with what a configuration can hold: a path of 4000 characters,
// names with a newline, a backslash, a colon or a leading dash, links, an
// empty directory, an empty file and one of several blocks.
void make_tree() {
  std::string dirs = kTree + "/long";
  while (dirs.size() - kTree.size() - 1 < 3800) dirs += "/" + std::string(100, 'd');
  ASSERT_EQ(shell("rm -rf " + kTree + " " + kWork + " && mkdir -p " + kWork + " '" + dirs + "' " + kTree +
                  "/empty && cd " + kTree +
                  " && echo config > ./-dash && echo a > 'a:b' && echo b > 'back\\slash' && "
                  "echo n > \"$(printf 'new\\nline')\" && : > empty-file"),
            0);
  // Incompressible, and the same every run.
  write_file(kTree + "/big", crafted::noise(20000, 7));
  ASSERT_EQ(shell("cd " + kTree + " && ln -s big sym && ln big hard"), 0);
  std::string file = dirs + "/";
  file += std::string(4000 - (file.size() - kTree.size() - 1), 'f');
  write_file(file, "deep\n");
}

std::string tar_of(const std::string& options) {
  const std::string tar = kWork + "/plain.tar";
  EXPECT_EQ(shell("cd " + kTree + " && tar -cf " + tar + " " + options), 0) << options;
  return read_file(tar);
}

std::string gzip_of(const std::string& tar) {
  write_file(kWork + "/g.tar", tar);
  EXPECT_EQ(shell("gzip -nf " + kWork + "/g.tar"), 0);
  return read_file(kWork + "/g.tar.gz");
}

// The offset of the first header of type `type`.
std::size_t header_of(const std::string& tar, char type) {
  for (std::size_t at = 0; at + 512 <= tar.size(); at += 512)
    if (tar[at + 156] == type && tar.compare(at + 257, 5, "ustar") == 0) return at;
  ADD_FAILURE() << "no header of type " << type;
  return 0;
}

// A header field rewritten, and the checksum made to match again.
std::string set_field(std::string tar, std::size_t header, std::size_t at, const std::string& value) {
  tar.replace(header + at, value.size(), value);
  tar.replace(header + 148, 8, 8, ' ');
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[header + i]);
  char field[9];
  std::snprintf(field, sizeof field, "%06o", sum);
  tar.replace(header + 148, 7, std::string(field, 6) + '\0');
  return tar;
}

// `tar` compressed at level 0: its data lies in stored blocks, so a byte
// flipped in one changes one byte of what comes out, which the CRC always
// catches.
std::string stored_gzip(const std::string& tar) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, tar.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(tar.data()));
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What the old check says: the reader must agree with it.
bool shell_says_sound(const std::string& path) {
  return shell("gzip -t " + path + " 2>/dev/null && tar -tzf " + path + " > /dev/null 2>&1") == 0;
}

// tar -t's way of writing a name: backslashes and newlines escaped.
std::string listed(const std::string& name) {
  std::string s;
  for (char c : name) s += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
  return s;
}

class TarGz : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_tree()); }
};

STARTCFG_SWITCH(TarGz);

TEST_F(TarGz, JudgesAsGzipAndTarDo) {
  const std::string gnu = tar_of(".");
  const std::string posix = tar_of("--format=posix .");
  const std::string global = tar_of("--format=posix --pax-option=comment:=hello ./a:b");
  const std::string small = tar_of("./a:b ./-dash");       // two members of one data block each
  const std::string small_end = small.substr(0, 4 * 512);  // without the zero blocks
  const std::string gz = gzip_of(gnu);
  const auto truncated = [&](std::size_t n) { return gz.substr(0, n); };
  // Only where a flip is damage whatever the data: the gzip header, the
  // CRC, the length, a stored block's data.
  const auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x5a);
    return s;
  };
  const auto flipped = [&](std::size_t at) { return flip(gz, at); };
  const std::string stored = stored_gzip(gnu);
  const std::size_t stored_at = 10 + 5 + 3000;  // the gzip header, the stored block's header, 3000 bytes in
  EXPECT_EQ(stored[stored_at], gnu[3000]) << "not inside the first stored block";
  std::string base256 = small;
  {
    std::string size(12, '\0');
    size[0] = '\x80';
    size[11] = 2;  // "a\n"
    base256 = set_field(small, 0, 124, size);
  }
  std::string signed_sum = set_field(small, 0, 500, "\xe9\xe9");
  {
    // The checksum of the signed sum, which tar also accepts.
    signed_sum.replace(148, 8, 8, ' ');
    int sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<signed char>(signed_sum[i]);
    char field[9];
    std::snprintf(field, sizeof field, "%06o", sum);
    signed_sum.replace(148, 7, std::string(field, 6) + '\0');
  }
  std::string bad_sum = small;
  bad_sum[1024 + 100] ^= 1;  // the second member's mode: its checksum no longer matches
  std::string bad_pax = posix;
  bad_pax[header_of(posix, 'x') + 512] = 'z';  // the first record loses its length
  std::string bad_mode = set_field(small, 0, 100, "zzzzzzz");
  std::string short_data = small_end.substr(0, 4 * 512 - 100);

  const struct {
    const char* name;
    std::string bytes;
    bool sound;
  } kCases[] = {
      {"gnu format", gz, true},
      {"posix format", gzip_of(posix), true},
      {"global pax header", gzip_of(global), true},
      {"empty archive", gzip_of(tar_of("-T /dev/null")), true},
      {"two gzip members", gzip_of(small.substr(0, 1024)) + gzip_of(small.substr(1024)), true},
      {"zeros after the gzip data", gz + std::string(10, '\0'), true},
      {"no zero blocks", gzip_of(small_end), true},
      {"a lone zero block", gzip_of(small_end + std::string(512, '\0')), true},
      {"a lone zero block, then garbage", gzip_of(small_end + std::string(512, '\0') + std::string(512, 'x')), true},
      {"data after the end of the tar", gzip_of(small + std::string(3000, 'x')), true},
      {"a partial block after the last member", gzip_of(small_end + "xyz"), true},
      {"size in base-256", gzip_of(base256), true},
      {"signed header checksum", gzip_of(signed_sum), true},
      {"empty tar data", gzip_of(""), true},
      {"zero-length file", "", false},
      {"not gzip", small, false},
      {"garbage", std::string(4000, 'x'), false},
      {"gzip of text", gzip_of(std::string(2000, 'x')), false},
      {"stored blocks", stored, true},
      {"a flipped byte in the compression method", flipped(2), false},
      {"a flipped byte in the gzip flags", flipped(3), false},
      {"a flipped byte in stored data", flip(stored, stored_at), false},
      {"CRC changed", flipped(gz.size() - 8), false},
      {"CRC's last byte changed", flipped(gz.size() - 5), false},
      {"length changed", flipped(gz.size() - 2), false},
      {"length's first byte changed", flipped(gz.size() - 4), false},
      {"truncated in the gzip header", truncated(5), false},
      {"truncated early", truncated(100), false},
      {"truncated in the middle", truncated(gz.size() / 2), false},
      {"truncated in the trailer", truncated(gz.size() - 4), false},
      {"truncated by one byte", truncated(gz.size() - 1), false},
      {"garbage after the gzip data", gz + "xyz", false},
      {"one byte after the gzip data", gz + "\x1f", false},
      {"zero, then another gzip member", gz + std::string(1, '\0') + gz, false},
      {"tar data cut in a member", gzip_of(short_data), false},
      {"bad header checksum", gzip_of(bad_sum), false},
      {"bad pax record", gzip_of(bad_pax), false},
      {"bad mode field", gzip_of(bad_mode), false},
  };
  for (const auto& c : kCases) {
    const std::string path = kWork + "/case.tar.gz";
    write_file(path, c.bytes);
    EXPECT_EQ(shell_says_sound(path), c.sound) << c.name << ": the case is not what it claims";
    const TarScan scan = scan_targz(path);
    EXPECT_EQ(scan.sound, c.sound) << c.name << ": " << scan.error;
    EXPECT_EQ(scan.error.empty(), scan.sound) << c.name;
  }
}

TEST_F(TarGz, ShowsEveryMemberWithItsData) {
  for (const char* format : {"--format=gnu", "--format=posix"}) {
    write_file(kWork + "/a.tar.gz", gzip_of(tar_of(std::string(format) + " .")));
    // The members as shown, each file's data put together from its pieces.
    struct Collect : TarSink {
      std::vector<std::string> names;
      std::string deep, link, content;
      std::map<std::string, std::pair<char, std::string>> linked;  // ./big and ./hard: one holds the data
      void begin(const TarMember&) override { content.clear(); }
      void data(std::string_view piece) override { content += piece; }
      void end(const TarMember& m) override {
        names.push_back(listed(m.name));
        if (m.name == "./big" || m.name == "./hard") linked[m.name] = {m.type, m.type == '1' ? m.link : content};
        if (m.name.size() > 4000) deep = content;
        if (m.name == "./sym") link = std::string(1, m.type) + m.link;
      }
    } c;
    const TarScan scan = scan_targz(kWork + "/a.tar.gz", &c);
    auto& names = c.names;
    auto& linked = c.linked;
    const auto& deep = c.deep;
    const auto& link = c.link;
    ASSERT_TRUE(scan.sound) << format << ": " << scan.error;
    EXPECT_EQ(scan.members, names.size());
    std::string want = capture("tar -tzf " + kWork + "/a.tar.gz");
    std::string got;
    for (const auto& n : names) got += n + "\n";
    EXPECT_EQ(got, want) << format;
    const auto& [first, second] =
        linked["./big"].first == '0' ? std::pair("./big", "./hard") : std::pair("./hard", "./big");
    EXPECT_EQ(linked[first], std::pair('0', read_file(kTree + "/big"))) << format;
    EXPECT_EQ(linked[second], std::pair('1', std::string(first))) << format;
    EXPECT_EQ(deep, "deep\n") << format;
    EXPECT_EQ(link, "2big") << format;
  }
}

// The first damaged member is named: the one whose data is cut, or the one
// a broken header follows.
TEST_F(TarGz, NamesTheFirstDamagedMember) {
  const std::string small = tar_of("./a:b ./-dash ./big");
  std::string bad_sum = small;
  bad_sum[1024 + 100] ^= 1;  // the header of -dash
  const struct {
    const char* name;
    std::string bytes;
    std::string error, member;
    bool after;
  } kCases[] = {
      {"header after a:b", gzip_of(bad_sum), "bad header checksum", "./a:b", true},
      {"data of big cut", gzip_of(small.substr(0, 6 * 512)), "truncated", "./big", false},
      {"CRC",
       [&] {
         std::string g = gzip_of(small);
         g[g.size() - 8] ^= 1;
         return g;
       }(),
       "CRC mismatch", "", false},
      {"length",
       [&] {
         std::string g = gzip_of(small);
         g[g.size() - 1] ^= 1;
         return g;
       }(),
       "length mismatch", "", false},
      {"compressed data cut", gzip_of(small).substr(0, 2000), "truncated", "./big", false},
      {"first header", gzip_of(std::string(1024, 'x')), "bad header checksum", "", false},
      {"empty", "", "empty file", "", false},
      {"garbage", "PK\3\4xxxx", "not gzip", "", false},
  };
  for (const auto& c : kCases) {
    write_file(kWork + "/n.tar.gz", c.bytes);
    const TarScan scan = scan_targz(kWork + "/n.tar.gz");
    EXPECT_FALSE(scan.sound) << c.name;
    EXPECT_EQ(scan.error, c.error) << c.name;
    EXPECT_EQ(scan.member, c.member) << c.name;
    EXPECT_EQ(scan.after, c.after) << c.name;
  }
}

STARTCFG_SWITCH(TarGzStream);

// A large member reaches the sink in pieces of at most a chunk, which put
// together are its data, however the archive's bytes arrive: in big reads
// or a few bytes at a time.
TEST(TarGzStream, DataInBoundedPieces) {
  const std::string content = crafted::noise(1 << 20, 3);
  const std::string gz =
      crafted::gzip(crafted::header("./big", '0', content.size()) + crafted::padded(content) + crafted::end_blocks());
  for (const std::size_t read_size : {std::size_t{1} << 20, std::size_t{7}}) {
    struct Pieces : TarSink {
      std::string content;
      std::size_t largest = 0, count = 0, ends = 0;
      void data(std::string_view piece) override {
        content += piece;
        largest = std::max(largest, piece.size());
        ++count;
      }
      void end(const TarMember&) override { ++ends; }
    } p;
    std::size_t at = 0;
    const TarScan scan = scan_targz(
        [&](unsigned char* buf, std::size_t n) {
          const std::size_t take = std::min({n, read_size, gz.size() - at});
          std::memcpy(buf, gz.data() + at, take);
          at += take;
          return static_cast<ssize_t>(take);
        },
        &p);
    ASSERT_TRUE(scan.sound) << read_size << ": " << scan.error;
    EXPECT_EQ(p.ends, 1u) << read_size;
    EXPECT_TRUE(p.content == content) << read_size;
    EXPECT_LE(p.largest, startcfg_tool::kTarChunk) << read_size;
    EXPECT_GE(p.count, content.size() / startcfg_tool::kTarChunk) << read_size;
  }
}

// Archives crafted to make a reader allocate without bound or choke, and
// sound ones with odd names and links: judged, named, within the budget.
// Where the reader's bound is not involved, the real gzip and tar agree.
TEST(TarGzStream, CraftedArchives) {
  ASSERT_EQ(shell("mkdir -p " + kWork), 0);
  const auto cases = crafted::archives(64 * 1024);
  ASSERT_GE(cases.size(), 15u);
  for (const auto& c : cases) {
    const std::string path = kWork + "/" + c.name + ".tar.gz";
    write_file(path, c.bytes);
    const TarScan scan = scan_targz(path);
    EXPECT_EQ(scan.sound, c.sound) << c.name << ": " << scan.error;
    EXPECT_EQ(scan.error, c.error) << c.name;
    EXPECT_EQ(scan.member, c.member) << c.name;
    if (c.error.find("over 64 KiB") == std::string::npos) {
      EXPECT_EQ(shell_says_sound(path), c.sound) << c.name << ": the case is not what it claims";
    }
  }
}

}  // namespace
