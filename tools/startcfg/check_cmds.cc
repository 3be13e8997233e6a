// SPDX-License-Identifier: LGPL-2.1-or-later
// mounted, presence: yes-or-no questions for scripts, answered by the
// exit status.
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "json_out.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// Answers two yes-or-no questions about the switch's startup configuration through the exit
// status, 0 for yes and 1 for no. Each command reads its options, calls args.done() so that a
// usage mistake ends before the library is asked, and then prints the answer as text or as one
// JSON object. The output form does not affect the exit status, so a script may ignore what is
// printed.
int mounted(Args& args) {
  const bool json = args.flag("--json");
  args.done();
  const bool both = are_startcfg_partitions_mounted() == 1;
  if (json) {
    JsonValue j = JsonValue::object();
    j.set("partitions_mounted", JsonValue::boolean(both));
    print_json(j);
  } else {
    std::printf("%s\n", both ? "both slot partitions are mounted" : "the slot partitions are not both mounted");
  }
  return both ? kExitOk : kExitFailure;
}

// The VDC is kept twice: as the 32-bit number that is printed, and as v, the 16-bit type passed to
// the library. vdc_option has already limited it, so the narrowing loses nothing.
int presence(Args& args) {
  const uint32_t vdc = vdc_option(args, 1);
  const bool only_binary = args.flag("--binary"), only_ascii = args.flag("--ascii");
  const bool json = args.flag("--json");
  args.done();
  if (only_binary && only_ascii) throw UsageError("--binary and --ascii exclude each other");
  const auto v = static_cast<uint16_t>(vdc);
  // Both questions are asked even with --binary or --ascii, because the text and the JSON object
  // report both answers.
  const bool binary = startcfg_is_binary_config_present(v) != 0, ascii = startcfg_is_ascii_config_present(v) != 0;
  // Without an option either kind is enough. With ascii present and binary absent, plain presence
  // exits 0, --ascii exits 0 and --binary exits 1.
  const bool present = only_binary ? binary : only_ascii ? ascii : binary || ascii;
  if (json) {
    JsonValue j = JsonValue::object();
    j.set("vdc", JsonValue::number(vdc));
    j.set("binary", JsonValue::boolean(binary));
    j.set("ascii", JsonValue::boolean(ascii));
    j.set("asked", JsonValue::string(only_binary ? "binary" : only_ascii ? "ascii" : "either"));
    j.set("present", JsonValue::boolean(present));
    print_json(j);
  } else {
    std::printf("vdc %u: binary configuration %s, ascii configuration %s\n", vdc, binary ? "present" : "absent",
                ascii ? "present" : "absent");
  }
  return present ? kExitOk : kExitFailure;
}

}  // namespace

const Command kMounted{"mounted",
                       mounted,
                       "[--json]",
                       "Exit 0 when both slot partitions are mounted file systems.  --json: the\n"
                       "answer as one JSON object.",
                       "Whether both slot partitions are mounted.",
                       "0\tboth slot partitions are mounted\n"
                       "1\tthey are not both mounted\n"
                       "2\tusage error",
                       "partitions_mounted\tboolean: both slot partitions are mounted file systems (exit 0)"};
// The exit status and JSON texts are tables of code or key, a tab, then the meaning. A key added
// to the JSON object in presence needs its row here.
const Command kPresence{"presence",
                        presence,
                        "[--vdc N] [--binary|--ascii] [--json]",
                        "Whether the staging area of the VDC (default 1) holds binary or ascii\n"
                        "(system.cfg) configuration: exit 0 when it holds either (--binary,\n"
                        "--ascii: that one).  --json: both answers as one JSON object.",
                        "Whether staging holds binary or ascii configuration.",
                        "0\tthe configuration asked for is present\n"
                        "1\tit is absent\n"
                        "2\tusage error",
                        "vdc\tnumber: the VDC\n"
                        "binary\tboolean: staging's bin directory holds binary configuration\n"
                        "ascii\tboolean: staging holds ascii/system.cfg\n"
                        "asked\tstring: what the exit status answers: \"either\", \"binary\" (--binary) or "
                        "\"ascii\" (--ascii)\n"
                        "present\tboolean: the configuration asked for is present (exit 0)"};

}  // namespace startcfg_tool
