// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tar_walker.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace startcfg_tool {

using tar::kBlock;

// Cuts a tar stream that arrives in pieces of any size into headers and payloads, and shows its
// members to the sink. feed() fills block_ until header() can judge a whole block; header() starts
// an extension or calls member(), and expect() sets left_ and pad_. feed() counts these down, then
// payload_done() stores the extension or closes the member and returns to kHeader. An extension
// waits in pax_, long_name_ or long_link_ for the next member(). finish() belongs after the last
// feed(), since it is what notices a payload cut short.
bool TarWalker::feed(const unsigned char* p, std::size_t n) {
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
    // One piece may run past the payload: with left_ 10, pad_ 502 and n 100, take is 100, of which
    // 10 bytes are payload and 90 padding.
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

bool TarWalker::finish() {
  if (state_ == State::kHeader || state_ == State::kEnd) return true;
  return fail("truncated", false);
}

bool TarWalker::fail(const std::string& error, bool in_header) {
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

void TarWalker::expect(uint64_t size) {
  left_ = size;
  // 700 bytes need 324 of padding to reach 1024; the outer modulo turns the 512 that a multiple of
  // the block would give into 0.
  pad_ = (kBlock - size % kBlock) % kBlock;
}

bool TarWalker::header() {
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

bool TarWalker::member(const unsigned char* h, char type) {
  if (!tar::fields_sound(h)) return fail("bad numeric field in header", true);
  member_ = TarMember{};
  member_.type = type;
  if (pax_.path) {
    member_.name = *pax_.path;
  } else if (long_name_) {
    member_.name = *long_name_;
  } else {
    const std::string prefix = tar::text(h, tar::kPrefix);
    // The comparison covers six bytes, the NUL after "ustar" included, so a GNU header, which has
    // a blank there, does not get its prefix field read into the name.
    if (!prefix.empty() && std::memcmp(h + tar::kMagic.at, "ustar", tar::kMagic.len) == 0) member_.name = prefix + "/";
    member_.name += tar::text(h, tar::kName);
  }
  member_.link = pax_.linkpath ? *pax_.linkpath : long_link_ ? *long_link_ : tar::text(h, tar::kLinkname);
  // Dereferenced without a test because fields_sound() has already decoded this field.
  member_.mode = static_cast<uint32_t>(tar::number(h, tar::kMode, false)->value & 07777);
  member_.size = left_;
  // tar reads a hard link as having no data, and skips no data after a
  // directory, whatever the size field says; a pax size wins over both.
  if (pax_.size)
    member_.size = *pax_.size, expect(*pax_.size);
  else if (type == '1')
    expect(0);
  if (type == '5') expect(0);
  // Extensions hold for one member; left in place, they would rename the next one as well.
  pax_ = tar::Pax{};
  long_name_.reset();
  long_link_.reset();
  show_data_ = sink_ != nullptr && (type == '0' || type == '\0' || type == '7');
  state_ = State::kData;
  if (sink_ != nullptr) sink_->begin(member_);
  // With nothing to come the member ends now: the data may stop here, and finish() would take a
  // state still at kData for a truncated member.
  return left_ + pad_ > 0 || payload_done();
}

bool TarWalker::payload_done() {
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

}  // namespace startcfg_tool
