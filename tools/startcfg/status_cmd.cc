// status, verify, mounted, presence: what the switch holds, read only.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "cli.h"
#include "commands.h"
#include "json_out.h"
#include "layout.h"
#include "slot_view.h"
#include "startup_config.h"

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

// Whether the CMOS partition byte names the partition of `slot`, as the
// library's stamp writes it.
bool partition_matches(uint8_t byte, int32_t slot) {
  struct stat st;
  if (slot < 0 || stat(slot_root(static_cast<uint32_t>(slot), 1).c_str(), &st) != 0) return false;
  return startcfg_partition_byte_names(byte, static_cast<uint64_t>(st.st_dev)) != 0;
}

// What `status` exits with: the first of these that holds, 0 when none.
constexpr int kExitNotMounted = 3;
constexpr int kExitNoCurrentSlot = 4;
constexpr int kExitCurrentDamaged = 5;
constexpr int kExitPartitionByte = 6;
constexpr int kExitCmosUnreadable = 7;
constexpr int kExitOtherDamaged = 8;

// What the switch's state comes to, beside the details.
struct Health {
  int code = kExitOk;
  std::string reason;  // empty when healthy
  // "healthy", "degraded" (the current slot is sound and in use, but the
  // other one, the fallback, is damaged) or "unhealthy".
  const char* word() const {
    return code == kExitOk ? "healthy" : code == kExitOtherDamaged ? "degraded" : "unhealthy";
  }
};

Health health(bool mounted, int32_t current, const SlotView* current_view, bool have_byte, bool byte_matches,
              const std::vector<const char*>& unreadable, const SlotView* other_view) {
  if (!mounted) return {kExitNotMounted, "a slot partition is not mounted"};
  if (current < 0) return {kExitNoCurrentSlot, "no slot is current (nothing saved yet)"};
  if (!current_view->sound())
    return {kExitCurrentDamaged,
            "the current slot " + std::to_string(current) + " fails verification: " + current_view->check.fault};
  if (have_byte && !byte_matches)
    return {kExitPartitionByte, "the CMOS partition byte does not name the current slot's partition"};
  if (!unreadable.empty()) {
    std::string tags;
    for (const char* t : unreadable) tags += std::string(tags.empty() ? "" : ", ") + t;
    return {kExitCmosUnreadable, "CMOS values cannot be read: " + tags};
  }
  if (!other_view->sound() && !other_view->empty())
    return {kExitOtherDamaged, "slot " + std::to_string(other_view->slot) + ", the fallback, fails verification: " +
                                   other_view->check.fault + "; the next save writes it anew"};
  return {};
}

// A slot's health and its first fault, the library's, as status and
// verify print them.  The library names no member of an archive.
void set_health(JsonValue& o, const SlotView& v) {
  const bool damaged = !v.sound() && !v.empty();
  o.set("health", JsonValue::string(v.health()));
  o.set("damaged_path", damaged ? JsonValue::string(v.check.path) : JsonValue::null());
  o.set("damaged_member", JsonValue::null());
  o.set("fault", damaged ? JsonValue::string(v.check.fault) : JsonValue::null());
}

