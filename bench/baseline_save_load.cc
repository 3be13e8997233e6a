// SPDX-License-Identifier: LGPL-2.1-or-later
#include "baseline_save_load.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>

#include "baseline_record.h"
#include "bench_clock.h"
#include "fileutil.h"
#include "spawn.h"

namespace baseline {
namespace {

using bench::die;

const std::string kStaging = "/var/sysmgr/startup-cfg";
constexpr const char* kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};

// The roots of a VDC's tree in staging and in a slot.
std::string staging_root(uint16_t n) { return n == 1 ? kStaging : kStaging + "/vdc_" + std::to_string(n); }
std::string slot_root(uint32_t slot, uint16_t n) {
  const std::string root = "/mnt/cfg/" + std::to_string(slot);
  return n == 1 ? root : root + "/vdc_" + std::to_string(n);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// What a '*' expands to in the library: the entries of `dir` in byte
// order, dot names included.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Command {
  std::vector<std::string> argv;
  std::string dir;
  int mask = -1;
};

// A line of the walk, or work done in-process.
struct Line {
  std::string shown;  // as the library logs it
  std::vector<Command> commands;
  bool archive = false;  // a long step: nice 10, J at once
  bool must = true;      // its failure would fail the library's operation
  std::function<bool()> work;
};

// `text` read as the library reads its templates, in the forms these lines
// take: commands separated by ';' (parentheses around the whole line),
// "cd DIR" and "umask MASK" for the commands after them, words separated
// by spaces, and words in braces run but not shown.
Line compose(const std::string& text) {
  Line line;
  Command cmd;
  std::string dir, word;
  int mask = -1;
  bool hidden = false;
  const auto end_word = [&] {
    if (!word.empty()) cmd.argv.push_back(word);
    word.clear();
  };
  const auto end_command = [&] {
    end_word();
    if (cmd.argv.size() == 2 && cmd.argv[0] == "cd") {
      dir = cmd.argv[1];
    } else if (cmd.argv.size() == 2 && cmd.argv[0] == "umask") {
      mask = static_cast<int>(std::strtol(cmd.argv[1].c_str(), nullptr, 8));
    } else if (!cmd.argv.empty()) {
      cmd.dir = dir;
      cmd.mask = mask;
      line.commands.push_back(cmd);
    }
    cmd = Command();
  };
  for (const char c : text) {
    if (c == '{' || c == '}') {
      end_word();
      hidden = c == '{';
      continue;
    }
    if (!hidden) line.shown += c;
    if (c == ';' || c == '(' || c == ')')
      end_command();
    else if (c == ' ')
      end_word();
    else
      word += c;
  }
  end_command();
  return line;
}

// The arguments as the program gets them: a final "/*" of an absolute path
// expanded when the command is about to run, as the library expands it,
// and left as written when the directory has no entries.
std::vector<std::string> expand(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  for (const std::string& a : argv) {
    if (a.find('*') == std::string::npos) {
      out.push_back(a);
      continue;
    }
    if (a.size() < 3 || a[0] != '/' || !a.ends_with("/*") || a.find('*') != a.size() - 1)
      die("a pattern the baseline does not expand: " + a);
    const std::string dir = a.substr(0, a.size() - 2);
    const std::vector<std::string> names = entries(dir);
    if (names.empty()) out.push_back(a);
    for (const std::string& n : names) out.push_back(dir + "/" + n);
  }
  return out;
}

class Walk {
 public:
  explicit Walk(int log_fd) : log_(log_fd) {}

  void line(const std::string& text, bool must = true) {
    lines_.push_back(compose(text));
    lines_.back().must = must;
  }
  void archive(const std::string& text) {
    lines_.push_back(compose(text));
    lines_.back().archive = true;
    if (lines_.back().commands.size() != 1) die("an archive line of other than one command: " + text);
  }
  void work(std::function<bool()> f) {
    lines_.emplace_back();
    lines_.back().work = std::move(f);
  }

  // Runs the lines added since the last run, `wide` archive lines at once
  // (0: every line one after the other).
  void run(uint32_t wide) {
    std::deque<const Line*> archives, others;
    for (const Line& l : lines_) (wide > 0 && l.archive ? archives : others).push_back(&l);
    std::size_t running = 0;
    const auto reap = [&](int flags) {
      int st;
      pid_t pid;
      while ((pid = waitpid(-1, &st, flags)) < 0 && errno == EINTR) {
      }
      if (pid <= 0) return false;
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) die("the baseline's archive line failed");
      --running;
      return true;
    };
    for (;;) {
      for (; running < wide && !archives.empty(); archives.pop_front(), ++running) {
        announce(*archives.front());
        if (start(archives.front()->commands[0], true) < 0) die("cannot start " + archives.front()->shown);
      }
      if (!others.empty()) {
        run_now(*others.front());
        others.pop_front();
        while (running > 0 && reap(WNOHANG)) {
        }
        continue;
      }
      if (running == 0) break;
      if (!reap(0)) die("an archive line's child was lost");
    }
    lines_.clear();
  }

  const std::vector<std::string>& ran() const { return ran_; }

 private:
  void announce(const Line& l) {
    ran_.push_back("Executing \"" + l.shown + "\".");
    const std::string text = ran_.back() + "\n";
    if (write(log_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) die("cannot write the log");
  }
  pid_t start(const Command& c, bool lower) { return bench::start({expand(c.argv), c.dir, c.mask, log_, log_, lower}); }
  // A line's commands one after the other, the first that fails ending it.
  void run_now(const Line& l) {
    if (l.work) {
      if (!l.work()) die("the baseline's in-process work failed");
      return;
    }
    announce(l);
    for (const Command& c : l.commands) {
      const pid_t pid = start(c, l.archive);
      if (pid >= 0 && bench::exited_well(pid)) continue;
      if (l.must) die("the baseline's line failed: " + l.shown);
      return;
    }
  }

  int log_;
  std::vector<Line> lines_;
  std::vector<std::string> ran_;
};

// The library's startcfg_sync_fs.
void sync_fs(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) sync();
  if (fd >= 0) close(fd);
}

