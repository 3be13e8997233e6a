// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library_log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {
// Diverts the library's log into a file in memory while a call runs, then reads the reasons for
// its outcome out of the text. A CapturedLog swaps the stream and the descriptor kept here, and
// its destructor puts the former ones back and replays the text to that stream. Captures therefore
// nest and must end in the reverse order of their start. check_slot and report_slot open a capture
// before they call the library and parse it before it ends.
std::FILE* g_library_log = nullptr;  // the library's log stream now
std::atomic<int> g_capture_fd{-1};
}  // namespace

int capture_fd() { return g_capture_fd.load(); }

void set_library_log(std::FILE* log) {
  g_library_log = log;
  startcfg_logfile_set(log);
}

// The former stream and descriptor are saved before anything is replaced. If the memory file
// cannot be opened, stream_ stays null, logging goes on as before and text() is empty.
CapturedLog::CapturedLog() : before_(g_library_log), before_fd_(g_capture_fd.load()) {
  // A file of its own descriptor: the commands the library runs write
  // their output into it too.  Close-on-exec, so only they get it.
  const int fd = memfd_create("startcfg-log", MFD_CLOEXEC);
  // Append mode puts each write at the end of the file, so writers that share it do not overwrite
  // one another.
  if (fd >= 0) stream_ = fdopen(fd, "a");
  // After a failed fdopen the descriptor is still ours to close; after a successful one, fclose
  // closes it.
  if (stream_ == nullptr && fd >= 0) close(fd);
  if (stream_ == nullptr) return;
  // Each line whole in the file as soon as it is logged.
  setvbuf(stream_, nullptr, _IOLBF, 0);
  set_library_log(stream_);
  g_capture_fd = fd;
}

CapturedLog::~CapturedLog() {
  if (stream_ == nullptr) return;
  // The text must be read first, as the memory file goes away with its descriptor. The library is
  // then moved off the stream before fclose, so it never logs to a closed one.
  const std::string all = text();
  set_library_log(before_);
  g_capture_fd = before_fd_;
  std::fclose(stream_);
  if (before_ != nullptr) {
    // When before_ is an enclosing capture's stream, these lines become part of that capture's
    // text.
    std::fwrite(all.data(), 1, all.size(), before_);
    flush_output(before_);
  }
}

std::string CapturedLog::text() {
  std::string all;
  if (stream_ == nullptr) return all;
  std::fflush(stream_);
  char buf[8192];
  ssize_t n;
  // pread takes its own offset, so reading leaves the position of the shared file alone.
  for (off_t at = 0; (n = pread(fileno(stream_), buf, sizeof buf, at)) > 0; at += n)
    all.append(buf, static_cast<std::size_t>(n));
  return all;
}

