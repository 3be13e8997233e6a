// SPDX-License-Identifier: LGPL-2.1-or-later
// startcfg diff: what a save would change in a slot (highest VDC 2).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crafted_archives.h"
#include "json.h"
#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::contains;
using testing_support::parse_json;
using testing_support::shell;
using testing_support::tool;
using testing_support::ToolRun;
using testing_support::write_file;

const std::string kStaging = "/var/sysmgr/startup-cfg";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

int count(const std::vector<std::string>& all, const std::string& line) {
  int n = 0;
  for (const auto& l : all) n += l == line;
  return n;
}

// Staging with something in every category and the forms a save treats
// apart: boot writable by group (the save takes that away), dot files,
// the SRG file and a backup of it, a hard link, a FIFO in ascii, an empty
// directory, links.
void sample() {
  ASSERT_EQ(tool("init").code, 0);
  ASSERT_EQ(shell("cd " + kStaging +
                  " && echo 'hostname sw1' > ascii/system.cfg && echo '7.0(3)' > ascii/srg.sro && "
                  "echo old > ascii/srg.sro.bak && mkfifo ascii/pipe && echo dot > ascii/.hidden && "
                  "mkdir bin/x && "
                  "echo image > boot/kickstart && chmod 666 boot/kickstart && echo dot > boot/.hidden && "
                  "mkdir -m 777 boot/sub && echo s > boot/sub/f && "
                  "echo msg > log/messages && echo run > log/run.sh && ln -s target linux/link && "
                  "echo d > debug/core && mkdir debug/empty.d && echo l > licenses/a.lic && echo n > no-erase/keep && "
                  "echo h > dme/shmetafiles.hash && echo 'hostname v2' > vdc_2/ascii/system.cfg && "
                  "echo b2 > vdc_2/bin/b"),
            0);
  // Incompressible, the same every run, with a hard link to it.
  write_file(kStaging + "/bin/state.bin", crafted::noise(5000, 1));
  ASSERT_EQ(shell("ln " + kStaging + "/bin/state.bin " + kStaging + "/bin/state.hard"), 0);
}

// Only the summary: nothing differs.
void expect_no_difference(const std::string& args, const std::string& when) {
  const ToolRun r = tool("diff " + args);
  EXPECT_EQ(r.code, 0) << when << "\n" << r.out << r.err;
  EXPECT_EQ(lines(r.out).size(), 1u) << when << "\n" << r.out;
  EXPECT_TRUE(contains(r.out, "no differences")) << when << "\n" << r.out;
  EXPECT_EQ(r.err, "") << when;
}

STARTCFG_SWITCH(Diff, "--max-vdc 2");

TEST(Diff, NothingAfterSaveOrLoad) {
  sample();
  ASSERT_EQ(tool("save").code, 0);
  expect_no_difference("", "after save");
  expect_no_difference("--vdc 2", "after save, vdc 2");
  ASSERT_EQ(tool("load").code, 0);
  expect_no_difference("", "after load");
  // The second save goes into the other slot, which a load then reads.
  ASSERT_EQ(tool("save").code, 0);
  ASSERT_EQ(tool("load").code, 0);
  expect_no_difference("", "after the second save and load");
  expect_no_difference("--slot 0", "against the first slot");
  // Only srg.sro in ascii: no archive, the file beside; a load copies the
  // directory.
  ASSERT_EQ(shell("cd " + kStaging + "/ascii && rm -f system.cfg .hidden pipe"), 0);
  ASSERT_EQ(tool("save").code, 0);
  expect_no_difference("", "after a save with srg.sro alone in ascii");
  ASSERT_EQ(tool("load").code, 0);
  expect_no_difference("", "after its load");
}

struct Case {
  const char* change;  // shell, in the staging root
  const char* line;    // the one line it gives; "" for none
};

