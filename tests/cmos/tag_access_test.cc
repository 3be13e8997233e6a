// SPDX-License-Identifier: LGPL-2.1-or-later
// One boot parameter at a time: the read that says whether its text is the
// value, and the write that takes only a value in its snapshot form.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::cmos_bytes;
using testing_support::read_file;
using testing_support::set_cmos_bytes;
using testing_support::write_file;

// Drives the three checked tag calls against raw CMOS bytes. Reads start from bytes the test
// stores and compare both the status and the caller's buffer. Writes and checks share two tables:
// kInForm holds accepted texts with their bytes, and kOutOfForm holds texts that must give
// kEinval, run through each_out_of_form. Fault makes the device fail for one scope, and
// /sim/cmos.log shows whether a call got as far as the device.
const uint32_t kEinval = STARTCFG_ERR_SYS_FROM_ERRNO(EINVAL);

// Puts a device fault in force for as long as the object lives. The destructor empties the fault
// file, so later steps see a working device again even when a failed assertion leaves the scope
// early.
struct Fault {
  explicit Fault(const char* kind) { write_file("/sim/cmos-fault", kind); }
  ~Fault() { write_file("/sim/cmos-fault", ""); }
};

STARTCFG_SWITCH(CmosTagRead);

TEST(CmosTagRead, TextOnlyWhenTheWholeValueWasRead) {
  set_cmos_bytes(2, std::string("\xFF\xFF\xFF\x00", 4));
  char text[16] = "untouched";
  ASSERT_EQ(startcfg_cmos_tag_read("MGMT_MASK_TAG", text, sizeof text), 0u);
  EXPECT_STREQ(text, "255.255.255.0");

  // "255.255.255.0" and its NUL need 14 bytes.
  char small[14] = "untouched";
  EXPECT_EQ(startcfg_cmos_tag_read("MGMT_MASK_TAG", small, 14), 0u);
  EXPECT_STREQ(small, "255.255.255.0");
  // One byte short: the 13 characters would fit but not their NUL. The read must refuse and leave
  // the buffer alone rather than hand out a cut address.
  char tight[13] = "untouched";
  EXPECT_EQ(startcfg_cmos_tag_read("MGMT_MASK_TAG", tight, sizeof tight), kEinval);
  EXPECT_STREQ(tight, "untouched");

  // A failed read passes its errno on in the status. A read that ends before the mask's four bytes
  // has no errno to give, so it is the general CMOS error.
  const struct {
    const char* fault;
    uint32_t status;
  } faults[] = {{"read", STARTCFG_ERR_SYS_FROM_ERRNO(EIO)}, {"short-read 2", STARTCFG_ERR_CMOS}};
  for (const auto& f : faults) {
    SCOPED_TRACE(f.fault);
    char out[16] = "untouched";
    {
      Fault on(f.fault);
      EXPECT_EQ(startcfg_cmos_tag_read("MGMT_MASK_TAG", out, sizeof out), f.status);
    }
    EXPECT_STREQ(out, "untouched");
  }
}

// One accepted text and the bytes expected under its CMOS type. Values that contain a zero byte
// are built with an explicit length, since a plain literal would end at that byte.
struct WriteCase {
  const char* tag;
  int type;
  const char* text;
  std::string stored;
};

// Texts in their tag's form, with the bytes a write of each stores.
const WriteCase kInForm[] = {
    {"CONSOLE_TAG", 5, "9 -1", std::string("\x09\xFF", 2)},
    {"CONSOLE_TAG", 5, "-128 127", std::string("\x80\x7F", 2)},
    {"CONSOLE_TAG", 5, "0 0", std::string("\x00\x00", 2)},
    {"MGMT_IP_TAG", 1, "10.1.2.3", std::string("\x0A\x01\x02\x03", 4)},
    {"MGMT_IP_TAG", 1, "255.255.255.255", std::string(4, '\xFF')},
    {"MGMT_GW_TAG", 3, "0.0.0.0", std::string(4, '\0')},
    {"MGMT_MASK_TAG", 2, "255.255.255.0", std::string("\xFF\xFF\xFF\x00", 4)},
    {"MGMT_MASK_TAG", 2, "255.255.128.0", std::string("\xFF\xFF\x80\x00", 4)},
    {"MGMT_MASK_TAG", 2, "255.255.255.255", std::string(4, '\xFF')},
    {"MGMT_MASK_TAG", 2, "0.0.0.0", std::string(4, '\0')},
    {"MODEM_TAG", 228, "-56", "\xC8"},
    {"MODEM_TAG", 228, "127", "\x7F"},
    {"BOOTMODE_TAG", 10, "255", "\xFF"},
    {"BOOTMODE_TAG", 10, "0", std::string(1, '\0')},
};