void commit_vdc(Walk& w, uint32_t slot, uint16_t n) {
  const std::string s = staging_root(n), d = slot_root(slot, n);
  for (const char* c : kCategories) {
    if (std::strcmp(c, "boot") == 0 || std::strcmp(c, "ascii") == 0) continue;
    w.archive("umask 022; cd " + s + "/" + c + "; tar cvzf " + d + "/" + c + "/" + c + "_cfg.tar.gz .");
  }
  w.line("/bin/rm -rf " + d + "/boot/*");
  w.line("cd " + d + "/boot; cp -af " + s + "/boot/* " + d + "/boot/; chmod -R go-w " + d + "/boot/");
  w.line("cp -af " + kStaging + "/dme/shmetafiles.hash " + d + "/dme", false);
  // The ascii archive names its entries, the SRG file and its backups left
  // out (they are kept beside it).
  std::string tar = "umask 022; cd " + s + "/ascii; tar cvzf " + d + "/ascii/ascii_cfg.tar.gz{ --no-unquote --} ";
  bool listed = false;
  for (const std::string& f : entries(s + "/ascii")) {
    if (f.starts_with("srg.sro")) continue;
    tar += " " + f;
    listed = true;
  }
  if (listed)
    w.archive(tar);
  else
    w.line("/bin/rm -f " + d + "/ascii/ascii_cfg.tar.gz");
  w.line("/bin/rm -f " + d + "/ascii/srg.sro");
  if (exists(s + "/ascii/srg.sro")) w.line("umask 022;cp " + s + "/ascii/srg.sro " + d + "/ascii/");
}

// The library's staging clear: one line after the other, each VDC's tree
// flushed once made (its fsync of the directory cannot open it, and
// flushes everything), and everything once more at the end.
void clear_staging(Walk& w, uint16_t vdcs) {
  std::string rm = "/bin/rm -rf";
  for (const char* c : kCategories) rm += " " + kStaging + "/" + c;
  w.line(rm, false);
  w.line("/bin/rm -f " + kStaging + "/cfglabel.sysmgr");
  for (uint16_t n = 2; n <= vdcs; ++n) w.line("rm -rf " + staging_root(n) + "/*");
  const auto flush = [] {
    sync();
    return true;
  };
  for (uint16_t n = 1; n <= vdcs; ++n) {
    std::string mkdir = "mkdir -p -m 777";
    for (const char* c : kCategories) mkdir += " " + staging_root(n) + "/" + c;
    w.line(mkdir);
    w.work(flush);
  }
  w.work(flush);
}

// The SRG file, kept beside the ascii archive, copied as the library
// copies it.
bool copy_srg(const std::string& file, const std::string& dir) {
  if (!exists(file)) return true;
  uint32_t src_err, dst_err;
  return fileutil_cp(file.c_str(), &src_err, dir.c_str(), &dst_err, 0, 0, 7) == 0;
}

void restore_vdc(Walk& w, uint32_t slot, uint16_t n) {
  const std::string s = staging_root(n), d = slot_root(slot, n);
  for (const char* c : kCategories) {
    const std::string into = s + "/" + c, archive = d + "/" + c + "/" + c + "_cfg.tar.gz";
    if (exists(archive)) {
      w.archive("(cd " + into + "; tar zxvf " + archive + ")");
      if (std::strcmp(c, "ascii") == 0) w.work([=] { return copy_srg(d + "/ascii/srg.sro", into); });
    } else {
      w.line("cd " + into + "; cp -af " + d + "/" + c + "/* " + into, false);
    }
  }
}

// The staging label of a VDC whose slot tree holds one.
void label(uint32_t slot, uint16_t n) {
  if (!exists(slot_root(slot, n) + "/cfglabel.sysmgr")) return;
  const int fd = open((staging_root(n) + "/cfglabel.sysmgr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot write the staging label of vdc " + std::to_string(n));
  close(fd);
}

}  // namespace

std::vector<std::string> commit(uint32_t slot, uint16_t vdc, uint16_t vdcs, uint32_t wide, int log_fd) {
  Walk w(log_fd);
  open_records(slot, vdc);
  for (uint16_t n = vdc == 0 ? 1 : vdc; n <= (vdc == 0 ? vdcs : vdc); ++n) commit_vdc(w, slot, n);
  w.run(wide);
  // The records of what was written, hashed on as many threads as lines
  // run at once; then the library flushes the slot's file system around
  // its final stamp.
  seal_records(slot, vdc, vdcs, std::max(wide, 1u));
  sync_fs(slot_root(slot, 1));
  sync_fs(slot_root(slot, 1));
  return w.ran();
}

std::vector<std::string> restore(uint32_t slot, uint16_t vdcs, uint32_t wide, int log_fd) {
  Walk w(log_fd);
  clear_staging(w, vdcs);
  w.run(0);
  // Every category is flushed before its VDC is labelled: one after the
  // other, once for each VDC; J-wide, once for all, when every line has
  // ended, as the library's pipeline flushes.
  for (uint16_t n = 1; n <= vdcs; ++n) {
    restore_vdc(w, slot, n);
    if (wide > 0) continue;
    w.run(0);
    sync();
    label(slot, n);
  }
  if (wide > 0) {
    w.run(wide);
    sync();
    for (uint16_t n = 1; n <= vdcs; ++n) label(slot, n);
  }
  return w.ran();
}

}  // namespace baseline