const Case kChanges[] = {
    {"echo new > ascii/added.cfg", "A  vdc 1 ascii/added.cfg"},
    {"rm bin/state.bin", "D  vdc 1 bin/state.bin"},
    {"echo changed > log/messages", "M  vdc 1 log/messages  (content)"},
    // Content that keeps its size: only its hash tells.
    {"echo 'hostname sw2' > ascii/system.cfg", "M  vdc 1 ascii/system.cfg  (content)"},
    {"chmod 700 log/run.sh", "M  vdc 1 log/run.sh  (mode 0644 -> 0700)"},
    {"ln -sfn other linux/link", "M  vdc 1 linux/link  (link target -> other)"},
    {"echo image2 > boot/kickstart", "M  vdc 1 boot/kickstart  (content)"},
    {"rm boot/sub/f", "D  vdc 1 boot/sub/f"},
    {": > debug/empty", "A  vdc 1 debug/empty"},
    {"rmdir debug/empty.d && echo f > debug/empty.d", "M  vdc 1 debug/empty.d  (directory -> file)"},
    {"echo l > 'licenses/a b.lic'", "A  vdc 1 licenses/a b.lic"},
    {"printf x > \"$(printf 'no-erase/new\\nline')\"", "A  vdc 1 \"no-erase/new\\nline\""},
    {"echo d > ascii/-dash.cfg", "A  vdc 1 ascii/-dash.cfg"},
    {"echo new > boot/.other", "A  vdc 1 boot/.other"},
    {"echo 8 > ascii/srg.sro", "M  vdc 1 ascii/srg.sro  (content)"},
    {"mkdir dme/sub", "A  vdc 1 dme/sub/"},
    {"echo v2 > vdc_2/ascii/system.cfg", "M  vdc 2 ascii/system.cfg  (content)"},
    {"rm vdc_2/bin/b", "D  vdc 2 bin/b"},
    // What a save leaves out changes nothing.
    {"echo new > ascii/srg.sro.old", ""},
    {"echo new > notes.txt", ""},
};

TEST(Diff, EachChangeOnceInItsPlace) {
  sample();
  ASSERT_EQ(tool("save").code, 0);
  std::vector<std::string> expected;
  for (const auto& c : kChanges) {
    ASSERT_EQ(shell("cd " + kStaging + " && " + c.change), 0) << c.change;
    if (*c.line) expected.push_back(c.line);
  }
  const ToolRun r = tool("diff");
  EXPECT_EQ(r.code, 1) << r.err;
  const auto got = lines(r.out);
  for (const auto& e : expected) EXPECT_EQ(count(got, e), 1) << e << "\n" << r.out;
  ASSERT_EQ(got.size(), expected.size() + 1) << r.out;
  EXPECT_EQ(got.back(), "7 added, 8 changed, 3 removed: staging (vdc all) against slot 0");

  // Grouped: VDC, then category in table order.
  EXPECT_EQ(got.front(), "M  vdc 1 log/messages  (content)");
  EXPECT_EQ(got[got.size() - 2], "M  vdc 2 ascii/system.cfg  (content)");

  const ToolRun two = tool("diff --vdc 2");
  EXPECT_EQ(two.code, 1);
  EXPECT_EQ(two.out,
            "D  vdc 2 bin/b\nM  vdc 2 ascii/system.cfg  (content)\n"
            "0 added, 1 changed, 1 removed: staging (vdc 2) against slot 0\n");

  // The same in JSON, with both sides of a change.
  const ToolRun j = tool("diff --json");
  EXPECT_EQ(j.code, 1);
  const auto doc = parse_json(j.out);
  EXPECT_EQ(doc["slot"].number, 0);
  EXPECT_EQ(doc["vdc"].number, 0);
  EXPECT_EQ(doc["added"].number, 7);
  EXPECT_EQ(doc["changed"].number, 8);
  EXPECT_EQ(doc["removed"].number, 3);
  ASSERT_EQ(doc["changes"].array.size(), expected.size());
  bool link_seen = false, newline_seen = false;
  for (const auto& c : doc["changes"].array) {
    if (c["name"].string == "new\nline") {
      newline_seen = true;
      EXPECT_EQ(c["change"].string, "A");
      EXPECT_EQ(c["category"].string, "no-erase");
      EXPECT_EQ(c["slot"].kind, testing_support::Json::Null);
      EXPECT_EQ(c["staging"]["size"].number, 1);
    }
    if (c["name"].string == "link") {
      link_seen = true;
      EXPECT_EQ(c["change"].string, "M");
      EXPECT_EQ(c["vdc"].number, 1);
      EXPECT_EQ(c["category"].string, "linux");
      ASSERT_EQ(c["what"].array.size(), 1u);
      EXPECT_EQ(c["what"][0].string, "link");
      EXPECT_EQ(c["staging"]["link"].string, "other");
      EXPECT_EQ(c["slot"]["link"].string, "target");
      EXPECT_EQ(c["slot"]["type"].string, "symlink");
      EXPECT_EQ(c["slot"]["mode"].kind, testing_support::Json::Null);
    }
  }
  EXPECT_TRUE(link_seen && newline_seen) << j.out;

  // Saved, the changes are in the new slot; the old one still differs.
  ASSERT_EQ(tool("save").code, 0);
  expect_no_difference("", "after saving the changes");
  // The save recorded the running version as ascii/srg.sro, as slot 0's
  // save did: that one no longer differs.
  const std::string srg = "M  vdc 1 ascii/srg.sro  (content)";
  const ToolRun old = tool("diff --slot 0");
  EXPECT_EQ(old.code, 1);
  EXPECT_EQ(lines(old.out).size(), expected.size()) << old.out;
  for (const auto& e : expected) EXPECT_EQ(count(lines(old.out), e), e == srg ? 0 : 1) << e << "\n" << old.out;
}

