#include "library_log.h"

#include <sys/mman.h>
#include <unistd.h>

#include "startup_config.h"

namespace startcfg_tool {

namespace {
std::FILE* g_library_log = nullptr;  // the library's log stream now
}  // namespace

void set_library_log(std::FILE* log) {
  g_library_log = log;
  startcfg_logfile_set(log);
}

CapturedLog::CapturedLog() : before_(g_library_log) {
  // A file of its own descriptor: the commands the library runs write
  // their output into it too.  Close-on-exec, so only they get it.
  const int fd = memfd_create("startcfg-log", MFD_CLOEXEC);
  if (fd >= 0) stream_ = fdopen(fd, "a");
  if (stream_ == nullptr && fd >= 0) close(fd);
  if (stream_ != nullptr) set_library_log(stream_);
}

CapturedLog::~CapturedLog() {
  if (stream_ == nullptr) return;
  const std::string all = text();
  set_library_log(before_);
  std::fclose(stream_);
  if (before_ != nullptr) {
    std::fwrite(all.data(), 1, all.size(), before_);
    std::fflush(before_);
  }
}

std::string CapturedLog::text() {
  std::string all;
  if (stream_ == nullptr) return all;
  std::fflush(stream_);
  char buf[8192];
  ssize_t n;
  for (off_t at = 0; (n = pread(fileno(stream_), buf, sizeof buf, at)) > 0; at += n)
    all.append(buf, static_cast<std::size_t>(n));
  return all;
}

std::string CapturedLog::after(const std::string& prefix) {
  const std::string all = "\n" + text();
  const std::size_t at = all.rfind("\n" + prefix);
  if (at == std::string::npos) return "";
  const std::size_t from = at + 1 + prefix.size();
  const std::size_t end = all.find('\n', from);
  return all.substr(from, end == std::string::npos ? std::string::npos : end - from);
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
  c.path = c.fault.substr(0, c.fault.find(": "));
  return c;
}

SlotCheck check_slot(uint32_t slot, uint16_t vdc) {
  CapturedLog log;
  const uint32_t st = startcfg_slot_verify(slot, vdc);
  return slot_check_in(log, slot, st);
}

}  // namespace startcfg_tool
