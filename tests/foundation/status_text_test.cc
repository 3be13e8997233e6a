// SPDX-License-Identifier: LGPL-2.1-or-later
// The text of each status code: its name and meaning, constant.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "startup_config.h"
#include "switch_settings.h"

namespace {

const std::string kSys = "STARTCFG_ERR_SYS: a system call failed";
const std::string kUnknown = "unknown status: not a status code of libstartup-config";

STARTCFG_SWITCH(StatusText, "--max-vdc 4");

TEST(StatusText, NamesEachCodeWithItsMeaning) {
  const struct {
    uint32_t status;
    std::string want;
  } cases[] = {
      {0, "success: no error"},
      {STARTCFG_ERR_CMD, "STARTCFG_ERR_CMD: a command failed, or its command line did not fit its buffer"},
      {STARTCFG_ERR_SLOT, "STARTCFG_ERR_SLOT: the slot index is not 0 or 1"},
      {STARTCFG_ERR_CMOS,
       "STARTCFG_ERR_CMOS: a CMOS write failed, or a CMOS snapshot or restore named a slot that is not 0 or 1"},
      {STARTCFG_ERR_NOMEM, "STARTCFG_ERR_NOMEM: the heap refused a command buffer"},
      {STARTCFG_ERR_OPEN, "STARTCFG_ERR_OPEN: the tar exclude file could not be created"},
      {STARTCFG_ERR_SYS_FROM_ERRNO(ENOENT), kSys + ": ENOENT (No such file or directory)"},
      {STARTCFG_ERR_SYS_FROM_ERRNO(EINVAL), kSys + ": EINVAL (Invalid argument)"},
      {STARTCFG_ERR_SYS_FROM_ERRNO(ENOSPC), kSys + ": ENOSPC (No space left on device)"},
      {STARTCFG_ERR_SYS, kSys},
      {STARTCFG_ERR_SYS | 0xFFFu, kSys + ": an error number this library does not name"},
      // Not codes of the library: near misses of the family and the others.
      {1, kUnknown},
      {0x401E0005u, kUnknown},
      {0x801E1000u, kUnknown},
      {0x001E0002u, kUnknown},
      {0xFFFFFFFFu, kUnknown},
  };
  for (const auto& c : cases) {
    const char* text = startcfg_status_text(c.status);
    ASSERT_NE(text, nullptr) << std::hex << c.status;
    EXPECT_EQ(text, c.want) << std::hex << c.status;
  }
}

// Every error number the table names reads as the C library names and
// describes it (the tests run in the C locale); a text handed out stays as
// it was through later calls.
TEST(StatusText, ErrorNumbersReadAsTheCLibraryNamesThem) {
  int named = 0;
  for (int e = 1; e <= 0xFFF; ++e) {
    const std::string text = startcfg_status_text(STARTCFG_ERR_SYS_FROM_ERRNO(e));
    if (text == kSys + ": an error number this library does not name") continue;
    ++named;
    const char* name = strerrorname_np(e);
    ASSERT_NE(name, nullptr) << "error number " << e << " named by the library only: " << text;
    EXPECT_EQ(text, kSys + ": " + name + " (" + std::strerror(e) + ")");
  }
  EXPECT_GE(named, 75) << "the error numbers POSIX names";

  const char* first = startcfg_status_text(STARTCFG_ERR_SYS_FROM_ERRNO(EACCES));
  const std::string copy = first;
  startcfg_status_text(STARTCFG_ERR_SYS_FROM_ERRNO(EIO));
  startcfg_status_text(0xFFFFFFFFu);
  EXPECT_EQ(first, copy);
  EXPECT_EQ(startcfg_status_text(STARTCFG_ERR_SYS_FROM_ERRNO(EACCES)), first) << "one constant per code";
}

}  // namespace
