// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's log of a call, read by the tool: the library says why it
// refused, fell back, repaired or found a slot damaged only there, and the
// tool words that reason for the operator instead of judging anew.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "startup_config.h"

namespace startcfg_tool {

// The stream --log gave (null without it): the library's log stream
// outside a capture.
void set_library_log(std::FILE* log);

// From construction to destruction the library logs into memory; the
// text is then handed on to the stream before (--log's, or an enclosing
// capture's), so --log still shows every line, in order.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Everything logged so far, commands' output included.
  std::string text();
  // The rest of the last line that begins with `prefix`; empty when none.
  std::string after(const std::string& prefix);

 private:
  std::FILE* before_;
  int before_fd_;
  std::FILE* stream_ = nullptr;
};

// The last command the library ran that failed, from its log: the
// command line, its exit code and the program's own error line (the last
// one that ends in a system error text, such as "gzip: stdout: No space
// left on device", a broken pipe only when no other; else its last
// "program: ..." line; empty when none).
struct FailedStep {
  std::string command, code, error;
};
std::optional<FailedStep> last_failed_step(const std::string& log);

// The descriptor of the innermost capture, where the library logs now;
// -1 outside any.  Read from another thread (progress) as it grows.
int capture_fd();

// The library's check of a slot and its reason: 0, or the status with
// the fault of its log line "startcfg_slot_verify: slot N is damaged:
// PATH: WHY" (`path`, and `fault` as "PATH: WHY").
struct SlotCheck {
  uint32_t status = 0;
  std::string fault;
  std::string path;
  bool sound() const { return status == 0; }
};
SlotCheck check_slot(uint32_t slot, uint16_t vdc);
// The same, read from a log that holds the library's check of `slot`:
// its last verdict on the slot.
SlotCheck slot_check_in(CapturedLog& log, uint32_t slot, uint32_t status);

// One file of a recorded slot as the library's report compares it with
// the record: its VDC, category directory, name under it and one of
// STARTCFG_FILE_*.
struct FileReport {
  uint16_t vdc;
  std::string category, name;
  uint32_t state;
};

// The library's check told in full (startcfg_slot_report): its verdict,
// what the slot holds (STARTCFG_SLOT_*) and, for a recorded slot, every
// file of every VDC tree checked, in record order.
struct SlotReport {
  SlotCheck check;
  uint32_t holds = STARTCFG_SLOT_NO_LABEL;
  std::vector<FileReport> files;
  std::size_t matching() const;
};
SlotReport report_slot(uint32_t slot, uint16_t vdc);

// "matches", "changed", "missing", "added" or "ignored".
const char* file_state_name(uint32_t state);
// "recorded", "unrecorded", "nothing" or "no label".
const char* holds_name(uint32_t holds);
// What the slot holds, in words: "no record: judged by reading its
// archives", ...
const char* holds_text(uint32_t holds);
}  // namespace startcfg_tool