JsonValue status_json(const Health& h, int32_t current, uint32_t next, bool mounted, const std::vector<uint16_t>& vdcs,
                      const std::vector<SlotView>& views, bool have_byte, uint8_t byte, bool matches) {
  JsonValue j = JsonValue::object();
  j.set("state", JsonValue::string(h.word()));
  j.set("reason", h.reason.empty() ? JsonValue::null() : JsonValue::string(h.reason));
  j.set("current_slot", current < 0 ? JsonValue::null() : JsonValue::number(current));
  j.set("next_slot", JsonValue::number(next));
  j.set("partitions_mounted", JsonValue::boolean(mounted));
  JsonValue slots = JsonValue::array();
  for (uint32_t s = 0; s < kSlots; ++s) {
    JsonValue slot = JsonValue::object();
    slot.set("slot", JsonValue::number(s));
    JsonValue labels = JsonValue::object();
    for (uint16_t v : vdcs)
      if (auto t = label_time(s, v)) labels.set(std::to_string(v), JsonValue::number(*t));
    slot.set("labels", std::move(labels));
    set_health(slot, views[s]);
    slots.push(std::move(slot));
  }
  j.set("slots", std::move(slots));
  JsonValue staging = JsonValue::object();
  for (uint16_t v : vdcs) staging.set(std::to_string(v), JsonValue::boolean(is_startup_cfg_ramfs_valid(v)));
  j.set("staging_valid", std::move(staging));
  JsonValue cmos = JsonValue::object();
  for (const char* tag : kCmosTags) cmos.set(tag, JsonValue::string_or_null(cmos_value(tag)));
  cmos.set("partition_byte", have_byte ? JsonValue::number(byte) : JsonValue::null());
  cmos.set("partition_byte_matches_current",
           have_byte && current >= 0 ? JsonValue::boolean(matches) : JsonValue::null());
  j.set("cmos", std::move(cmos));
  return j;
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
  std::vector<SlotView> views;
  for (uint32_t s = 0; s < kSlots; ++s) views.push_back(view_slot(s));
  std::vector<const char*> unreadable;
  for (const char* tag : kCmosTags)
    if (!cmos_value(tag)) unreadable.push_back(tag);
  if (!have_byte) unreadable.push_back("the partition byte");
  const SlotView* view = current >= 0 ? &views[static_cast<uint32_t>(current)] : nullptr;
  const SlotView* other = current >= 0 ? &views[(static_cast<uint32_t>(current) + 1) % kSlots] : nullptr;
  const bool sound = view == nullptr || view->sound();
  const Health h = health(mounted, current, view, have_byte, matches, unreadable, other);

  if (json) {
    print_json(status_json(h, current, next, mounted, vdcs, views, have_byte, byte, matches));
    return h.code;
  }

  if (current < 0)
    std::printf("current slot: none (no slot holds a configuration)\n");
  else if (sound)
    std::printf("current slot: %d\n", current);
  else
    std::printf("current slot: %d  ** fails verification: startcfg verify %d\n", current, current);
  std::printf("next slot:    %u\n", next);
  std::printf("partitions:   %s\n", mounted ? "both mounted" : "NOT both mounted");
  std::printf("slots:       ");
  for (const auto& v : views)
    std::printf(" %u %s%s%s%s", v.slot, v.health(), v.sound() || v.empty() ? "" : " (",
                v.sound() || v.empty() ? "" : v.check.fault.c_str(), v.sound() || v.empty() ? "" : ")");
  std::printf("\n");
  std::printf("\nlabels   %-21s %-21s\n", "slot 0", "slot 1");
  for (uint16_t v : vdcs)
    std::printf("  vdc %-3u %-21s %-21s\n", v, when(label_time(0, v)).c_str(), when(label_time(1, v)).c_str());
  std::printf("\nstaging\n");
  for (uint16_t v : vdcs) std::printf("  vdc %-3u %s\n", v, is_startup_cfg_ramfs_valid(v) ? "valid" : "not valid");
  std::printf("\ncmos\n");
  for (const char* tag : kCmosTags) std::printf("  %-14s %s\n", tag, cmos_value(tag).value_or("unreadable").c_str());
  if (!have_byte)
    std::printf("  partition byte: unreadable\n");
  else if (current < 0)
    std::printf("  partition byte: 0x%02X (no slot is current)\n", byte);
  else
    std::printf("  partition byte: 0x%02X%s\n", byte,
                matches ? " (the current slot's partition)" : "  ** does not name the current slot's partition");
  // Last, the whole in one line, as the exit status tells it.
  std::printf("\nstate: %s%s%s\n", h.word(), h.reason.empty() ? "" : ": ", h.reason.c_str());
  return h.code;
}

JsonValue verify_json(const SlotView& v) {
  JsonValue j = JsonValue::object();
  j.set("slot", JsonValue::number(v.slot));
  j.set("sound", JsonValue::boolean(v.sound()));
  set_health(j, v);
  j.set("label", JsonValue::boolean(v.label));
  JsonValue categories = JsonValue::array();
  for (const auto& c : v.categories) {
    JsonValue o = JsonValue::object();
    o.set("vdc", JsonValue::number(c.vdc));
    o.set("category", JsonValue::string(c.category));
    o.set("state", JsonValue::string(c.state));
    o.set("damaged", JsonValue::boolean(!v.sound() && c.path == v.check.path));
    o.set("path", JsonValue::string(c.path));
    o.set("member", JsonValue::null());
    categories.push(std::move(o));
  }
  j.set("categories", std::move(categories));
  return j;
}

