// SPDX-License-Identifier: LGPL-2.1-or-later
// A save and a mirror whose N-th run of a tool fails, for every N (two
// VDCs; the suite's switch wraps tar, cp, rm, mkdir and chmod).  Whatever
// run fails, the call either fails or did everything, and the current slot
// loads one whole configuration: the old one, or, once the call succeeded,
// the new one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "startup_config.h"
#include "switch_settings.h"
#include "test_support.h"

namespace {

using testing_support::contains;
using testing_support::exists;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::set_tool_rule;
using testing_support::shell;
using testing_support::write_file;

const std::string kStaging = "/var/sysmgr/startup-cfg";
const char* const kTools[] = {"tar", "cp", "rm", "mkdir", "chmod"};
const char* const kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};
const char* const kNever = "1000000";

void never_fail() {
  for (const char* t : kTools) set_tool_rule(t, std::string(std::string(t) == "tar" ? "2" : "1") + "@" + kNever);
}

// Every entry under `dir` with its type, mode and content, one line each,
// sorted; labels and, with `skip_vdcs`, the vdc_<n> trees left out.  Group
// and other write do not count: the save takes them from boot files.
void digest_into(const std::filesystem::path& dir, const std::string& rel, bool skip_vdcs, std::string& out) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n == "cfglabel.sysmgr" || (skip_vdcs && n.rfind("vdc_", 0) == 0)) continue;
    names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    const auto p = dir / n;
    const auto st = std::filesystem::symlink_status(p);
    out += rel + "/" + n + " " + std::to_string(static_cast<int>(st.type())) + " " +
           std::to_string(static_cast<unsigned>(st.permissions()) & ~022u) + "\n";
    if (st.type() == std::filesystem::file_type::directory)
      digest_into(p, rel + "/" + n, false, out);
    else if (st.type() == std::filesystem::file_type::regular)
      out += read_file(p.string()) + "\n";
  }
}

std::string digest(const std::string& root, bool skip_vdcs) {
  std::string out;
  digest_into(root, "", skip_vdcs, out);
  return out;
}

// Both VDCs' staging trees.
std::string staging_digest() { return digest(kStaging, true) + digest(kStaging + "/vdc_2", true); }

// A whole slot, both VDCs.
std::string slot_digest(int s) { return digest("/mnt/cfg/" + std::to_string(s), false); }

// A configuration in every category of both VDCs, several boot files, the
// SRG file and the DME hash file; `tag` makes each differ.
void fill(const std::string& tag) {
  ASSERT_EQ(startcfg_clear_ramfs_cfg(0), 0u);
  for (const std::string& root : {kStaging, kStaging + "/vdc_2"}) {
    for (const char* c : kCategories) write_file(root + "/" + c + "/" + tag + ".cfg", std::string(c) + " of " + tag);
    for (const char* f : {"a.img", "b.img", "c.img"}) write_file(root + "/boot/" + f, tag + f);
    ASSERT_EQ(::chmod((root + "/boot/c.img").c_str(), 0666), 0);
    write_file(root + "/ascii/srg.sro", "7.0(" + tag + ")\n");
    write_file(root + "/cfglabel.sysmgr", "");
  }
  write_file(kStaging + "/dme/shmetafiles.hash", "hash of " + tag);
}

enum class Op { Save, MirrorCurrent, MirrorOlder };

struct OpCase {
  const char* name;
  Op op;
  const char* tools;   // the tools the call runs, each a word
  const char* failed;  // what the current slot loads after a failed call
  const char* done;    // after a call that succeeded
};

// Slot 0 holds A, slot 1 (current) B; staging holds C for the save.
const OpCase kOps[] = {
    {"save", Op::Save, " tar cp rm chmod ", "B in slot 1", "C in slot 0"},
    {"mirror_current", Op::MirrorCurrent, " cp rm mkdir chmod ", "B in slot 1", "B in slot 0"},
    // The current slot is the destination: once its label is gone the
    // source is current.
    {"mirror_older", Op::MirrorOlder, " cp rm mkdir chmod ", "A in slot 0", "A in slot 1"},
};

void PrintTo(const OpCase& op, std::ostream* os) { *os << op.name; }

class Sweep : public ::testing::TestWithParam<std::tuple<OpCase, std::string>> {
 protected:
  // A saved into slot 0, B into slot 1; staging holds C.  Kept in /tmp/setup
  // and put back before every call.
  void SetUp() override {
    never_fail();
    ASSERT_EQ(startcfg_init_all_slots(), 0u);
    for (uint32_t s = 0; s < 2; ++s) ASSERT_EQ(startcfg_all_destroy(s, 2), 0u);
    for (const char* name : {"A", "B", "C"}) {
      fill(name);
      digests_[staging_digest()] = name;
      if (std::string(name) != "C") {
        ASSERT_EQ(startcfg_cp_compressed_cfg_to_flash(startcfg_nextcfg_get(1), 0), 0u);
      }
    }
    ASSERT_EQ(startcfg_currcfg_get(1), 1);
    ASSERT_EQ(shell("/sim/real/mkdir /tmp/setup && /sim/real/cp -a /mnt/cfg/0 /mnt/cfg/1 " + kStaging + " /tmp/setup/"),
              0);
  }

