// status, verify, mounted, presence: what the switch holds, read only.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "cli.h"
#include "commands.h"
#include "layout.h"
#include "startup_config.h"
#include "verify.h"

namespace startcfg_tool {

namespace {

std::string when(std::optional<int64_t> t) {
  if (!t) return "-";
  const time_t secs = static_cast<time_t>(*t);
  tm local{};
  char buf[32];
  localtime_r(&secs, &local);
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Whether the CMOS partition byte names the partition of `slot`: its low
// six bits equal the partition's, and the partition's bits 6 and 7 are set
// in it (the stamp keeps the old byte's bits 6 and 7).
bool partition_matches(uint8_t byte, int32_t slot) {
  struct stat st;
  if (slot < 0 || stat(slot_root(static_cast<uint32_t>(slot), 1).c_str(), &st) != 0) return false;
  const unsigned dev = static_cast<unsigned>(st.st_dev) & 0xFF;
  return (byte & 0x3F) == (dev & 0x3F) && (byte & dev & 0xC0) == (dev & 0xC0);
}

// What `status` exits with: the first of these that holds, 0 when none.
constexpr int kExitNotMounted = 3;
constexpr int kExitNoCurrentSlot = 4;
constexpr int kExitCurrentDamaged = 5;
constexpr int kExitPartitionByte = 6;

int health(bool mounted, int32_t current, bool current_sound, bool have_byte, bool byte_matches) {
  if (!mounted) return kExitNotMounted;
  if (current < 0) return kExitNoCurrentSlot;
  if (!current_sound) return kExitCurrentDamaged;
  if (have_byte && !byte_matches) return kExitPartitionByte;
  return kExitOk;
}

int status(Args& args) {
  const bool json = args.flag("--json");
  args.done();
  const int32_t current = startcfg_currcfg_get(1);
  const uint32_t next = startcfg_nextcfg_get(1);
  const bool mounted = are_startcfg_partitions_mounted() == 1;
  const auto vdcs = known_vdcs();
  uint8_t byte = 0;
  const bool have_byte = startcfg_cmos_partition_byte_get(&byte) == 0;
  const bool matches = have_byte && partition_matches(byte, current);
  const bool sound = current < 0 || verify_slot(static_cast<uint32_t>(current)).ok;
  const int code = health(mounted, current, sound, have_byte, matches);

  if (json) {
    std::printf("{\"current_slot\": %d, \"next_slot\": %u, \"partitions_mounted\": %s,\n", current, next,
                mounted ? "true" : "false");
    std::printf(" \"slots\": [");
    for (uint32_t s = 0; s < kSlots; ++s) {
      std::printf("%s{\"slot\": %u, \"labels\": {", s ? ", " : "", s);
      bool first = true;
      for (uint16_t v : vdcs) {
        if (auto t = label_time(s, v)) {
          std::printf("%s\"%u\": %lld", first ? "" : ", ", v, static_cast<long long>(*t));
          first = false;
        }
      }
      std::printf("}}");
    }
    std::printf("],\n \"staging_valid\": {");
    for (std::size_t i = 0; i < vdcs.size(); ++i)
      std::printf("%s\"%u\": %s", i ? ", " : "", vdcs[i], is_startup_cfg_ramfs_valid(vdcs[i]) ? "true" : "false");
    std::printf("},\n \"cmos\": {");
    for (const char* tag : kCmosTags) std::printf("%s: %s, ", json_string(tag).c_str(), json_string(startcfg_cmos_tag_value_get(tag)).c_str());
    if (have_byte)
      std::printf("\"partition_byte\": %u, \"partition_byte_matches_current\": %s}}\n", byte, matches ? "true" : "false");
    else
      std::printf("\"partition_byte\": null, \"partition_byte_matches_current\": false}}\n");
    return code;
  }

  if (current < 0)
    std::printf("current slot: none (no slot holds a configuration)\n");
  else if (sound)
    std::printf("current slot: %d\n", current);
  else
    std::printf("current slot: %d  ** fails verification: startcfg verify %d\n", current, current);
  std::printf("next slot:    %u\n", next);
  std::printf("partitions:   %s\n", mounted ? "both mounted" : "NOT both mounted");
  std::printf("\nlabels   %-21s %-21s\n", "slot 0", "slot 1");
  for (uint16_t v : vdcs)
    std::printf("  vdc %-3u %-21s %-21s\n", v, when(label_time(0, v)).c_str(), when(label_time(1, v)).c_str());
  std::printf("\nstaging\n");
  for (uint16_t v : vdcs) std::printf("  vdc %-3u %s\n", v, is_startup_cfg_ramfs_valid(v) ? "valid" : "not valid");
  std::printf("\ncmos\n");
  for (const char* tag : kCmosTags) std::printf("  %-14s %s\n", tag, startcfg_cmos_tag_value_get(tag));
  if (!have_byte)
    std::printf("  partition byte: unreadable\n");
  else if (current < 0)
    std::printf("  partition byte: 0x%02X (no slot is current)\n", byte);
  else
    std::printf("  partition byte: 0x%02X%s\n", byte,
                matches ? " (the current slot's partition)" : "  ** does not name the current slot's partition");
  return code;
}

int verify(Args& args) {
  std::vector<std::string> rest = args.rest();
  if (rest.size() > 1) throw UsageError("unexpected argument '" + rest[1] + "'");
  int32_t slot = rest.empty() ? startcfg_currcfg_get(1) : static_cast<int32_t>(parse_number(rest[0], 1, "SLOT"));
  if (slot < 0) {
    std::fprintf(stderr, "verify failed: no slot holds a configuration; nothing has been saved yet\n");
    return kExitFailure;
  }
  const SlotReport r = verify_slot(static_cast<uint32_t>(slot));
  print_report(r);
  if (r.ok) return kExitOk;
  // What the damage means for the next load and save.
  const uint32_t other = (static_cast<uint32_t>(slot) + 1) % kSlots;
  std::string next;
  if (slot != startcfg_currcfg_get(1))
    next = "it is not the current slot: the next save writes it anew";
  else if (judge(verify_slot(other), 0).health == Health::kSound)
    next = "'startcfg load' falls back to slot " + std::to_string(other);
  else
    next = "slot " + std::to_string(other) + " holds no sound configuration either; 'startcfg load --no-verify' loads what it can";
  std::fprintf(stderr, "verify: slot %d failed verification: %s; %s\n", slot, judge(r, 0).why.c_str(), next.c_str());
  return kExitFailure;
}

int mounted(Args& args) {
  args.done();
  const bool both = are_startcfg_partitions_mounted() == 1;
  std::printf("%s\n", both ? "both slot partitions are mounted" : "the slot partitions are not both mounted");
  return both ? kExitOk : kExitFailure;
}

int presence(Args& args) {
  uint32_t vdc = 1;
  args.number("--vdc", 65535, vdc);
  const bool only_binary = args.flag("--binary"), only_ascii = args.flag("--ascii");
  args.done();
  if (only_binary && only_ascii) throw UsageError("--binary and --ascii exclude each other");
  const auto v = static_cast<uint16_t>(vdc);
  const bool binary = startcfg_is_binary_config_present(v) != 0, ascii = startcfg_is_ascii_config_present(v) != 0;
  std::printf("vdc %u: binary configuration %s, ascii configuration %s\n", vdc, binary ? "present" : "absent",
              ascii ? "present" : "absent");
  const bool present = only_binary ? binary : only_ascii ? ascii : binary || ascii;
  return present ? kExitOk : kExitFailure;
}

}  // namespace

const Command kStatus{"status", status, "[--json]",
                      "Shows the current and next slot, every slot's labels per VDC, the\n"
                      "staging validity per VDC, the partition mount state and the CMOS boot\n"
                      "parameters; verifies the current slot and flags a CMOS partition byte\n"
                      "that does not name the current slot's partition.  --json prints one JSON\n"
                      "object instead.  The exit status tells the first problem found, for\n"
                      "monitoring.",
                      "Current and next slot, labels, staging validity, mounts, CMOS values; exits non-zero "
                      "when unhealthy.",
                      "0\thealthy: both partitions mounted, a current slot that passes\n"
                      "\tverification, the partition byte naming it (or unreadable)\n"
                      "1\tfailure\n"
                      "2\tusage error\n"
                      "3\ta slot partition is not mounted\n"
                      "4\tno slot is current (nothing saved yet)\n"
                      "5\tthe current slot fails verification (startcfg verify)\n"
                      "6\tthe CMOS partition byte does not name the current slot's partition"};
const Command kVerify{"verify", verify, "[SLOT]",
                      "Checks a slot (the current one by default): every category archive,\n"
                      "read once (its gzip CRC and length, its tar headers), the boot\n"
                      "directory, the VDC-1 label.  Exit 1 when anything is damaged or\n"
                      "missing; standard error then names the first fault (with the first\n"
                      "damaged member) and what the next load or save does about it.",
                      nullptr,
                      "0\tthe slot is sound\n"
                      "1\tsomething is damaged or missing, or no slot is current\n"
                      "2\tusage error"};
const Command kMounted{"mounted", mounted, "", "Exit 0 when both slot partitions are mounted file systems.",
                       "Whether both slot partitions are mounted.",
                       "0\tboth slot partitions are mounted\n"
                       "1\tthey are not both mounted\n"
                       "2\tusage error"};
const Command kPresence{"presence", presence, "[--vdc N] [--binary|--ascii]",
                        "Whether the staging area of the VDC (default 1) holds binary or ascii\n"
                        "(system.cfg) configuration: exit 0 when it holds either (--binary,\n"
                        "--ascii: that one).",
                        "Whether staging holds binary or ascii configuration.",
                        "0\tthe configuration asked for is present\n"
                        "1\tit is absent\n"
                        "2\tusage error"};

}  // namespace startcfg_tool
