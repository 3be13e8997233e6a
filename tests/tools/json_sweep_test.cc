// SPDX-License-Identifier: LGPL-2.1-or-later
// Every --json output of every command, in a new, a saved and a damaged
// switch, failures and usage errors included, through the strict JSON
// reader: one document on standard output, the exit status of the same
// run without --json.  A staging file whose name holds a line feed, a
// quote and bytes that are not UTF-8 is in every state but the first.
// The suite runs in a switch with both slots on partitions of their own and
// in one whose slot 1 is not (sim/switch --unmounted 1).
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "json.h"
#include "switch_settings.h"
#include "test_support.h"
#include "tool_run.h"

namespace {

using testing_support::parse_json;
using testing_support::shell;
using testing_support::tool;
using testing_support::ToolRun;

const std::string kOddName = "odd\n\"name\" \xe9\xff";
const std::string kOddPath = "/var/sysmgr/startup-cfg/ascii/" + kOddName;

// The command lines, by the command whose --json they run.
const std::vector<std::pair<std::string, std::string>>& lines() {
  static const std::vector<std::pair<std::string, std::string>> all = {
      {"status", "status --json"},
      {"status", "status --json --bogus"},
      {"verify", "verify --json"},
      {"verify", "verify --json 0"},
      {"verify", "verify --json 1"},
      {"verify", "verify --json 7"},
      {"mounted", "mounted --json"},
      {"presence", "presence --json"},
      {"presence", "presence --json --binary --vdc 2"},
      {"presence", "presence --json --vdc 9"},
      {"version", "version compare --json 1.0 2.0"},
      {"version", "version compare --json 1.0 lt 2.0"},
      {"version", "version compare --json '' lt 2.0"},
      {"version", "version check --json"},
      {"diff", "diff --json"},
      {"diff", "diff --json --slot 1 --vdc 2"},
      {"cmos", "cmos get --json"},
      {"cmos", "cmos get --json MGMT_IP_TAG"},
      {"cmos", "cmos get --json NO_TAG"},
      {"files", "files add --json /etc/hosts"},
      {"files", "files add --json --slot 1 '" + kOddPath + "'"},
      {"files", "files restore --json"},
      {"files", "files restore --slot 0 --json"},
      {"files", "files default-restore --json /tmp/gone"},
  };
  return all;
}

void sweep(const char* state) {
  SCOPED_TRACE(state);
  for (const auto& [command, args] : lines()) {
    SCOPED_TRACE(args);
    const ToolRun json = tool(args);
    std::string text_args = args;
    text_args.erase(text_args.find("--json"), std::string("--json ").size());
    const ToolRun text = tool(text_args);
    EXPECT_EQ(json.code, text.code) << "the same exit status without --json";
    try {
      const auto j = parse_json(json.out);
      EXPECT_EQ(j.kind, testing_support::Json::Object) << json.out;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not one strict JSON document (" << e.what() << "):\n" << json.out << json.err;
    }
  }
}

// Whether the setting leaves slot 1 on a partition of its own.
struct Slot1 {
  bool mounted;
};
// In the case's name: "slot 1 mounted" or "slot 1 unmounted".
void PrintTo(const Slot1& s, std::ostream* os) { *os << "slot 1 " << (s.mounted ? "mounted" : "unmounted"); }
class JsonSweep : public testing::TestWithParam<Slot1> {};

TEST_P(JsonSweep, EveryOutputOfEveryStateIsStrictJson) {
  ASSERT_EQ(shell("mountpoint -q /mnt/cfg/1") == 0, GetParam().mounted) << "/mnt/cfg/1 as this setting mounts it";
  std::set<std::string> covered;
  for (const auto& [command, args] : lines()) covered.insert(command);
  std::size_t with_json = 0;
  for (const auto& c : startcfg_tool::commands()) {
    if (c.json == nullptr) continue;
    ++with_json;
    EXPECT_TRUE(covered.count(c.name)) << c.name << " has --json but the sweep never runs it";
  }
  ASSERT_GT(with_json, 0u);

  sweep("new switch");
  ASSERT_EQ(tool("init").code, 0);
  testing_support::write_file(kOddPath, "x\n");
  ASSERT_EQ(shell("echo '7.0(3)I7(1)' > /var/sysmgr/startup-cfg/ascii/srg.sro"), 0);
  // With a slot not on a partition of its own the save is refused: the
  // switch stays unsaved, and is swept as it is.
  const bool saved = tool("save").code == 0;
  EXPECT_EQ(saved, shell("mountpoint -q /mnt/cfg/1") == 0) << "a save succeeds exactly on mounted slots";
  ASSERT_EQ(shell("echo more > /var/sysmgr/startup-cfg/ascii/system.cfg"), 0);
  sweep(saved ? "saved, staging changed" : "save refused, staging changed");
  if (!saved) return;
  ASSERT_EQ(shell("printf 'XXXXXXXX' | dd of=/mnt/cfg/0/ascii/ascii_cfg.tar.gz bs=1 seek=60 conv=notrunc status=none"),
            0);
  sweep("damaged current slot");
}

STARTCFG_SWITCH_P(Mounted, JsonSweep, "--max-vdc 2");
STARTCFG_SWITCH_P(Unmounted1, JsonSweep, "--max-vdc 2 --unmounted 1");
INSTANTIATE_TEST_SUITE_P(Mounted, JsonSweep, testing::Values(Slot1{true}));
INSTANTIATE_TEST_SUITE_P(Unmounted1, JsonSweep, testing::Values(Slot1{false}));

}  // namespace
