// SPDX-License-Identifier: LGPL-2.1-or-later
// status: what the switch holds, read only, and what it comes to in one
// word and an exit code, for monitoring.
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
#include "trial.h"

namespace startcfg_tool {

namespace {

// Gathers what the switch holds of its startup configuration, derives one verdict from it and
// prints both, as text or as one JSON object. status() makes a SlotView of each slot, compares the
// partition byte, lists the CMOS values that cannot be read and fetches the trial; health() turns
// these, the trial excepted, into the first problem that holds. Both outputs use the same Health,
// so the printed state and the exit status agree. The views are stored in slot order and indexed
// by slot number, and the pointers to the current and the other view lead into that vector.
std::string when(std::optional<int64_t> t) {
  // A missing time prints as a dash, so a VDC without a label in one slot still fills its column
  // of the label table.
  if (!t) return "-";
  const time_t secs = static_cast<time_t>(*t);
  tm local{};
  char buf[32];
  // The text shows local time, while the JSON output passes on the seconds unconverted.
  // localtime_r fills the struct given here, not a shared static one.
  localtime_r(&secs, &local);
  // A four-digit year makes 19 characters and a NUL, as in 2024-01-02 03:04:05, which fits the 32
  // bytes.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// Whether the CMOS partition byte names the partition of `slot`, as the
// library's stamp writes it.
bool partition_matches(uint8_t byte, int32_t slot) {
  struct stat st;
  // The sign is tested first because slot is cast to unsigned: -1 would become 4294967295. A root
  // that stat cannot examine counts as a mismatch, not as an error of its own.
  if (slot < 0 || stat(slot_root(static_cast<uint32_t>(slot), 1).c_str(), &st) != 0) return false;
  // st_dev is the device of the file system the root lies on, which is the slot's partition only
  // while that is mounted there; health() tests the mounts before it looks at this result.
  return startcfg_partition_byte_names(byte, static_cast<uint64_t>(st.st_dev)) != 0;
}

// The files of a slot that do not match its record named in the text;
// the rest are counted.
constexpr std::size_t kNamedFiles = 5;

// What `status` exits with: the first of these that holds, 0 when none.
constexpr int kExitNotMounted = 3;
// Taken when the current slot number is negative; there is no current or other view to judge then.
constexpr int kExitNoCurrentSlot = 4;
// Concerns the current slot only; damage in the other slot gives kExitOtherDamaged.
constexpr int kExitCurrentDamaged = 5;
// Needs a byte that was read: an unreadable one comes under kExitCmosUnreadable.
constexpr int kExitPartitionByte = 6;
// One code for the tags and the partition byte alike; the reason lists the ones concerned.
constexpr int kExitCmosUnreadable = 7;
// The one non-zero code that word() calls degraded; a new code reads as unhealthy unless word() is
// changed too.
constexpr int kExitOtherDamaged = 8;

// What the switch's state comes to, beside the details.
struct Health {
  // The defaults describe the healthy case, which health() returns with an empty initializer.
  int code = kExitOk;
  std::string reason;  // empty when healthy
  // "healthy", "degraded" (the current slot is sound and in use, but the
  // other one, the fallback, is damaged) or "unhealthy".
  const char* word() const {
    return code == kExitOk ? "healthy" : code == kExitOtherDamaged ? "degraded" : "unhealthy";
  }
};

// The first test that hits returns, so one exit code can hide later problems: a damaged current
// slot together with a wrong partition byte gives 5, not 6. The order also guards the pointers,
// since both views are null when current is negative and that case has returned before either is
// used.
Health health(bool mounted, int32_t current, const SlotView* current_view, bool have_byte, bool byte_matches,
              const std::vector<const char*>& unreadable, const SlotView* other_view) {
  if (!mounted) return {kExitNotMounted, "a slot partition is not mounted"};
  if (current < 0) return {kExitNoCurrentSlot, "no slot is current (nothing saved yet)"};
  if (!current_view->sound())
    return {kExitCurrentDamaged,
            "the current slot " + std::to_string(current) + " fails verification: " + current_view->check.fault};
  // Without have_byte, byte_matches is false merely because nothing was compared; that case is
  // left to the unreadable list below.
  if (have_byte && !byte_matches)
    return {kExitPartitionByte, "the CMOS partition byte does not name the current slot's partition"};
  if (!unreadable.empty()) {
    std::string tags;
    // The separator goes before each entry but the first, so A and B give "A, B" with no comma at
    // the end.
    for (const char* t : unreadable) tags += std::string(tags.empty() ? "" : ", ") + t;
    return {kExitCmosUnreadable, "CMOS values cannot be read: " + tags};
  }
  // An empty slot is let through even when its view is not sound, so a switch with just one slot
  // written can still be healthy.
  if (!other_view->sound() && !other_view->empty())
    return {kExitOtherDamaged, "slot " + std::to_string(other_view->slot) + ", the fallback, fails verification: " +
                                   other_view->check.fault + "; the next save writes it anew"};
  return {};
}

// Whether the slot an unconfirmed trial goes back to is sound, by the
// library's verdict.
bool previous_sound(const Trial& t, const std::vector<SlotView>& views) {
  // running() is tested first, so t.slot serves as an index only while a trial runs. The slot to
  // go back to is found by stepping on one and wrapping: with two slots, 1 gives (1 + 1) % 2 = 0.
  return t.running() && views[(static_cast<uint32_t>(t.slot) + 1) % kSlots].sound();
}

// Takes the verdict and the views from status(), but reads labels, staging validity and CMOS tags
// itself. A value that does not apply is set to null and keeps its key. The keys are described in
// the last table of kStatus, so a renamed key has to be changed there too.
JsonValue status_json(const Health& h, int32_t current, uint32_t next, bool mounted, const std::vector<uint16_t>& vdcs,
                      const std::vector<SlotView>& views, const Trial& trial, bool have_byte, uint8_t byte,
                      bool matches) {
  JsonValue j = JsonValue::object();
  j.set("state", JsonValue::string(h.word()));
  j.set("reason", h.reason.empty() ? JsonValue::null() : JsonValue::string(h.reason));
  j.set("current_slot", current < 0 ? JsonValue::null() : JsonValue::number(current));
  j.set("next_slot", JsonValue::number(next));
  j.set("trial", trial_status_json(trial, previous_sound(trial, views)));
  j.set("partitions_mounted", JsonValue::boolean(mounted));
  JsonValue slots = JsonValue::array();
  for (uint32_t s = 0; s < kSlots; ++s) {
    JsonValue slot = JsonValue::object();
    slot.set("slot", JsonValue::number(s));
    JsonValue labels = JsonValue::object();
    // Labels are the exception to the null rule: a VDC without one in this slot gets no key.
    for (uint16_t v : vdcs)
      if (auto t = label_time(s, v)) labels.set(std::to_string(v), JsonValue::number(*t));
    slot.set("labels", std::move(labels));
    set_health(slot, views[s]);
    JsonValue unmatched = JsonValue::array();
    for (const FileReport* f : views[s].unmatched()) unmatched.push(file_json(*f));
    slot.set("unmatched", std::move(unmatched));
    // A count of 0 would read as a record that no file matches, so a slot without a record gives
    // null.
    slot.set("matching_files",
             views[s].recorded() ? JsonValue::number(static_cast<int64_t>(views[s].matching)) : JsonValue::null());
    slots.push(std::move(slot));
  }
  j.set("slots", std::move(slots));
  JsonValue staging = JsonValue::object();
  for (uint16_t v : vdcs) staging.set(std::to_string(v), JsonValue::boolean(is_startup_cfg_ramfs_valid(v)));
  j.set("staging_valid", std::move(staging));
  JsonValue cmos = JsonValue::object();
  // cmos_value is called anew here, apart from the calls behind the unreadable list in status().
  for (const char* tag : kCmosTags) cmos.set(tag, JsonValue::string_or_null(cmos_value(tag)));
  cmos.set("partition_byte", have_byte ? JsonValue::number(byte) : JsonValue::null());
  // matches is also false when there was nothing to compare; null keeps that apart from a byte
  // that names another partition.
  cmos.set("partition_byte_matches_current",
           have_byte && current >= 0 ? JsonValue::boolean(matches) : JsonValue::null());
  j.set("cmos", std::move(cmos));
  return j;
}

// Collects the state, judges it, then prints it in one of two forms. A damaged or missing slot
// does not stop the output: it is shown, and comes back as the exit code.
int status(Args& args) {
  const bool json = args.flag("--json");
  args.done();
  const int32_t current = startcfg_currcfg_get(1);
  const uint32_t next = startcfg_nextcfg_get(1);
  const bool mounted = are_startcfg_partitions_mounted() == 1;
  const auto vdcs = known_vdcs();
  uint8_t byte = 0;
  // Zero means the byte was read. On failure the initial 0 in byte is not shown: JSON gets null,
  // and the text says unreadable.
  const bool have_byte = startcfg_cmos_partition_byte_get(&byte) == 0;
  const bool matches = have_byte && partition_matches(byte, current);
  std::vector<SlotView> views;
  // Pushed in ascending order, so that views[s] is the view of slot s; previous_sound(),
  // status_json() and the pointers below rely on it.
  for (uint32_t s = 0; s < kSlots; ++s) views.push_back(view_slot(s));
  std::vector<const char*> unreadable;
  for (const char* tag : kCmosTags)
    if (!cmos_value(tag)) unreadable.push_back(tag);
  // A description joins the tags here, so a failed byte takes the same path through health() to
  // exit code 7.
  if (!have_byte) unreadable.push_back("the partition byte");
  // Points into views, which must not grow from here on, or the pointer would dangle.
  const SlotView* view = current >= 0 ? &views[static_cast<uint32_t>(current)] : nullptr;
  const SlotView* other = current >= 0 ? &views[(static_cast<uint32_t>(current) + 1) % kSlots] : nullptr;
  // No current slot counts as sound only to keep off the null pointer; the text tests current < 0
  // before it looks at this.
  const bool sound = view == nullptr || view->sound();
  // A trial is a normal state: it never changes the health.
  const Health h = health(mounted, current, view, have_byte, matches, unreadable, other);
  const Trial trial = trial_now();

  // Returns before the first line of text, so that none of it is mixed with the object.
  if (json) {
    print_json(status_json(h, current, next, mounted, vdcs, views, trial, have_byte, byte, matches));
    return h.code;
  }

  if (current < 0)
    std::printf("current slot: none (no slot holds a configuration)\n");
  else if (sound)
    std::printf("current slot: %d\n", current);
  else
    std::printf("current slot: %d  ** fails verification: startcfg verify %d\n", current, current);
  std::printf("next slot:    %u\n", next);
  std::printf("trial:        %s\n", trial_status_text(trial, previous_sound(trial, views)).c_str());
  std::printf("partitions:   %s\n", mounted ? "both mounted" : "NOT both mounted");
  std::printf("slots:       ");
  // Only a view that is neither sound nor empty shows its fault. The condition is repeated for
  // each bracket and for the text, so that the three come and go together.
  for (const auto& v : views)
    std::printf(" %u %s%s%s%s", v.slot, v.health(), v.sound() || v.empty() ? "" : " (",
                v.sound() || v.empty() ? "" : v.check.fault.c_str(), v.sound() || v.empty() ? "" : ")");
  std::printf("\n");
  // What each slot holds and, for a recorded one, how its files compare
  // with the record: a few named, `startcfg verify` lists them all.
  for (const auto& v : views) {
    // Without a record there is nothing to compare the files with, so the line tells what the slot
    // holds and gives no counts.
    if (!v.recorded()) {
      std::printf("  slot %u: %s\n", v.slot, holds_text(v.holds));
      continue;
    }
    const auto unmatched = v.unmatched();
    // The verb argument also carries the plural of "file": 1 gives "1 file matches the record", 3
    // gives "3 files match the record".
    std::printf("  slot %u: recorded, %zu file%s the record%s%s\n", v.slot, v.matching,
                v.matching == 1 ? " matches" : "s match",
                unmatched.empty() ? "" : "; not matching: ", unmatched_words(unmatched, kNamedFiles).c_str());
  }
  // This table has a fixed column for each of two slots, where the loops above run to kSlots; a
  // further slot would need a column here. A width of 21 leaves two blanks after a 19-character
  // time.
  std::printf("\nlabels   %-21s %-21s\n", "slot 0", "slot 1");
  for (uint16_t v : vdcs)
    std::printf("  vdc %-3u %-21s %-21s\n", v, when(label_time(0, v)).c_str(), when(label_time(1, v)).c_str());
  std::printf("\nstaging\n");
  for (uint16_t v : vdcs) std::printf("  vdc %-3u %s\n", v, is_startup_cfg_ramfs_valid(v) ? "valid" : "not valid");
  std::printf("\ncmos\n");
  // The word stands where the JSON has null. The temporary string lives until printf returns, so
  // c_str() stays valid.
  for (const char* tag : kCmosTags) std::printf("  %-14s %s\n", tag, cmos_value(tag).value_or("unreadable").c_str());
  // The order of the branches matters: with no current slot matches is false, and the last branch
  // would flag a mismatch that was never tested.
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

}  // namespace

// Filled by position: name, handler, arguments, long help, summary, exit codes, JSON keys. In the
// last two tables a tab parts the code or key from its text, and a line that starts with a tab
// continues the entry above. The exit table repeats the kExit constants and the key table what
// status_json() sets, so a change there has to be made here as well.
const Command kStatus{"status",
                      status,
                      "[--json]",
                      "Shows the current and next slot, every slot's labels per VDC, the\n"
                      "staging validity per VDC, the partition mount state and the CMOS boot\n"
                      "parameters; checks both slots (the library's check,\n"
                      "startcfg_slot_report) and flags a CMOS partition byte that does not\n"
                      "name the current slot's partition.  Per slot, what it holds: the\n"
                      "record of its save, with the count of files that match it and the\n"
                      "first few that do not; no record (judged by reading its archives); or\n"
                      "no configuration.  --json prints one JSON object instead, with every\n"
                      "slot's health.  The last line, and the exit status, tell the first\n"
                      "problem found, for monitoring: healthy, degraded (the other slot is\n"
                      "damaged) or unhealthy, and why.  A slot on trial ('save --trial') is\n"
                      "shown with where its trial stands; a trial is a normal state and\n"
                      "changes neither the state nor the exit status.",
                      "Current and next slot, the trial, labels, staging validity, mounts, CMOS values; exits "
                      "non-zero when unhealthy.",
                      "0\thealthy: both partitions mounted, a current slot that passes\n"
                      "\tverification, the partition byte naming it, every CMOS value\n"
                      "\treadable, the other slot sound (or holding no configuration)\n"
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
                      "trial\tobject or null: the slot on trial after a 'save --trial' (startcfg_trial_state_get); "
                      "null when no slot is on trial; a trial changes neither state nor the exit status\n"
                      "trial.slot\tnumber: the slot on trial, the current one\n"
                      "trial.state\tstring: \"saved\" (the next start is its trial boot) or \"boot begun\" (its "
                      "trial boot began: the next start goes back unless 'startcfg confirm' runs)\n"
                      "trial.goes_back_to\tnumber or null: the slot an unconfirmed trial goes back to, the previous "
                      "one; null when the library finds it not sound, so that the trial's slot is kept\n"
                      "partitions_mounted\tboolean: both slot partitions are mounted file systems\n"
                      "slots\tarray: one object a slot, slot 0 first\n"
                      "slots[].slot\tnumber: the slot\n"
                      "slots[].labels\tobject: the slot's labels by VDC number; a VDC without a label has no key\n"
                      "slots[].labels.<vdc>\tnumber: the modification time of the VDC's label, in seconds since "
                      "1970\n"
                      "slots[].health\tstring: the library's verdict (startcfg_slot_report): \"sound\", "
                      "\"damaged\", or \"empty\" (damaged for the library, but it holds no configuration: never "
                      "written, no label and no files, or a label over nothing stored; never degrades the state)\n"
                      "slots[].damaged_path\tstring or null: the first damaged or missing path the library "
                      "names; null unless damaged\n"
                      "slots[].damaged_member\tnull: always; the library's check names no member of an archive\n"
                      "slots[].fault\tstring or null: the library's fault, \"PATH: WHY\"; null unless damaged\n"
                      "slots[].holds\tstring: what the library finds the slot holds: \"recorded\", "
                      "\"unrecorded\" (no record: judged by reading its archives), \"nothing\" (a label, but no "
                      "record and no stored file) or \"no label\", as verify --json's holds\n"
                      "slots[].unmatched\tarray: holds \"recorded\": the files that do not match the record "
                      "(every state but \"matches\"), in record order; otherwise empty\n"
                      "slots[].unmatched[].vdc\tnumber: the VDC of the file's tree\n"
                      "slots[].unmatched[].category\tstring: its category directory\n"
                      "slots[].unmatched[].name\tstring: its path under the category directory\n"
                      "slots[].unmatched[].state\tstring: \"changed\", \"missing\", \"added\" or \"ignored\", "
                      "as verify --json's files[].state\n"
                      "slots[].matching_files\tnumber or null: how many files match the record; null unless "
                      "holds is \"recorded\"\n"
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

}  // namespace startcfg_tool
