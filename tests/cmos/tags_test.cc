// SPDX-License-Identifier: LGPL-2.1-or-later
// The tag table's getters and setters against raw CMOS bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmos/cmos_tags.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using startcfg::cmos_tag_find;
using startcfg::startcfg_cmos_tag_table;
using testing_support::cmos_bytes;
using testing_support::set_cmos_bytes;

// Checks each row of the tag table in both directions: bytes stored directly must come out of get
// as text, and text given to set must arrive as bytes. Rows are found with cmos_tag_find, whose
// exact matching has its own test. The setters here are lenient, unlike startcfg_cmos_tag_write,
// and the getters return a pointer into storage they share.
STARTCFG_SWITCH(CmosTags);

TEST(CmosTags, TableOrder) {
  const char* const order[] = {"CONSOLE_TAG", "MGMT_IP_TAG", "MGMT_MASK_TAG",
                               "MGMT_GW_TAG", "MODEM_TAG",   "BOOTMODE_TAG"};
  int i = 0;
  // A null tag ends the table. The row order matters outside it too, as snapshot files list their
  // lines in this order.
  for (const auto* row = startcfg_cmos_tag_table; row->tag != nullptr; ++row) EXPECT_STREQ(row->tag, order[i++]);
  EXPECT_EQ(i, 6);
}

struct GetCase {
  const char* tag;
  int type;
  std::string stored;
  const char* text;
};

TEST(CmosTags, GettersFormatTheStoredBytes) {
  // The same byte 0xC8 reads as -56 for the modem, which is signed (200 - 256), and as 200 for the
  // boot mode, which is not.
  const GetCase cases[] = {
      {"CONSOLE_TAG", 5, std::string("\x09\xFF", 2), "9 -1"},
      {"MGMT_IP_TAG", 1, std::string("\x0A\x01\x02\x03", 4), "10.1.2.3"},
      {"MGMT_MASK_TAG", 2, std::string("\xFF\xFF\xFF\x00", 4), "255.255.255.0"},
      {"MGMT_GW_TAG", 3, std::string("\xFF\xFF\xFF\xFF", 4), "255.255.255.255"},
      {"MODEM_TAG", 228, "\xC8", "-56"},
      {"BOOTMODE_TAG", 10, "\xC8", "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    set_cmos_bytes(c.type, c.stored);
    const auto* row = cmos_tag_find(c.tag);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->get(c.tag), c.text);
  }
}

struct SetCase {
  const char* tag;
  int type;
  const char* text;
  std::string stored;
};

// A setter returns 0 for whatever text it gets and stores what it could parse. 300 is 0x12C and
// keeps its low byte 0x2C, a missing second console number becomes 0, and a malformed address
// becomes four zero bytes.
TEST(CmosTags, SettersStoreWhatTheTextParsesTo) {
  const SetCase cases[] = {
      {"CONSOLE_TAG", 5, "9 -1", std::string("\x09\xFF", 2)},
      {"CONSOLE_TAG", 5, "5", std::string("\x05\x00", 2)},
      {"CONSOLE_TAG", 5, "", std::string("\x00\x00", 2)},
      {"MODEM_TAG", 228, "-56", "\xC8"},
      {"MODEM_TAG", 228, "200", "\xC8"},
      {"BOOTMODE_TAG", 10, "200", "\xC8"},
      {"BOOTMODE_TAG", 10, "300", "\x2C"},
      {"BOOTMODE_TAG", 10, "no digits", std::string("\x00", 1)},
      {"BOOTMODE_TAG", 10, " 7 and more", "\x07"},
      {"MGMT_MASK_TAG", 2, "255.255.255.0", std::string("\xFF\xFF\xFF\x00", 4)},
      {"MGMT_IP_TAG", 1, "10.1.2.3", std::string("\x0A\x01\x02\x03", 4)},
      {"MGMT_IP_TAG", 1, "not an address", std::string(4, '\0')},
      {"MGMT_GW_TAG", 3, "10.0.0.1:extra", std::string(4, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " <- \"" + c.text + "\"");
    set_cmos_bytes(c.type, std::string(c.stored.size(), '\x55'));
    const auto* row = cmos_tag_find(c.tag);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->set(c.tag, c.text), 0u);
    EXPECT_EQ(cmos_bytes(c.type, c.stored.size()), c.stored);
  }
}

TEST(CmosTags, GettersShareOneBuffer) {
  set_cmos_bytes(10, "\x01");
  set_cmos_bytes(228, "\x02");
  const char* first = cmos_tag_find("BOOTMODE_TAG")->get("BOOTMODE_TAG");
  const char* second = cmos_tag_find("MODEM_TAG")->get("MODEM_TAG");
  // The second get overwrites the first one's text, so "1" is lost and both pointers read "2". A
  // caller that needs a text beyond the next get must copy it.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "2");
}

TEST(CmosTags, LookupIsExact) {
  // A tag that is not found gives a null row, which callers must test before using it.
  EXPECT_EQ(cmos_tag_find("modem_tag"), nullptr);
  EXPECT_EQ(cmos_tag_find(" MODEM_TAG"), nullptr);
  EXPECT_EQ(cmos_tag_find(""), nullptr);
  EXPECT_STREQ(cmos_tag_find("MODEM_TAG")->tag, "MODEM_TAG");
}

}  // namespace