TEST(Diff, NoCurrentSlot) {
  ASSERT_EQ(tool("init").code, 0);
  ASSERT_EQ(shell("cd " + kStaging + " && echo a > ascii/a.cfg && echo b > vdc_2/bin/b"), 0);
  ToolRun r = tool("diff");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "A  vdc 1 ascii/a.cfg\nA  vdc 2 bin/b\n2 added, 0 changed, 0 removed: staging (vdc all) against no slot\n");
  EXPECT_EQ(r.err, "diff: no current slot: everything in staging is added\n");
  r = tool("diff --json");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  const auto doc = parse_json(r.out);
  EXPECT_EQ(doc["slot"].kind, testing_support::Json::Null);
  EXPECT_EQ(doc["added"].number, 2);
  // A slot named: compared with it, empty as init left it, and said to
  // hold no configuration.
  r = tool("diff --slot 1 --vdc 1");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "A  vdc 1 ascii/a.cfg\n1 added, 0 changed, 0 removed: staging (vdc 1) against slot 1\n");
  EXPECT_EQ(r.err, "diff: slot 1: no label: no save completed in it\n");
}

TEST(Diff, DamagedOrUnreadableSlot) {
  sample();
  // state.bin alone holds its data: no hard link to it.
  ASSERT_EQ(shell("rm " + kStaging + "/bin/state.hard"), 0);
  ASSERT_EQ(tool("save --no-cmos").code, 0);
  const std::string bin = "/mnt/cfg/0/bin/bin_cfg.tar.gz";
  // Cut inside the incompressible state.bin.
  ASSERT_EQ(shell("truncate -s 2500 " + bin), 0);
  for (const char* json : {"", " --json"}) {
    const ToolRun r = tool(std::string("diff") + json);
    EXPECT_EQ(r.code, 3) << json;
    // With --json, the error document; standard error the same.
    if (*json == '\0')
      EXPECT_EQ(r.out, "");
    else
      EXPECT_EQ(parse_json(r.out)["error"]["message"].string + "\n", r.err);
    EXPECT_EQ(r.err.rfind("diff failed: " + bin + " is damaged: ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, "(member ./state.bin)")) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  }
  // Another VDC's slot tree is not read.
  EXPECT_EQ(tool("diff --vdc 2").code, 0);

  const std::string ascii = "/mnt/cfg/0/ascii/ascii_cfg.tar.gz";
  ASSERT_EQ(shell("rm " + bin + " && rm " + ascii + " && mkdir " + ascii), 0);
  const ToolRun r = tool("diff");
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "diff failed: cannot read " + ascii + ": Is a directory\n");
}

TEST(Diff, UsageErrors) {
  ASSERT_EQ(tool("init").code, 0);
  const struct {
    const char* args;
    const char* message;
  } bad[] = {
      {"diff --vdc 3", "--vdc 3: no such VDC on this switch (the highest is 2; 0 means every VDC)"},
      {"diff --slot 2", "--slot must be at most 1: '2'"},
      {"diff extra", "unexpected argument 'extra'"},
  };
  for (const auto& b : bad) {
    const ToolRun r = tool(b.args);
    EXPECT_EQ(r.code, 2) << b.args;
    EXPECT_EQ(r.err, std::string("startcfg diff: ") + b.message + "\nTry 'startcfg diff --help'.\n");
  }
  const ToolRun h = tool("diff --help");
  EXPECT_EQ(h.code, 0);
  EXPECT_TRUE(contains(h.out, "\n  3  a slot archive is damaged")) << h.out;
}

}  // namespace
