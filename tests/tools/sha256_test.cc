// SHA-256 against the test vectors of FIPS 180-2, fed whole and in pieces
// that straddle its 64-byte blocks.
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using startcfg_tool::hex;
using startcfg_tool::sha256;
using startcfg_tool::Sha256;

// Both ways of hashing are held to the same digest, so a failure only in the pieces points at what
// Sha256 carries from one update to the next.
TEST(Sha256, PublishedVectors) {
  const struct {
    const char* name;
    std::string message;
    const char* digest;
  } kCases[] = {
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // 55 and 56 bytes: the length still fits the last block, or needs another.
      {"55 bytes", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 bytes", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(hex(sha256(c.message)), c.digest) << c.name;
    // Pieces of 1 and 3 fill a block over many calls, 63 stops one byte short so that the next
    // piece crosses the boundary, 64 ends on it, 65 runs one byte over, and 1000 is 15 blocks and
    // 40 bytes.
    for (const std::size_t piece : {1, 3, 63, 64, 65, 1000}) {
      Sha256 s;
      // substr cuts the last piece to what is left: 56 bytes by 3 end in a piece of 2. The empty
      // message gets no update, only finish.
      for (std::size_t at = 0; at < c.message.size(); at += piece)
        s.update(std::string_view(c.message).substr(at, piece));
      EXPECT_EQ(hex(s.finish()), c.digest) << c.name << " in pieces of " << piece;
    }
  }
}

}  // namespace