std::string CapturedLog::after(const std::string& prefix) {
  // The added line feed lets the first line match like the others, at its start only. With the log
  // "x: a\nx: b\n" and the prefix "x: ", rfind finds 5, from is 9 and the result is "b".
  const std::string all = "\n" + text();
  const std::size_t at = all.rfind("\n" + prefix);
  if (at == std::string::npos) return "";
  const std::size_t from = at + 1 + prefix.size();
  const std::size_t end = all.find('\n', from);
  return all.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

namespace {

// The system error whose text `line` ends in, after ": "; 0 when none.
int error_text_at_end(const std::string& line) {
  for (int e = 1; e < 134; ++e) {
    const std::string text = std::string(": ") + std::strerror(e);
    // The comparison is with strerror's words as this process gets them, so a message in another
    // language is not recognised.
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return e;
  }
  return 0;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    // On a last line without a line feed, end is npos and the length is still large enough for
    // substr to take the rest.
    lines.push_back(text.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

}  // namespace

std::optional<FailedStep> last_failed_step(const std::string& log) {
  const std::vector<std::string> lines = lines_of(log);
  const std::string head = "command:", tail = " failed with return code:";
  // Searched from the end, so that the last failure is the one returned.
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string& l = lines[i];
    const std::size_t at = l.rfind(tail);
    if (l.rfind(head, 0) != 0 || at == std::string::npos) continue;
    // "command:tar x failed with return code:2" gives the command "tar x" and the code "2".
    FailedStep step{l.substr(head.size(), at - head.size()), l.substr(at + tail.size()), ""};
    // Its output: back to the line that started it.
    const std::string start = "Executing \"" + step.command + "\".";
    // A broken pipe is what a writer meets once its reader has failed
    // (tar, once gzip has): the reader's error, when there is one, is the
    // cause, whichever of the two lines came last.
    std::string broken_pipe, last_program_line;
    // Without such a starting line the search runs back to the top of the log.
    for (std::size_t j = i; j-- > 0 && lines[j] != start;) {
      const std::string& out = lines[j];
      const std::size_t colon = out.find(": ");
      // Only lines that begin with a single word and ": " pass: "gzip: stdout: ..." does, "tar
      // (child): ..." does not.
      if (colon == std::string::npos || colon == 0 || out.find(' ') < colon) continue;
      const int e = error_text_at_end(out);
      if (e != 0 && e != EPIPE) {
        step.error = out;
        break;
      }
      // The walk is backwards, so the first line stored here and below is the last one printed;
      // the empty() tests keep earlier ones from replacing it.
      if (e == EPIPE && broken_pipe.empty()) broken_pipe = out;
      if (last_program_line.empty()) last_program_line = out;
    }
    if (step.error.empty()) step.error = !broken_pipe.empty() ? broken_pipe : last_program_line;
    return step;
  }
  return std::nullopt;
}

SlotCheck slot_check_in(CapturedLog& log, uint32_t slot, uint32_t status) {
  SlotCheck c;
  c.status = status;
  if (status == 0) return c;
  c.fault = log.after("startcfg_slot_verify: slot " + std::to_string(slot) + " is damaged: ");
  if (c.fault.empty()) {
    // Not a verdict on the slot (a bad argument, no memory): the status.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", status);
    c.fault = std::string("the check failed: ") + startcfg_status_text(status) + " (" + text + ")";
    return c;
  }
  // "a/b: too short" gives the path "a/b". path stays empty when the log held no verdict, which is
  // how callers tell the two cases apart.
  c.path = c.fault.substr(0, c.fault.find(": "));
  return c;
}

SlotCheck check_slot(uint32_t slot, uint16_t vdc) {
  CapturedLog log;
  const uint32_t st = startcfg_slot_verify(slot, vdc);
  // The result is built before log is destroyed, while its text can still be read.
  return slot_check_in(log, slot, st);
}

namespace {

void collect(void* context, uint16_t vdc, const char* category, const char* name, uint32_t state) {
  // category and name are copied into strings, so the report does not depend on the library's
  // pointers after the callback returns.
  static_cast<std::vector<FileReport>*>(context)->push_back({vdc, category, name, state});
}

}  // namespace

std::size_t SlotReport::matching() const {
  std::size_t n = 0;
  for (const auto& f : files) n += f.state == STARTCFG_FILE_MATCHES ? 1 : 0;
  return n;
}

SlotReport report_slot(uint32_t slot, uint16_t vdc) {
  SlotReport r;
  CapturedLog log;
  // collect fills r.files during this call through the context pointer; the reason for the status
  // comes from the log afterwards.
  const uint32_t st = startcfg_slot_report(slot, vdc, &r.holds, collect, &r.files);
  r.check = slot_check_in(log, slot, st);
  return r;
}

const char* file_state_name(uint32_t state) {
  switch (state) {
    case STARTCFG_FILE_MATCHES:
      return "matches";
    case STARTCFG_FILE_CHANGED:
      return "changed";
    case STARTCFG_FILE_MISSING:
      return "missing";
    case STARTCFG_FILE_ADDED:
      return "added";
    case STARTCFG_FILE_IGNORED:
      return "ignored";
    default:
      return "unknown";
  }
}

const char* holds_name(uint32_t holds) {
  switch (holds) {
    case STARTCFG_SLOT_RECORDED:
      return "recorded";
    case STARTCFG_SLOT_UNRECORDED:
      return "unrecorded";
    case STARTCFG_SLOT_NOTHING:
      return "nothing";
    default:
      return "no label";
  }
}

const char* holds_text(uint32_t holds) {
  switch (holds) {
    case STARTCFG_SLOT_RECORDED:
      return "the record of its save: every file checked against it";
    case STARTCFG_SLOT_UNRECORDED:
      return "no record: judged by reading its archives";
    case STARTCFG_SLOT_NOTHING:
      return "no configuration: a label, but no record and no stored file";
    default:
      return "no label: no save completed in it";
  }
}

}  // namespace startcfg_tool