int verify(Args& args) {
  const bool json = args.flag("--json");
  std::vector<std::string> rest = args.rest();
  if (rest.size() > 1) throw UsageError("unexpected argument '" + rest[1] + "'");
  int32_t slot = rest.empty() ? startcfg_currcfg_get(1) : static_cast<int32_t>(parse_number(rest[0], 1, "SLOT"));
  if (slot < 0) {
    error_line("verify failed: no slot holds a configuration; nothing has been saved yet\n");
    return kExitFailure;
  }
  const SlotView v = view_slot(static_cast<uint32_t>(slot));
  if (json)
    print_json(verify_json(v));
  else
    print_view(v);
  if (v.sound()) return kExitOk;
  // What the damage means for the next load and save, as the library's
  // load and save act on it.
  const uint32_t other = (static_cast<uint32_t>(slot) + 1) % kSlots;
  std::string next;
  if (v.empty())
    next = "nothing was ever saved in it";
  else if (slot != startcfg_currcfg_get(1))
    next = "it is not the current slot: the next save writes it anew";
  else if (check_slot(other, 0).sound())
    next = "'startcfg load' falls back to slot " + std::to_string(other) + ", and 'startcfg save' mirrors slot " +
           std::to_string(other) + " onto it first";
  else
    next = "slot " + std::to_string(other) + " holds no sound configuration either; 'startcfg load --slot " +
           std::to_string(slot) + " --force' loads what it can";
  // After the report, also where both go to one file.
  std::fflush(stdout);
  error_line("verify: slot %d failed verification: %s; %s\n", slot, v.check.fault.c_str(), next.c_str());
  return kExitFailure;
}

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

