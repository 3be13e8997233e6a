// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzzes the reader of a slot's save record: any bytes are judged without
// a crash or an overrun, and a record it takes is written back as a text
// that reads as the same record.  The input gets its closing digest line
// made here (a mutation could hardly ever compute it), so that the reader's
// every line rule is reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "record/record.h"

namespace {

void same_or_abort(const startcfg::Record& a, const startcfg::Record& b) {
  bool same = std::strcmp(a.save.text, b.save.text) == 0 && a.open == b.open && a.vdcs.size() == b.vdcs.size() &&
              a.files.size() == b.files.size();
  for (std::size_t i = 0; same && i < a.vdcs.size(); ++i)
    same = a.vdcs[i].vdc == b.vdcs[i].vdc && std::strcmp(a.vdcs[i].save.text, b.vdcs[i].save.text) == 0;
  for (std::size_t i = 0; same && i < a.files.size(); ++i) {
    const startcfg::RecordedFile &x = a.files[i], &y = b.files[i];
    same = x.category == y.category && x.kind == y.kind && x.size == y.size &&
           std::memcmp(x.digest, y.digest, sizeof x.digest) == 0 && std::strcmp(a.name(x), b.name(y)) == 0;
  }
  if (!same) std::abort();
}

// The input without its own end line, closed by the end line of its digest.
void close_with_digest(const uint8_t* data, std::size_t size, startcfg::Grow<char>& text) {
  std::size_t body = size;
  for (std::size_t i = 0; i + 4 <= size; ++i)
    if ((i == 0 || data[i - 1] == '\n') && std::memcmp(data + i, "end ", 4) == 0) body = i;
  text.append(reinterpret_cast<const char*>(data), body);
  uint8_t sum[startcfg::kSha256Size];
  startcfg::Sha256 h;
  h.update(data, body);
  h.finish(sum);
  char hex[startcfg::kSha256HexSize];
  startcfg::sha256_hex(sum, hex);
  text.append("end ", 4);
  text.append(hex, startcfg::kSha256HexSize - 1);
  text.push('\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  startcfg::Grow<char> input;
  close_with_digest(data, size, input);
  startcfg::Record first;
  const char* why = "";
  if (!startcfg::parse_record(input.data(), input.size(), first, why)) return 0;
  startcfg::Grow<char> text;
  if (!startcfg::record_text(first, text)) return 0;
  startcfg::Record second;
  if (!startcfg::parse_record(text.data(), text.size(), second, why)) std::abort();
  same_or_abort(first, second);
  return 0;
}
