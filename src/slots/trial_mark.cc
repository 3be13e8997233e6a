// SPDX-License-Identifier: LGPL-2.1-or-later
// The trial file of a slot: the state of a save on trial, kept on flash
// beside the slot's label, since every start is a new process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/fd_io.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/replace_file.h"
#include "foundation/runner.h"
#include "foundation/status.h"
#include "foundation/step.h"
#include "foundation/sync.h"
#include "foundation/unique.h"
#include "slots.h"
#include "startup_config.h"

namespace startcfg {
namespace {

const char kSaved[] = STARTCFG_TRIAL_FORMAT "\nsaved\n";
const char kBootBegun[] = STARTCFG_TRIAL_FORMAT "\nboot begun\n";

bool trial_path(char (&path)[kPathSize], uint32_t slot) {
  const char* root = get_cfg_path(slot, 1);
  return root != nullptr && join_path(path, root, STARTCFG_TRIAL_FILE);
}

}  // namespace

TrialMark read_trial_mark(uint32_t slot) {
  char path[kPathSize];
  if (!trial_path(path, slot)) return TrialMark::None;
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT || errno == ENOTDIR ? TrialMark::None : TrialMark::BootBegun;
  char text[sizeof kSaved + 1];
  std::size_t got = 0;
  while (got < sizeof text) {
    const ssize_t n = read_some(fd.get(), text + got, sizeof text - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Whatever cannot be told for sure is a trial boot that began: the next
  // start goes back rather than try a configuration once more.
  const bool saved = got == sizeof kSaved - 1 && std::memcmp(text, kSaved, got) == 0;
  return saved ? TrialMark::Saved : TrialMark::BootBegun;
}

uint32_t write_trial_mark(const char* op, uint32_t slot, TrialMark mark, bool flush) {
  char path[kPathSize];
  if (!trial_path(path, slot)) {
    log("%s: slot %d has no root for its trial file\n", op, slot);
    return STARTCFG_ERR_SLOT;
  }
  // A directory by the trial file's name (what a file system check may
  // leave) would block every save into the slot: it goes.
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    log("%s: %s is not a file: removed\n", op, path);
    if (uint32_t r = Step("/bin/rm -rf %", path).execute(Rule::Errno, op); r != kOk) return r;
  }
  if (mark == TrialMark::None) {
    if (unlink(path) != 0) {
      if (errno == ENOENT) return kOk;
      const int err = errno;
      log("%s: cannot remove %s: %s\n", op, path, std::strerror(err));
      return sys_status(err);
    }
  } else {
    const char* text = mark == TrialMark::Saved ? kSaved : kBootBegun;
    const std::size_t size = mark == TrialMark::Saved ? sizeof kSaved - 1 : sizeof kBootBegun - 1;
    if (uint32_t r = replace_file(op, path, text, size); r != kOk) return r;
  }
  if (flush) startcfg_sync_fs(get_cfg_path(slot, 1));
  return kOk;
}

int32_t trial_slot(TrialMark* mark) {
  const int32_t current = startcfg_currcfg_get(1);
  const TrialMark m = current < 0 ? TrialMark::None : read_trial_mark(static_cast<uint32_t>(current));
  if (mark != nullptr) *mark = m;
  return m == TrialMark::None ? -1 : current;
}

}  // namespace startcfg