int presence(Args& args) {
  uint32_t vdc = 1;
  vdc = vdc_option(args, 1);
  const bool only_binary = args.flag("--binary"), only_ascii = args.flag("--ascii");
  const bool json = args.flag("--json");
  args.done();
  if (only_binary && only_ascii) throw UsageError("--binary and --ascii exclude each other");
  const auto v = static_cast<uint16_t>(vdc);
  const bool binary = startcfg_is_binary_config_present(v) != 0, ascii = startcfg_is_ascii_config_present(v) != 0;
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

const Command kStatus{"status",
                      status,
                      "[--json]",
                      "Shows the current and next slot, every slot's labels per VDC, the\n"
                      "staging validity per VDC, the partition mount state and the CMOS boot\n"
                      "parameters; verifies the current slot (the library's check,\n"
                      "startcfg_slot_verify) and flags a CMOS partition byte that does not\n"
                      "name the current slot's partition.  --json prints one JSON object\n"
                      "instead, with every slot's health.  The last line, and the exit\n"
                      "status, tell the first problem found, for monitoring: healthy,\n"
                      "degraded (the other slot is damaged) or unhealthy, and why.",
                      "Current and next slot, labels, staging validity, mounts, CMOS values; exits non-zero "
                      "when unhealthy.",
                      "0\thealthy: both partitions mounted, a current slot that passes\n"
                      "\tverification, the partition byte naming it, every CMOS value\n"
                      "\treadable, the other slot sound (or never written)\n"
                      "1\tfailure\n"
                      "2\tusage error\n"
                      "3\ta slot partition is not mounted\n"
                      "4\tno slot is current (nothing saved yet)\n"
                      "5\tthe current slot fails verification (startcfg verify)\n"
                      "6\tthe CMOS partition byte does not name the current slot's partition\n"
                      "7\ta CMOS value or the partition byte cannot be read\n"
                      "8\tdegraded: the current slot is sound, but the other one, the\n"
                      "\tfallback of the next load, fails verification",
                      "state\tstring: the whole in one word: \"healthy\" (exit 0), \"degraded\" (exit 8: the current "
                      "slot is sound, the other one is damaged) or \"unhealthy\" (any other non-zero exit)\n"
                      "reason\tstring or null: the problem the exit status tells, in words; null when healthy\n"
                      "current_slot\tnumber or null: the current slot; null when no slot holds a configuration\n"
                      "next_slot\tnumber: the slot the next save writes\n"
                      "partitions_mounted\tboolean: both slot partitions are mounted file systems\n"
                      "slots\tarray: one object a slot, slot 0 first\n"
                      "slots[].slot\tnumber: the slot\n"
                      "slots[].labels\tobject: the slot's labels by VDC number; a VDC without a label has no key\n"
                      "slots[].labels.<vdc>\tnumber: the modification time of the VDC's label, in seconds since "
                      "1970\n"
                      "slots[].health\tstring: the library's verdict (startcfg_slot_verify): \"sound\", "
                      "\"damaged\", or \"empty\" (damaged for the library, but never written: no label and no "
                      "files)\n"
                      "slots[].damaged_path\tstring or null: the first damaged or missing path the library "
                      "names; null unless damaged\n"
                      "slots[].damaged_member\tnull: always; the library's check names no member of an archive\n"
                      "slots[].fault\tstring or null: the library's fault, \"PATH: WHY\"; null unless damaged\n"
                      "staging_valid\tobject: by VDC number, every VDC of the switch\n"
                      "staging_valid.<vdc>\tboolean: the staging area of the VDC is valid (labelled)\n"
                      "cmos\tobject: the CMOS boot parameters and partition byte\n"
                      "cmos.CONSOLE_TAG\tstring or null: the console setting, as the CMOS snapshot writes it; "
                      "null when it cannot be read (so for every tag)\n"
                      "cmos.MGMT_IP_TAG\tstring or null: the management address\n"
                      "cmos.MGMT_MASK_TAG\tstring or null: the management address's mask\n"
                      "cmos.MGMT_GW_TAG\tstring or null: the management gateway\n"
                      "cmos.MODEM_TAG\tstring or null: the modem setting\n"
                      "cmos.BOOTMODE_TAG\tstring or null: the boot mode\n"
                      "cmos.partition_byte\tnumber or null: the CMOS partition byte; null when it cannot be read\n"
                      "cmos.partition_byte_matches_current\tboolean or null: the partition byte names the "
                      "current slot's partition; null when it cannot be read or no slot is current"};
const Command kVerify{"verify",
                      verify,
                      "[--json] [SLOT]",
                      "Checks a slot (the current one by default) with the library's check\n"
                      "(startcfg_slot_verify, every VDC): the VDC-1 label, each VDC's tree\n"
                      "and category directories, every category archive read whole by tar.\n"
                      "Lists what the slot holds per category, marking the first fault the\n"
                      "library names.  Exit 1 when the slot is damaged or empty (never\n"
                      "written); standard error then names the fault and what the next load\n"
                      "or save does about it.  --json: the report as one JSON object.",
                      "Checks a slot (the current one by default) with the library's check, listing what it holds; "
                      "exits 1 when it is damaged or empty.",
                      "0\tthe slot is sound\n"
                      "1\tit is damaged or empty, or no slot is current\n"
                      "2\tusage error",
                      "slot\tnumber: the slot checked\n"
                      "sound\tboolean: the library's check finds the slot sound (exit 0)\n"
                      "health\tstring: \"sound\", \"damaged\", or \"empty\" (damaged for the library, but "
                      "never written: no label and no files)\n"
                      "damaged_path\tstring or null: the first damaged or missing path the library names; null "
                      "unless damaged\n"
                      "damaged_member\tnull: always; the library's check names no member of an archive\n"
                      "fault\tstring or null: the library's fault, \"PATH: WHY\"; null unless damaged\n"
                      "label\tboolean: the VDC-1 label is present\n"
                      "categories\tarray: one object a category of every VDC whose tree the slot holds, VDC 1 "
                      "first\n"
                      "categories[].vdc\tnumber: the VDC\n"
                      "categories[].category\tstring: the category (log, bin, linux, boot, ascii, ...)\n"
                      "categories[].state\tstring: what the slot holds: \"archive\", \"uncompressed\" (boot), "
                      "\"no archive\" or \"missing\" (no directory)\n"
                      "categories[].damaged\tboolean: the library names this category's path as the slot's first "
                      "fault (its check stops there: at most one is true)\n"
                      "categories[].path\tstring: the archive, or the category directory when it has none\n"
                      "categories[].member\tnull: always; the library's check names no member of an archive"};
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
