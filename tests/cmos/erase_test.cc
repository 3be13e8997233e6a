// SPDX-License-Identifier: LGPL-2.1-or-later
// Erasing the management entries and the boot mode.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cmos/cmos_tags.h"
#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::cmos_bytes;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::set_cmos_bytes;
using testing_support::shell;

// Checks the two erase calls from three sides: the raw CMOS bytes, the tag texts read back through
// the library, and the logs of transfers, scripts and messages. The address erase writes its five
// types first and then runs the script named here, whose failure is logged without changing the
// result. The boot-mode erase is a separate call that writes type 10.
const char* const kScript = "/etc/rc.d/rcS.d/S45syncipcmos";

STARTCFG_SWITCH(CmosErase);

TEST(CmosErase, AddressEntriesThenTheScript) {
  // Nonzero values everywhere, so that an entry the erase skipped would be noticed.
  for (int type : {1, 2, 3, 9}) set_cmos_bytes(type, "\x11\x22\x33\x44");
  set_cmos_bytes(8, std::string(16, '\x66'));
  set_cmos_bytes(10, "\x05");
  LogCapture log;
  EXPECT_EQ(startcfg_erase_cmos_ip_addr(), 0u);
  EXPECT_EQ(cmos_bytes(1, 4), std::string(4, '\0'));
  EXPECT_EQ(cmos_bytes(8, 16), std::string(16, '\0'));
  EXPECT_EQ(cmos_bytes(9, 4), std::string(4, '\0'));
  EXPECT_EQ(cmos_bytes(2, 4), std::string("\xFF\xFF\xFF\x00", 4));
  EXPECT_EQ(cmos_bytes(3, 4), std::string(4, '\0'));
  EXPECT_EQ(cmos_bytes(10, 1), "\x05") << "the boot mode is not part of it";
  // The order is fixed as well as the set: the address, types 8 and 9, the mask, then the gateway,
  // each with its own open.
  EXPECT_EQ(read_file("/sim/cmos.log"),
            "open\nwrite 1 4\nopen\nwrite 8 16\nopen\nwrite 9 4\nopen\nwrite 2 4\nopen\nwrite 3 4\n");
  EXPECT_EQ(read_file("/sim/calls.log"), std::string(kScript) + "\n");
  EXPECT_EQ(log.text(),
            "calling S45syncipcmos script to sync up the file: /etc/network/interfaces\n"
            "finished erasing cmos ip address\n");
  EXPECT_STREQ(startcfg::cmos_tag_find("MGMT_MASK_TAG")->get(nullptr), "255.255.255.0");
}

TEST(CmosErase, BootMode) {
  set_cmos_bytes(10, "\x05");
  LogCapture log;
  EXPECT_EQ(startcfg_erase_cmos_bootmode(), 0u);
  EXPECT_EQ(cmos_bytes(10, 1), std::string(1, '\0'));
  EXPECT_EQ(log.text(), "finished erasing cmos bootmode\n");
}

// After both erases every tag of the header's table reads as its value
// there (the tool's dry run of a boot erase shows these), and the other
// tags are left as they were.
TEST(CmosErase, TagsReadAsTheErasedTableSays) {
  // Gives each tag a value other than its erased one, so a tag that reads as erased afterwards was
  // really written.
  ASSERT_EQ(startcfg_cmos_tag_write("CONSOLE_TAG", "9 -1"), 0u);
  ASSERT_EQ(startcfg_cmos_tag_write("MGMT_IP_TAG", "10.1.2.3"), 0u);
  ASSERT_EQ(startcfg_cmos_tag_write("MGMT_MASK_TAG", "255.255.0.0"), 0u);
  ASSERT_EQ(startcfg_cmos_tag_write("MGMT_GW_TAG", "10.1.2.1"), 0u);
  ASSERT_EQ(startcfg_cmos_tag_write("MODEM_TAG", "-5"), 0u);
  ASSERT_EQ(startcfg_cmos_tag_write("BOOTMODE_TAG", "3"), 0u);
  ASSERT_EQ(startcfg_erase_cmos_ip_addr(), 0u);
  ASSERT_EQ(startcfg_erase_cmos_bootmode(), 0u);
  // Starts with the two tags that neither erase touches. The macro below adds a row for each entry
  // of the header's table, and the size check then fails if some tag is in neither group.
  std::map<std::string, std::string> want = {{"CONSOLE_TAG", "9 -1"}, {"MODEM_TAG", "-5"}};
#define ERASED_ROW(id, value) want[startcfg_cmos_tag_name(STARTCFG_CMOS_TAG_##id)] = value;
  STARTCFG_CMOS_ERASED_TABLE(ERASED_ROW)
#undef ERASED_ROW
  ASSERT_EQ(want.size(), std::size_t{STARTCFG_CMOS_TAG_COUNT});
  for (const auto& [tag, value] : want) {
    char text[32] = "";
    ASSERT_EQ(startcfg_cmos_tag_read(tag.c_str(), text, sizeof text), 0u) << tag;
    EXPECT_EQ(std::string(text), value) << tag;
  }
}

// The script's raw wait status is logged; the erase still succeeds.
TEST(CmosErase, FailingOrMissingScriptIsOnlyLogged) {
  // The status is the exit code shifted left by eight bits: exit 1 gives 1 * 256 = 256, and the
  // shell's 127 for a command it cannot find gives 127 * 256 = 32512. The case that deletes the
  // script has to come last, since the other one needs it.
  const struct {
    const char* setup;
    int status;
  } cases[] = {
      {"echo 1 > /sim/tool-exit/S45syncipcmos", 256},
      {"rm -f /etc/rc.d/rcS.d/S45syncipcmos", 32512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    ASSERT_EQ(shell(std::string("mkdir -p /sim/tool-exit && ") + c.setup), 0);
    LogCapture log;
    EXPECT_EQ(startcfg_erase_cmos_ip_addr(), 0u);
    // The failure line stands between the two usual ones, so the erase carries on to its end after
    // the script fails.
    EXPECT_EQ(log.text(),
              "calling S45syncipcmos script to sync up the file: /etc/network/interfaces\n"
              "command:" +
                  std::string(kScript) + " failed with return code:" + std::to_string(c.status) +
                  "\nfinished erasing cmos ip address\n");
  }
}

}  // namespace
