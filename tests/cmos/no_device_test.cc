// A switch without /dev/cmos, run with /vmachine present: every transfer
// fails for the missing device, writes included, and invalid types are
// still refused before any open.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cmos/cmos_device.h"
#include "cmos/cmos_tags.h"
#include "startup_config.h"
#include "test_support.h"

namespace {

using namespace startcfg;
using testing_support::LogCapture;
using testing_support::read_file;

TEST(CmosNoDevice, TransfersFailWithEnoentAndBadTypesWithEinval) {
  uint32_t v = 7;
  for (int32_t op : {kCmosRead, kCmosWrite}) {
    errno = 0;
    EXPECT_EQ(startcfg_cmos_access(op, 1, &v), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(startcfg_cmos_access(op, 11, &v), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(v, 7u);
}

TEST(CmosNoDevice, GettersGiveZeroTextsAndSettersSucceed) {
  const char* const zero[] = {"0 0", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0", "0"};
  int i = 0;
  for (const startcfg_cmos_tag* row = startcfg_cmos_tag_table; row->tag != nullptr; ++row, ++i) {
    SCOPED_TRACE(row->tag);
    EXPECT_STREQ(row->get(row->tag), zero[i]);
    EXPECT_EQ(row->set(row->tag, "1"), 0u);
  }
  EXPECT_EQ(i, 6);
}

TEST(CmosNoDevice, ErasesFailWithoutRunningTheScript) {
  LogCapture log;
  EXPECT_EQ(startcfg_erase_cmos_ip_addr(), STARTCFG_ERR_CMOS);
  EXPECT_EQ(startcfg_erase_cmos_bootmode(), STARTCFG_ERR_CMOS);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(read_file("/sim/calls.log"), "");
}

}  // namespace