  void put_back() {
    never_fail();
    for (const std::string& dir : {std::string("/mnt/cfg/0"), std::string("/mnt/cfg/1"), kStaging}) {
      const std::string saved = "/tmp/setup/" + std::filesystem::path(dir).filename().string();
      ASSERT_EQ(shell("cd " + dir + " && /sim/real/rm -rf -- * .[!.]* && /sim/real/cp -a " + saved + "/. ."), 0);
    }
  }

  uint32_t call(Op op) {
    switch (op) {
      case Op::Save:
        return startcfg_cp_compressed_cfg_to_flash(0, 0);
      case Op::MirrorCurrent:
        return startcfg_mirror(1);
      case Op::MirrorOlder:
        return startcfg_mirror(0);
    }
    return 0;
  }

  // Loads the current slot: "NAME in slot N", or what went wrong.
  std::string loaded() {
    const int32_t current = startcfg_currcfg_get(1);
    if (current < 0) return "no current slot";
    if (startcfg_restore_cfg_to_ramfs(static_cast<uint32_t>(current), 0) != 0) return "a failed load";
    const auto it = digests_.find(staging_digest());
    if (it == digests_.end()) return "a mixed configuration in slot " + std::to_string(current);
    return it->second + " in slot " + std::to_string(current);
  }

  // After a call that answered 0: nothing was left undone.
  void expect_all_done(const OpCase& op, const std::string& log) {
    if (op.op == Op::Save) {
      // The hash file's plain copy is best effort; anything else missing
      // shows in the load.
      for (const std::string root : {"/mnt/cfg/0", "/mnt/cfg/0/vdc_2"}) {
        const auto mode = std::filesystem::status(root + "/boot/c.img").permissions();
        EXPECT_EQ(static_cast<unsigned>(mode) & 022u, 0u) << root << ": boot not writable by group and others";
        if (contains(log, "command:cp -af " + kStaging + "/dme/shmetafiles.hash " + root + "/dme failed")) continue;
        EXPECT_EQ(read_file(root + "/dme/shmetafiles.hash"), "hash of C") << root;
      }
      return;
    }
    const int source = op.op == Op::MirrorCurrent ? 1 : 0;
    EXPECT_EQ(slot_digest(1 - source), slot_digest(source)) << "the copy is whole";
    EXPECT_TRUE(exists("/mnt/cfg/" + std::to_string(1 - source) + "/vdc_2/cfglabel.sysmgr"));
  }

  std::map<std::string, std::string> digests_;
};

TEST_P(Sweep, EveryRunOfTheToolFails) {
  const auto& [op, tool] = GetParam();
  const std::string code = tool == "tar" ? "2" : "1";
  const bool runs = contains(op.tools, " " + tool + " ");

  // A run that fails nowhere counts the tool's runs.
  put_back();
  ASSERT_EQ(call(op.op), 0u);
  const int count = std::stoi(read_file("/sim/fail/" + tool + ".count"));
  ASSERT_EQ(loaded(), op.done);
  if (!runs) {
    EXPECT_EQ(count, 0) << op.name << " runs " << tool << ": add it to the tools it runs";
    return;
  }
  ASSERT_GT(count, 0) << op.name << " no longer runs " << tool;
  std::printf("%s runs %s %d times: as many cases\n", op.name, tool.c_str(), count);

  for (int k = 1; k <= count; ++k) {
    SCOPED_TRACE(tool + "=" + code + "@" + std::to_string(k));
    put_back();
    set_tool_rule(tool, code + "@" + std::to_string(k));
    LogCapture log;
    const uint32_t st = call(op.op);
    never_fail();
    const std::string text = log.text();
    if (st == 0) {
      expect_all_done(op, text);
      EXPECT_EQ(loaded(), op.done);
    } else {
      EXPECT_EQ(loaded(), op.failed);
    }
  }
}

std::string name(const ::testing::TestParamInfo<Sweep::ParamType>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
}

STARTCFG_SWITCH_P(ToolFailure, Sweep, "--max-vdc 2 --wrap tar --wrap cp --wrap rm --wrap mkdir --wrap chmod");

INSTANTIATE_TEST_SUITE_P(ToolFailure, Sweep,
                         ::testing::Combine(::testing::ValuesIn(kOps),
                                            ::testing::ValuesIn(std::vector<std::string>(std::begin(kTools),
                                                                                         std::end(kTools)))),
                         name);

}  // namespace
