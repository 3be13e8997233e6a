// SPDX-License-Identifier: LGPL-2.1-or-later
// SHA-256 against published and known digests, on every block function
// this CPU runs (the portable one always, the SHA extensions' one when the
// CPU has them), fed whole and in pieces that straddle its 64-byte blocks
// and its padding; and the digest of a descriptor, from a file, a pipe and
// a directory that cannot be read.
#include "digest/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "digest/sha256_blocks.h"

namespace {

using startcfg::kSha256HexSize;
using startcfg::kSha256Size;
using startcfg::Sha256;
using startcfg::Sha256Blocks;

struct BlockFunction {
  const char* name;
  Sha256Blocks blocks;
};

// The portable one, and the SHA extensions' one when this CPU has them.
std::vector<BlockFunction> block_functions() {
  std::vector<BlockFunction> all{{"portable", startcfg::sha256_blocks_portable}};
  if (Sha256Blocks shani = startcfg::sha256_blocks_shani()) all.push_back({"SHA extensions", shani});
  return all;
}

std::string hex(const uint8_t digest[kSha256Size]) {
  char s[kSha256HexSize];
  std::memset(s, 'x', sizeof s);  // so that a missing NUL shows
  startcfg::sha256_hex(digest, s);
  return std::string(s, strnlen(s, sizeof s));
}

// `message` fed in pieces of the sizes in `pieces`, over and over.
std::string digest_in_pieces(Sha256Blocks blocks, const std::string& message, const std::vector<std::size_t>& pieces) {
  Sha256 h(blocks);
  for (std::size_t at = 0, i = 0; at < message.size(); ++i) {
    const std::size_t n = std::min(pieces[i % pieces.size()], message.size() - at);
    h.update(message.data() + at, n);
    at += n;
  }
  uint8_t d[kSha256Size];
  h.finish(d);
  return hex(d);
}

std::string digest_of(Sha256Blocks blocks, const std::string& message) {
  return digest_in_pieces(blocks, message, {message.size() + 1});
}

// Bytes that differ from word to word and within a word, so that a byte
// order mistake shows.
std::string pattern(std::size_t n, std::size_t from = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((from + i) * 31 + 7);
  return s;
}

const struct {
  const char* name;
  std::string message;
  const char* digest;
} kVectors[] = {
    // The published ones.
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // Lengths at the padding's edges (digests from coreutils' sha256sum):
    // up to 55 bytes the length fits the last block, from 56 it needs
    // another; 64 and 128 end on a block.
    {"55 bytes", pattern(55), "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
    {"56 bytes", pattern(56), "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
    {"63 bytes", pattern(63), "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
    {"64 bytes", pattern(64), "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
    {"65 bytes", pattern(65), "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
    {"119 bytes", pattern(119), "3d610547d68216dedf7435a4fb6260353911f6b3fd3f18805ddb8be285d726fe"},
    {"120 bytes", pattern(120), "1f80156a804cb7862ad113e8200e9d74499723e7c7854d5f48776d3148e09656"},
    {"128 bytes", pattern(128), "cc548ca2dec1f6fe4f58b2e27aa9c7521607df1130d140b55a4dad0665302356"},
    {"1000 bytes", pattern(1000), "5097e7d587352f5097062ae679f37bda5802d9f875aba14c8cb4d1a188ada179"},
};

// Piece sizes: one byte at a time, around a block, across the 55/56 edge,
// and a mix that leaves the buffer at every kind of fill.
const std::vector<std::size_t> kPieces[] = {
    {1}, {3}, {55}, {56}, {63}, {64}, {65}, {1000}, {1, 63, 64, 65, 55, 9, 200}};

std::string describe(const std::vector<std::size_t>& pieces) {
  std::ostringstream s;
  for (std::size_t i = 0; i < pieces.size(); ++i) s << (i > 0 ? "," : "") << pieces[i];
  return s.str();
}

TEST(Sha256, EveryBlockFunctionOfThisCpuGivesTheKnownDigestsWholeAndInPieces) {
  for (const BlockFunction& f : block_functions()) {
    SCOPED_TRACE(f.name);
    for (const auto& v : kVectors) {
      EXPECT_EQ(digest_of(f.blocks, v.message), v.digest) << v.name;
      for (const auto& pieces : kPieces)
        EXPECT_EQ(digest_in_pieces(f.blocks, v.message, pieces), v.digest)
            << v.name << " in pieces of " << describe(pieces);
    }
  }
}

TEST(Sha256, TheDefaultIsTheShaExtensionsExactlyWhenTheCpuHasThem) {
  // The kernel's view of the CPU, from its first processor's flags.
  bool sha = false, sse41 = false;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.compare(0, 5, "flags") != 0) continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) sha |= w == "sha_ni", sse41 |= w == "sse4_1";
    break;
  }
#if defined(__x86_64__) || defined(__i386__)
  const bool expected = sha && sse41;
#else
  const bool expected = false;
#endif
  EXPECT_EQ(startcfg::sha256_blocks_shani() != nullptr, expected);
  EXPECT_EQ(startcfg::sha256_blocks_best(),
            expected ? startcfg::sha256_blocks_shani() : Sha256Blocks{startcfg::sha256_blocks_portable});

  Sha256 h;  // the default, on a known digest
  h.update("abc", 3);
  uint8_t d[kSha256Size];
  h.finish(d);
  EXPECT_EQ(hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, EveryLengthGivesOneDigestWhateverTheBlockFunctionAndThePieces) {
  // Lengths 0 to 300 cross every padding case several times; the messages
  // start one byte into their buffer, so that no block is aligned.
  const std::string buffer = pattern(301 + 1);
  const std::vector<BlockFunction> functions = block_functions();
  for (std::size_t n = 0; n <= 300; ++n) {
    const std::string message = buffer.substr(1, n);
    const std::string want = digest_of(startcfg::sha256_blocks_portable, message);
    for (const BlockFunction& f : functions) {
      EXPECT_EQ(digest_of(f.blocks, message), want) << f.name << ", " << n << " bytes";
      EXPECT_EQ(digest_in_pieces(f.blocks, message, {1}), want) << f.name << ", " << n << " bytes one at a time";
      EXPECT_EQ(digest_in_pieces(f.blocks, message, {7, 64, 0, 33}), want) << f.name << ", " << n << " bytes mixed";
    }
  }
}

TEST(Sha256, AnEmptyPieceChangesNothingEvenWithoutData) {
  for (const BlockFunction& f : block_functions()) {
    Sha256 h(f.blocks);
    h.update(nullptr, 0);
    h.update("ab", 2);
    h.update(nullptr, 0);
    h.update("c", 1);
    uint8_t d[kSha256Size];
    h.finish(d);
    EXPECT_EQ(hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") << f.name;
  }
}

// ---- Descriptors -----------------------------------------------------------

struct FdDigest {
  bool ok;
  int err;
  std::string hex;
  uint64_t bytes;
};

FdDigest digest_fd(int fd) {
  uint8_t d[kSha256Size];
  std::memset(d, 0xee, sizeof d);
  uint64_t bytes = 12345;
  errno = 0;
  const bool ok = startcfg::sha256_fd(fd, d, &bytes);
  return {ok, errno, hex(d), bytes};
}

TEST(Sha256Fd, AFileFromItsOffsetInPiecesOfItsReads) {
  // Past several 64 KiB reads, and ending inside one.
  const std::string content = pattern(3 * 65536 + 1000);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  const struct {
    off_t from;
    std::size_t bytes;
  } kCases[] = {{0, content.size()},
                {1000, content.size() - 1000},
                {65536, content.size() - 65536},
                {static_cast<off_t>(content.size()), 0}};
  for (const auto& c : kCases) {
    ASSERT_EQ(lseek(fd, c.from, SEEK_SET), c.from);
    const FdDigest got = digest_fd(fd);
    EXPECT_TRUE(got.ok) << "from " << c.from << ": " << std::strerror(got.err);
    EXPECT_EQ(got.hex, digest_of(startcfg::sha256_blocks_portable, content.substr(c.from))) << "from " << c.from;
    EXPECT_EQ(got.bytes, c.bytes) << "from " << c.from;
  }
  std::fclose(file);
}

TEST(Sha256Fd, APipeToItsEnd) {
  // More than a pipe holds, written in pieces while the digest reads.
  const std::string content = pattern(1000003);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < content.size();) {
      const ssize_t n = write(p[1], content.data() + at, std::min<std::size_t>(40000, content.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(p[1]);
  });
  const FdDigest got = digest_fd(p[0]);
  writer.join();
  close(p[0]);
  EXPECT_TRUE(got.ok) << std::strerror(got.err);
  EXPECT_EQ(got.hex, digest_of(startcfg::sha256_blocks_portable, content));
  EXPECT_EQ(got.bytes, content.size());
}

TEST(Sha256Fd, AReadErrorIsFalseWithItsErrnoAndTouchesNothing) {
  const int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const int closed = dup(dir);
  ASSERT_GE(closed, 0);
  close(closed);
  const struct {
    const char* name;
    int fd;
    int err;
  } kCases[] = {{"a directory", dir, EISDIR}, {"a closed descriptor", closed, EBADF}};
  for (const auto& c : kCases) {
    const FdDigest got = digest_fd(c.fd);
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_EQ(got.err, c.err) << c.name << ": " << std::strerror(got.err);
    EXPECT_EQ(got.hex, std::string(2 * kSha256Size, 'e')) << c.name;
    EXPECT_EQ(got.bytes, 12345u) << c.name;
  }
  close(dir);
}

}  // namespace
