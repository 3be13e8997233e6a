// SPDX-License-Identifier: LGPL-2.1-or-later
// The tar stream inside a tar.gz archive, walked as it is inflated: each
// header judged as GNU tar lists it, GNU long names and pax headers
// resolved, each member shown to a TarSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tar_fields.h"
#include "targz.h"

namespace startcfg_tool {

// The tar stream inside the gzip data, fed as it is inflated.  It stops at
// the first fault; tar stops listing at the first zero block, so anything
// after one is not looked at.
class TarWalker {
 public:
  TarWalker(TarSink* sink, TarScan& scan) : sink_(sink), scan_(scan) {}

  // False once the archive is found damaged (scan_.error says why).
  bool feed(const unsigned char* p, std::size_t n);

  // At the end of the data: a member cut short is damage; a partial block
  // where a header would start is dropped, as tar drops it.
  bool finish();

  const std::string& current() const { return member_.name; }
  bool in_member() const { return state_ == State::kData; }
  bool ended() const { return state_ == State::kEnd; }
  const std::string& last() const { return last_; }

 private:
  enum class State { kHeader, kData, kLongName, kLongLink, kPax, kGlobal, kEnd };

  bool fail(const std::string& error, bool in_header);
  // Sets the payload still to come: `size` bytes and the padding to the block.
  void expect(uint64_t size);
  bool header();
  bool member(const unsigned char* h, char type);
  // The payload of the current header is complete.
  bool payload_done();

  TarSink* sink_;
  TarScan& scan_;
  State state_ = State::kHeader;
  unsigned char block_[tar::kBlock];
  std::size_t filled_ = 0;
  uint64_t left_ = 0, pad_ = 0;  // payload and padding bytes still to come
  bool show_data_ = false;       // the member's data goes to the sink
  std::string meta_;             // a long name or pax header, at most kTarMetaLimit bytes
  TarMember member_;
  std::string last_;  // the last member read whole
  tar::Pax pax_;
  std::optional<std::string> long_name_, long_link_;
};

}  // namespace startcfg_tool
