// Save and load, cycle after cycle, over four VDCs: the staging area is
// changed at random, saved into the next slot, cleared and loaded back from
// the current slot, and must then hold exactly what was saved, byte for
// byte and mode for mode.  An in-memory model holds what staging should be.
//
//   sim/switch --max-vdc 4 -- soak [--cycles N] [--seed S]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "startup_config.h"

namespace {

constexpr int kVdcs = 4;
const char* const kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};
constexpr int kCategoryCount = 9;
const std::string kStaging = "/var/sysmgr/startup-cfg";
// The staging clear creates every category directory with this mode.
constexpr mode_t kCategoryMode = 0777;
// Bounds that keep the configuration inside the 64 MiB partitions and the
// ascii tar list inside its command line.
constexpr std::size_t kMaxFiles = 400;
constexpr std::size_t kMaxBytes = 6u << 20;
constexpr int kMaxAsciiEntries = 12;

std::string staging_root(int vdc) { return vdc == 1 ? kStaging : kStaging + "/vdc_" + std::to_string(vdc); }
std::string slot_root(int slot, int vdc) {
  return "/mnt/cfg/" + std::to_string(slot) + (vdc == 1 ? "" : "/vdc_" + std::to_string(vdc));
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "soak: %s\n", what.c_str());
  std::exit(2);
}

struct Entry {
  bool dir = false;
  mode_t mode = 0;
  std::string content;
};

// Path relative to a VDC's staging root -> what it must be.
using Tree = std::map<std::string, Entry>;

std::string octal(mode_t m) {
  char b[16];
  std::snprintf(b, sizeof b, "%o", static_cast<unsigned>(m));
  return b;
}

std::string category_of(const std::string& rel) { return rel.substr(0, rel.find('/')); }
bool is_boot(const std::string& rel) { return category_of(rel) == "boot"; }

// ---- File system helpers ------------------------------------------------

void write_file(const std::string& path, const std::string& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot create " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) die("cannot write " + path + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) die("cannot finish " + path + ": " + std::strerror(errno));
}

bool read_file(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;
}

void make_dir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), 0700) != 0) die("cannot create " + path + ": " + std::strerror(errno));
  if (::chmod(path.c_str(), mode) != 0) die("cannot chmod " + path + ": " + std::strerror(errno));
}

void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) die("cannot stat " + path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) die("cannot open " + path + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const auto& n : names) remove_tree(path + "/" + n);
    if (::rmdir(path.c_str()) != 0) die("cannot remove " + path + ": " + std::strerror(errno));
  } else if (::unlink(path.c_str()) != 0) {
    die("cannot remove " + path + ": " + std::strerror(errno));
  }
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Everything below a VDC's staging root, labels and (for VDC 1) the other
// VDCs' trees left out.  Anything neither a directory nor a regular file is
// recorded with mode ~0 so that it never matches.
void scan(const std::string& root, const std::string& rel, Tree& out) {
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) die("cannot open " + dir + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& n : names) {
    if (rel.empty() && (n == "cfglabel.sysmgr" || (root == kStaging && n.rfind("vdc_", 0) == 0))) continue;
    const std::string r = rel.empty() ? n : rel + "/" + n;
    const std::string path = root + "/" + r;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) die("cannot stat " + path + ": " + std::strerror(errno));
    Entry e;
    e.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      e.dir = true;
      out[r] = e;
      scan(root, r, out);
    } else if (S_ISREG(st.st_mode)) {
      if (!read_file(path, e.content)) die("cannot read " + path);
      out[r] = std::move(e);
    } else {
      e.mode = static_cast<mode_t>(~0u);
      out[r] = e;
    }
  }
}

// ---- The configuration and its random changes ----------------------------

class Soak {
 public:
  explicit Soak(uint64_t seed) : rng_(seed) {}

  void init();
  bool cycle(int index);
  void report_history() const;
  uint64_t files_checked() const { return files_checked_; }
  uint64_t mismatches() const { return mismatches_; }

 private:
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool chance(int percent) { return below(100) < static_cast<uint32_t>(percent); }

  std::string random_name(const std::string& category);
  std::string random_content();
  mode_t file_mode(const std::string& rel);
  mode_t dir_mode(const std::string& rel);
  std::vector<std::string> paths(int vdc, bool dirs, const std::string& category = "");
  std::size_t total_files() const;
  std::size_t total_bytes() const;
  int ascii_entries(int vdc) const;

