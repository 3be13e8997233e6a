/*
 * Decides whether a save may go ahead and prepares staging for it, answering in text where an
 * empty string means no objection or nothing recorded. save_refusal() weighs the target slot
 * against the current one, then staging against what the current slot holds; staging_missing()
 * looks for absent directories. record_running_version() adds the version file to staging trees
 * that lack it. All three expand a `vdc` of 0 to the known VDCs through vdcs_of().
 */
#include "save_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "layout.h"
#include "startup_config.h"
#include "verify.h"

namespace startcfg_tool {

namespace {

const char kRunningVersion[] = "/velt/etc/srg.sro";

// Writes `content` into a new file at `path`; 0 or the error number.
int write_new_file(const std::string& path, const std::string& content) {
  // O_EXCL makes an existing path, even a dangling symlink, fail with EEXIST, so a version file
  // already there is not overwritten.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      // A partial file must go: record_running_version() takes an existing srg.sro as recorded and
      // would not write it again.
      unlink(path.c_str());
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0 ? 0 : errno;
}

// Reads the file at `path` into `content`; 0 or the error number.
int read_whole_file(const char* path, std::string& content) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      return err;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return 0;
}

}  // namespace

std::vector<uint16_t> vdcs_of(uint16_t vdc) { return vdc == 0 ? known_vdcs() : std::vector<uint16_t>{vdc}; }

std::string vdc_list(const std::vector<uint16_t>& vdcs) {
  std::string text = "vdc ";
  for (std::size_t i = 0; i < vdcs.size(); ++i) text += (i ? ", " : "") + std::to_string(vdcs[i]);
  return text;
}

std::string save_refusal(int32_t current, uint32_t target, uint16_t vdc) {
  if (current < 0) return "";  // nothing stored yet
  // `other` is the slot after current, wrapping to 0 after kSlots - 1.
  const std::string cur = std::to_string(current), other = std::to_string((current + 1) % kSlots);
  if (target == static_cast<uint32_t>(current))
    return "slot " + cur + " is the current slot, and a save cut short in it would leave no whole configuration; " +
           "save into slot " + other + " (the default), or add --force to write slot " + cur + " in place";

  // A damaged current slot leaves the other one as the only configuration
  // to boot from: a save cut short there would leave none.
  const Verdict mine = judge(verify_slot(static_cast<uint32_t>(current)), 0);
  // Refuses only when the target is sound: with neither slot sound, overwriting the target loses
  // no sound configuration, and the staging check below still applies.
  if (mine.health == Health::kDamaged && judge(verify_slot(target), 0).health == Health::kSound)
    return "slot " + cur + ", the current slot, failed verification (" + mine.why + "), and this save would " +
           "overwrite slot " + other + ", the last sound configuration; 'startcfg save --slot " + cur +
           " --force' saves into the damaged slot instead, keeping slot " + other + " (after 'startcfg load', which " +
           "falls back to slot " + other + ", to go back to its configuration)";

  // Staging that no load filled must not replace what the slot holds.
  std::vector<uint16_t> unloaded;
  // Both conditions are needed: staging that is not valid is no obstacle where the current slot
  // has no label time for that VDC, as nothing then counts as stored there.
  for (uint16_t n : vdcs_of(vdc))
    if (!is_startup_cfg_ramfs_valid(n) && label_time(static_cast<uint32_t>(current), n)) unloaded.push_back(n);
  if (unloaded.empty()) return "";
  const bool one = unloaded.size() == 1;
  return "staging is not valid for " + vdc_list(unloaded) + " (nothing loaded since a reboot, or the load failed), " +
         "and slot " + cur + " holds " + (one ? "its" : "their") + " configuration, which this save would replace; " +
         "run 'startcfg load' first, or add --force to save staging as it is";
}

std::string staging_missing(uint16_t vdc) {
  for (uint16_t n : vdcs_of(vdc)) {
    for (const char* c : kCategories) {
      const std::string dir = staging_root(n) + "/" + c;
      if (!is_dir(dir))
        return "staging of vdc " + std::to_string(n) + " has no " + c + " directory (" + dir +
               "); 'startcfg init' creates the staging directories of a new switch, 'startcfg load' fills them "
               "from a slot";
    }
  }
  return "";
}

std::string record_running_version(uint16_t vdc, std::string& warning) {
  std::vector<uint16_t> missing;
  for (uint16_t n : vdcs_of(vdc))
    if (!exists(staging_root(n) + "/ascii/srg.sro")) missing.push_back(n);
  if (missing.empty()) return "";

  std::string text;
  // Read once, and only when some VDC lacks the file. On failure the empty answer is the same as
  // for nothing to do, so the caller has to look at `warning`.
  if (const int err = read_whole_file(kRunningVersion, text); err != 0) {
    warning = std::string("no running version to record: ") + kRunningVersion + ": " + std::strerror(err);
    return "";
  }
  std::vector<uint16_t> recorded;
  for (uint16_t n : missing) {
    const std::string path = staging_root(n) + "/ascii/srg.sro";
    if (const int err = write_new_file(path, text); err != 0) {
      // One failed VDC does not stop the others; after several failures `warning` holds the last.
      warning = "could not record the running version in " + path + ": " + std::strerror(err);
      continue;
    }
    recorded.push_back(n);
  }
  if (recorded.empty()) return "";
  // Quotes the first line of the file; without a newline find() gives npos and substr() takes the
  // whole text.
  return "recorded the running version " + text.substr(0, text.find('\n')) + " (" + kRunningVersion +
         ") in staging's ascii/srg.sro for " + vdc_list(recorded);
}

}  // namespace startcfg_tool