// Texts of any other form, by tag.
const struct {
  const char* tag;
  // Shorter lists leave their remaining slots null, which marks their end. Two lists fill all 14
  // slots, so a longer one needs a larger bound here.
  const char* texts[14];
} kOutOfForm[] = {
    {"MGMT_IP_TAG",
     {"", "10.1.2", "10.1.2.3.4", "300.1.1.1", "10.1.2.256", "010.1.2.3", "0x0A.1.2.3", "10.1.2.3 ", " 10.1.2.3",
      "10..2.3", "10.1.2.-3", "10.1.2.3x", "167838211", "+10.1.2.3"}},
    {"MGMT_GW_TAG", {"not an address", "10.0.0.1:extra", "1.2.3.4/24", "10.1.2.3\n"}},
    {"MGMT_MASK_TAG", {"255.0.255.0", "255.255.255.1", "0.255.255.255", "255.255.254.255", "256.0.0.0", "255.255.255"}},
    {"CONSOLE_TAG",
     {"", "5", "5 ", "5  6", "5 6 7", "128 0", "0 -129", "-0 0", "05 6", "5\t6", "+5 6", "a b", "5 6x", " 5 6"}},
    {"MODEM_TAG", {"", "128", "-129", "-0", "007", "+1", "1.0", "1 ", "x"}},
    {"BOOTMODE_TAG", {"", "256", "300", "-1", "00", "+3", " 7", "7 and more", "0x10", "99999999999999999999"}},
};

// Calls `f(tag, text)` for every text out of its tag's form, under a trace
// that names it; answers how many it ran.
template <typename F>
int each_out_of_form(F f) {
  int ran = 0;
  for (const auto& c : kOutOfForm) {
    for (const char* text : c.texts) {
      // Only a null pointer ends a list. An empty string is a text to be tried like the others.
      if (text == nullptr) break;
      SCOPED_TRACE(std::string(c.tag) + " <- \"" + text + "\"");
      f(c.tag, text);
      ++ran;
    }
  }
  return ran;
}

STARTCFG_SWITCH(CmosTagWrite);

TEST(CmosTagWrite, ValuesInTheirFormAreStoredAndReadBack) {
  for (const auto& c : kInForm) {
    SCOPED_TRACE(std::string(c.tag) + " <- \"" + c.text + "\"");
    // No expected value contains 0x55, so a write that reports success but stores nothing, or only
    // some of the bytes, shows up even where the expected bytes are zeros.
    set_cmos_bytes(c.type, std::string(c.stored.size(), '\x55'));
    EXPECT_EQ(startcfg_cmos_tag_write(c.tag, c.text), 0u);
    EXPECT_EQ(cmos_bytes(c.type, c.stored.size()), c.stored);
    char back[16];
    ASSERT_EQ(startcfg_cmos_tag_read(c.tag, back, sizeof back), 0u);
    // The text comes back character for character because each value has a single accepted
    // spelling: "05 6" is refused, for example, where "5 6" would be its form.
    EXPECT_STREQ(back, c.text);
  }
}

TEST(CmosTagWrite, OtherTextsAreRefusedWithNothingWritten) {
  set_cmos_bytes(1, "\x0A\x01\x02\x03");
  const std::string before = read_file("/sim/cmos");
  write_file("/sim/cmos.log", "");
  const int ran = each_out_of_form(
      [](const char* tag, const char* text) { EXPECT_EQ(startcfg_cmos_tag_write(tag, text), kEinval); });
  // Guards against a loop that ran over few or no texts and so passed without testing anything.
  // The table now holds 57.
  EXPECT_GT(ran, 40);
  EXPECT_EQ(read_file("/sim/cmos"), before);
  // The unchanged bytes alone would not show a write of identical values or a bare open; the log
  // does.
  EXPECT_EQ(read_file("/sim/cmos.log"), "") << "a refused text must not reach the device";
}

STARTCFG_SWITCH(CmosTagCheck);

// The check answers 0 where the write would go on to the device, and the
// write's refusal otherwise; it never reaches the device (here every
// write would fail).
TEST(CmosTagCheck, AnswersWhatAWriteWouldWithoutTheDevice) {
  set_cmos_bytes(1, "\x0A\x01\x02\x03");
  const std::string before = read_file("/sim/cmos");
  write_file("/sim/cmos.log", "");
  Fault on("write");
  for (const auto& c : kInForm) {
    SCOPED_TRACE(std::string(c.tag) + " <- \"" + c.text + "\"");
    EXPECT_EQ(startcfg_cmos_tag_check(c.tag, c.text), 0u);
  }
  const int ran = each_out_of_form(
      [](const char* tag, const char* text) { EXPECT_EQ(startcfg_cmos_tag_check(tag, text), kEinval); });
  EXPECT_GT(ran, 40);
  // Bad arguments get the same status as a bad text. "0" is in form for BOOTMODE_TAG, so in the
  // rows that use it the tag is what is refused, and tag names are case-sensitive.
  const struct {
    const char* tag;
    const char* text;
  } bad_input[] = {{nullptr, "0"}, {"NO_SUCH_TAG", "0"}, {"modem_tag", "0"}, {"MODEM_TAG", nullptr}, {"", ""}};
  for (const auto& b : bad_input) EXPECT_EQ(startcfg_cmos_tag_check(b.tag, b.text), kEinval);
  EXPECT_EQ(read_file("/sim/cmos"), before);
  EXPECT_EQ(read_file("/sim/cmos.log"), "") << "a check must not reach the device";
}

TEST(CmosTagWrite, AFailedWriteIsReported) {
  set_cmos_bytes(10, "\x03");
  {
    Fault on("write");
    // "7" is in form, so the failure comes from the device and is STARTCFG_ERR_CMOS, not kEinval.
    EXPECT_EQ(startcfg_cmos_tag_write("BOOTMODE_TAG", "7"), STARTCFG_ERR_CMOS);
  }
  EXPECT_EQ(cmos_bytes(10, 1), "\x03");
}

}  // namespace