  void add_file(int vdc, const std::string& category);
  void add_dir(int vdc, const std::string& category);
  void modify_file(int vdc);
  void chmod_entry(int vdc);
  void remove_entry(int vdc, bool dirs);
  void change_srg(int vdc);
  void change_once();

  void note(const std::string& line) { history_.back().push_back(line); }
  bool compare(int vdc, const char* when, bool counted);
  bool check(uint32_t status, const char* call);

  std::mt19937_64 rng_;
  Tree model_[kVdcs + 1];
  std::deque<std::vector<std::string>> history_;
  uint64_t files_checked_ = 0;
  uint64_t mismatches_ = 0;
  int32_t last_slot_ = -1;
};

// Names of letters and digits, sometimes with characters the shell treats
// specially (they reach the ascii tar line) or a leading dot.  Never
// srg.sro*: the ascii category leaves those out by design.
std::string Soak::random_name(const std::string& category) {
  static const char kPlain[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  static const char kOdd[] = " '\"$;&|*?[]()!#\\`~<>{}+,=@%-";
  std::string name;
  for (;;) {
    name.clear();
    const uint32_t len = 1 + below(10);
    for (uint32_t i = 0; i < len; ++i) name += kPlain[below(sizeof kPlain - 1)];
    if (chance(10)) name.insert(below(static_cast<uint32_t>(name.size())) + 1, 1, kOdd[below(sizeof kOdd - 1)]);
    if (chance(5)) name.insert(0, ".");
    if (chance(30)) name += chance(50) ? ".cfg" : ".bin";
    if (category == "ascii" && name.rfind("srg.sro", 0) == 0) continue;
    return name;
  }
}

std::string Soak::random_content() {
  std::size_t size;
  const uint32_t kind = below(100);
  if (kind < 5) size = 0;
  else if (kind < 55) size = 1 + below(512);
  else if (kind < 92) size = 1 + below(8192);
  else size = 1 + below(128 * 1024);
  std::string s(size, '\0');
  if (chance(40)) {
    // Configuration-like text compresses; raw bytes do not.
    static const char* const kWords[] = {"interface", "vlan", "ip", "route", "no", "shutdown", "hostname", "\n", " "};
    s.clear();
    while (s.size() < size) s += kWords[below(9)], s += ' ';
    s.resize(size);
  } else {
    for (auto& c : s) c = static_cast<char>(below(256));
  }
  return s;
}

// Boot files and directories lose their group and other write bits in the
// save, by design; they are created without them.
mode_t Soak::file_mode(const std::string& rel) {
  static const mode_t kModes[] = {0644, 0600, 0640, 0755, 0700, 0444, 0400, 0666, 0777, 0664};
  const mode_t m = kModes[below(std::size(kModes))];
  return is_boot(rel) ? (m & ~static_cast<mode_t>(022)) : m;
}

mode_t Soak::dir_mode(const std::string& rel) {
  static const mode_t kModes[] = {0755, 0700, 0750, 0777, 0775, 0711};
  const mode_t m = kModes[below(std::size(kModes))];
  return is_boot(rel) ? (m & ~static_cast<mode_t>(022)) : m;
}

// Files (or directories below the category level) of a VDC, in one
// category or all.
std::vector<std::string> Soak::paths(int vdc, bool dirs, const std::string& category) {
  std::vector<std::string> out;
  for (const auto& [rel, e] : model_[vdc]) {
    if (e.dir != dirs || rel.find('/') == std::string::npos) continue;
    if (!category.empty() && category_of(rel) != category) continue;
    out.push_back(rel);
  }
  return out;
}

std::size_t Soak::total_files() const {
  std::size_t n = 0;
  for (int v = 1; v <= kVdcs; ++v) n += model_[v].size();
  return n;
}

std::size_t Soak::total_bytes() const {
  std::size_t n = 0;
  for (int v = 1; v <= kVdcs; ++v)
    for (const auto& [rel, e] : model_[v]) n += e.content.size();
  return n;
}

int Soak::ascii_entries(int vdc) const {
  int n = 0;
  for (const auto& [rel, e] : model_[vdc]) {
    const auto slash = rel.find('/');
    if (slash != std::string::npos && rel.compare(0, slash, "ascii") == 0 &&
        rel.find('/', slash + 1) == std::string::npos)
      ++n;
  }
  return n;
}

void Soak::add_file(int vdc, const std::string& category) {
  std::vector<std::string> parents = paths(vdc, true, category);
  parents.push_back(category);
  std::string parent = parents[below(static_cast<uint32_t>(parents.size()))];
  if (parent == "ascii" && ascii_entries(vdc) >= kMaxAsciiEntries) {
    if (parents.size() == 1) return;
    parent = parents[below(static_cast<uint32_t>(parents.size() - 1))];
  }
  const std::string rel = parent + "/" + random_name(category);
  if (model_[vdc].count(rel)) return;
  Entry e;
  e.mode = file_mode(rel);
  e.content = random_content();
  write_file(staging_root(vdc) + "/" + rel, e.content, e.mode);
  note("vdc " + std::to_string(vdc) + " add " + rel + " (" + std::to_string(e.content.size()) + " bytes, mode " +
       octal(e.mode) + ")");
  model_[vdc][rel] = std::move(e);
}

void Soak::add_dir(int vdc, const std::string& category) {
  std::vector<std::string> parents = paths(vdc, true, category);
  parents.push_back(category);
  const std::string parent = parents[below(static_cast<uint32_t>(parents.size()))];
  if (parent == "ascii" && ascii_entries(vdc) >= kMaxAsciiEntries) return;
  if (std::count(parent.begin(), parent.end(), '/') >= 4) return;
  const std::string rel = parent + "/" + random_name(category);
  if (model_[vdc].count(rel)) return;
  Entry e;
  e.dir = true;
  e.mode = dir_mode(rel);
  make_dir(staging_root(vdc) + "/" + rel, e.mode);
  note("vdc " + std::to_string(vdc) + " mkdir " + rel + " (mode " + octal(e.mode) + ")");
  model_[vdc][rel] = e;
  // A new directory mostly gets content at once.
  if (chance(80)) add_file(vdc, category);
}

void Soak::modify_file(int vdc) {
  const auto files = paths(vdc, false);
  if (files.empty()) return;
  const std::string& rel = files[below(static_cast<uint32_t>(files.size()))];
  Entry& e = model_[vdc][rel];
  const uint32_t how = below(4);
  if (how == 0) {
    e.content = random_content();
  } else if (how == 1) {
    e.content += random_content();
  } else if (how == 2 && !e.content.empty()) {
    e.content.resize(below(static_cast<uint32_t>(e.content.size())));
  } else if (!e.content.empty()) {
    for (int i = 0; i < 4; ++i) e.content[below(static_cast<uint32_t>(e.content.size()))] ^= static_cast<char>(1 + below(255));
  }
  write_file(staging_root(vdc) + "/" + rel, e.content, e.mode);
  note("vdc " + std::to_string(vdc) + " modify " + rel + " (now " + std::to_string(e.content.size()) + " bytes)");
}

void Soak::chmod_entry(int vdc) {
  std::vector<std::string> all = paths(vdc, false);
  const auto dirs = paths(vdc, true);
  all.insert(all.end(), dirs.begin(), dirs.end());
  if (all.empty()) return;
  const std::string& rel = all[below(static_cast<uint32_t>(all.size()))];
  if (rel == "ascii/srg.sro") return;
  Entry& e = model_[vdc][rel];
  e.mode = e.dir ? dir_mode(rel) : file_mode(rel);
  if (::chmod((staging_root(vdc) + "/" + rel).c_str(), e.mode) != 0) die("cannot chmod " + rel);
  note("vdc " + std::to_string(vdc) + " chmod " + octal(e.mode) + " " + rel);
}

void Soak::remove_entry(int vdc, bool dirs) {
  const auto all = paths(vdc, dirs);
  if (all.empty()) return;
  const std::string rel = all[below(static_cast<uint32_t>(all.size()))];
  remove_tree(staging_root(vdc) + "/" + rel);
  const std::string below_rel = rel + "/";
  for (auto it = model_[vdc].begin(); it != model_[vdc].end();) {
    if (it->first == rel || it->first.rfind(below_rel, 0) == 0) it = model_[vdc].erase(it);
    else ++it;
  }
  note("vdc " + std::to_string(vdc) + " remove " + rel);
}

// The SRG file travels beside the ascii archive; the copy keeps no group or
// other write bits, so it is written 0644.
void Soak::change_srg(int vdc) {
  const std::string rel = "ascii/srg.sro";
  if (model_[vdc].count(rel) && chance(30)) {
    remove_tree(staging_root(vdc) + "/" + rel);
    model_[vdc].erase(rel);
    note("vdc " + std::to_string(vdc) + " remove " + rel);
    return;
  }
  Entry e;
  e.mode = 0644;
  e.content = "7." + std::to_string(below(10)) + "(" + std::to_string(below(10)) + ")I7(" +
              std::to_string(below(100)) + ")\nbuilt-by: soak\n";
  write_file(staging_root(vdc) + "/" + rel, e.content, e.mode);
  note("vdc " + std::to_string(vdc) + " write " + rel);
  model_[vdc][rel] = std::move(e);
}

void Soak::change_once() {
  const int vdc = 1 + static_cast<int>(below(kVdcs));
  const std::string category = kCategories[below(kCategoryCount)];
  const bool full = total_files() >= kMaxFiles || total_bytes() >= kMaxBytes;
  const uint32_t op = below(100);
  if (full || op < 12) remove_entry(vdc, false);
  else if (op < 40) add_file(vdc, category);
  else if (op < 50) add_dir(vdc, category);
  else if (op < 72) modify_file(vdc);
  else if (op < 80) chmod_entry(vdc);
  else if (op < 86) remove_entry(vdc, true);
  else change_srg(vdc);
}

bool Soak::check(uint32_t status, const char* call) {
  if (status == 0) return true;
  std::fprintf(stderr, "soak: %s failed: 0x%08X\n", call, status);
  return false;
}

// The staging tree of a VDC against the model; every difference is named.
bool Soak::compare(int vdc, const char* when, bool counted) {
  Tree got;
  scan(staging_root(vdc), "", got);
  bool same = true;
  auto describe = [](const Entry& e) {
    return std::string(e.dir ? "directory" : "file") + " mode " + octal(e.mode) +
           (e.dir ? "" : ", " + std::to_string(e.content.size()) + " bytes");
  };
  Tree want;
  for (const char* c : kCategories) {
    Entry e;
    e.dir = true;
    e.mode = kCategoryMode;
    want[c] = e;
  }
  want.insert(model_[vdc].begin(), model_[vdc].end());
  auto it = want.begin();
  auto jt = got.begin();
  while (it != want.end() || jt != got.end()) {
    std::string msg;
    if (jt == got.end() || (it != want.end() && it->first < jt->first)) {
      msg = "missing " + it->first + " (" + describe(it->second) + ")";
      ++it;
    } else if (it == want.end() || jt->first < it->first) {
      msg = "unexpected " + jt->first + " (" + describe(jt->second) + ")";
      ++jt;
    } else {
      const Entry &a = it->second, &b = jt->second;
      if (a.dir != b.dir || a.mode != b.mode) {
        msg = "differs " + it->first + ": want " + describe(a) + ", got " + describe(b);
      } else if (a.content != b.content) {
        std::size_t at = 0;
        while (at < a.content.size() && at < b.content.size() && a.content[at] == b.content[at]) ++at;
        msg = "differs " + it->first + ": want " + describe(a) + ", got " + describe(b) + ", first difference at byte " +
              std::to_string(at);
      }
      if (!a.dir && counted) ++files_checked_;
      ++it, ++jt;
    }
    if (!msg.empty()) {
      std::fprintf(stderr, "soak: %s, vdc %d: %s\n", when, vdc, msg.c_str());
      same = false;
      ++mismatches_;
    }
  }
  return same;
}

void Soak::init() {
  if (!check(startcfg_init_all_slots(), "startcfg_init_all_slots")) die("no slots");
  for (int s = 0; s < 2; ++s) {
    for (int v = 2; v <= kVdcs; ++v) {
      // A missing VDC tree is rebuilt by its destroy.
      if (!is_dir(slot_root(s, v)) &&
          !check(startcfg_all_destroy(static_cast<uint32_t>(s), static_cast<uint16_t>(v)), "startcfg_all_destroy"))
        die("no slot tree for vdc " + std::to_string(v));
    }
  }
  if (!check(startcfg_clear_ramfs_cfg(0), "startcfg_clear_ramfs_cfg")) die("no staging area");
  for (int v = 2; v <= kVdcs; ++v)
    if (!is_dir(staging_root(v) + "/bin")) die("staging of vdc " + std::to_string(v) + " missing: run with --max-vdc 4");
  startcfg_ramfs_label_add(0);

  history_.emplace_back();
  for (int v = 1; v <= kVdcs; ++v) {
    for (const char* c : kCategories) {
      if (std::strcmp(c, "licenses") == 0 && v == 2) continue;  // one empty category
      const uint32_t n = 1 + below(4);
      for (uint32_t i = 0; i < n; ++i) add_file(v, c);
      if (chance(50)) add_dir(v, c);
    }
    change_srg(v);
    if (!model_[v].count("ascii/srg.sro")) change_srg(v);
  }
  Entry hash;
  hash.mode = 0644;
  hash.content = "soak hash\n";
  write_file(kStaging + "/dme/shmetafiles.hash", hash.content, hash.mode);
  model_[1]["dme/shmetafiles.hash"] = hash;
}

bool Soak::cycle(int index) {
  history_.emplace_back();
  if (history_.size() > 3) history_.pop_front();
  note("cycle " + std::to_string(index));
  const uint32_t changes = 1 + below(8);
  for (uint32_t i = 0; i < changes; ++i) change_once();

  bool ok = true;
  for (int v = 1; v <= kVdcs; ++v) ok = compare(v, "before the save", false) && ok;
  if (!ok) return false;

  const uint32_t slot = startcfg_nextcfg_get(1);
  if (last_slot_ >= 0 && slot == static_cast<uint32_t>(last_slot_)) {
    std::fprintf(stderr, "soak: the next slot is %u again\n", slot);
    return false;
  }
  note("save into slot " + std::to_string(slot));
  if (!check(startcfg_cp_compressed_cfg_to_flash(slot, 0), "startcfg_cp_compressed_cfg_to_flash")) return false;
  last_slot_ = static_cast<int32_t>(slot);
  const int32_t current = startcfg_currcfg_get(1);
  if (current != static_cast<int32_t>(slot)) {
    std::fprintf(stderr, "soak: current slot %d after saving into slot %u\n", current, slot);
    return false;
  }
  if (!check(startcfg_clear_ramfs_cfg(0), "startcfg_clear_ramfs_cfg")) return false;
  for (int v = 1; v <= kVdcs; ++v) {
    Tree left;
    scan(staging_root(v), "", left);
    for (const auto& [rel, e] : left) {
      if (rel.find('/') != std::string::npos) {
        std::fprintf(stderr, "soak: vdc %d: %s is left after the clear\n", v, rel.c_str());
        return false;
      }
    }
  }
  if (!check(startcfg_restore_cfg_to_ramfs(static_cast<uint32_t>(current), 0), "startcfg_restore_cfg_to_ramfs"))
    return false;
  for (int v = 1; v <= kVdcs; ++v) {
    if (is_startup_cfg_ramfs_valid(static_cast<uint16_t>(v)) != 1) {
      std::fprintf(stderr, "soak: vdc %d is not valid after the load\n", v);
      ok = false;
    }
    ok = compare(v, "after the load", true) && ok;
  }
  return ok;
}

void Soak::report_history() const {
  std::fprintf(stderr, "soak: the changes of the last cycles:\n");
  for (const auto& cycle : history_)
    for (const auto& line : cycle) std::fprintf(stderr, "  %s\n", line.c_str());
}

uint64_t parse_number(const char* text, const char* option) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || *text == '-') die(std::string("bad number for ") + option + ": " + text);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t cycles = 100, seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--cycles" || a == "--seed") && i + 1 < argc) {
      (a == "--cycles" ? cycles : seed) = parse_number(argv[++i], a.c_str());
    } else {
      std::fprintf(stderr, "usage: %s [--cycles N] [--seed S]\n", argv[0]);
      return 2;
    }
  }
  // The library's log is not needed: a failure is reported by status.
  startcfg_logfile_set(nullptr);

  Soak soak(seed);
  soak.init();
  uint64_t done = 0;
  bool ok = true;
  while (done < cycles && ok) {
    ok = soak.cycle(static_cast<int>(done));
    ++done;
  }
  if (!ok) soak.report_history();
  std::printf("%llu cycles, %llu files checked, %llu mismatches (seed %llu)%s\n",
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(soak.files_checked()),
              static_cast<unsigned long long>(soak.mismatches()), static_cast<unsigned long long>(seed),
              ok ? "" : ", FAILED");
  return ok ? 0 : 1;
}
