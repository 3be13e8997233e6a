// SPDX-License-Identifier: LGPL-2.1-or-later
// Save and load, cycle after cycle, over four VDCs: the staging area is
// changed at random, saved into the next slot, cleared and loaded back from
// the current slot, and must then hold exactly what was saved (type, mode,
// bytes, link targets).  An in-memory model holds what staging should be.
//
//   sim/switch --max-vdc 4 -- soak [--cycles N] [--seed S] [--jobs J]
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
// kCategoryCount has to equal the length of this list, since change_once draws its index from that
// count.
const char* const kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};
constexpr int kCategoryCount = 9;
const std::string kStaging = "/var/sysmgr/startup-cfg";
const std::string kSrg = "ascii/srg.sro";
// The staging clear creates every category directory with this mode.
constexpr mode_t kCategoryMode = 0777;
// Bounds that keep the configuration well inside the 64 MiB partitions
// and the ascii tar list inside its command line.
constexpr std::size_t kMaxEntries = 400;
// 6 MiB over all VDCs together. The bounds are tested before a change, not after it, so a single
// change can carry the totals past them; the next one then removes a file.
constexpr std::size_t kMaxBytes = 6u << 20;
constexpr int kMaxAsciiEntries = 12;
// Counted in slashes. add_dir refuses a parent at depth 4, so the deepest directory has four
// slashes in its path and a file inside it has five.
constexpr int kMaxDepth = 4;

// VDC 1 uses the root itself and the others lie inside it: VDC 3 is /var/sysmgr/startup-cfg/vdc_3.
// That nesting is why scan leaves out vdc_ entries when it walks VDC 1.
std::string staging_root(int vdc) { return vdc == 1 ? kStaging : kStaging + "/vdc_" + std::to_string(vdc); }
std::string slot_root(int slot, int vdc) {
  return "/mnt/cfg/" + std::to_string(slot) + (vdc == 1 ? "" : "/vdc_" + std::to_string(vdc));
}

// For trouble in the set-up or the harness's own file calls. Status 2 keeps it apart from the 1
// that main returns for a failed cycle, and the change history is not printed.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "soak: %s\n", what.c_str());
  std::exit(2);
}

std::string octal(mode_t m) {
  char b[16];
  std::snprintf(b, sizeof b, "%o", static_cast<unsigned>(m));
  return b;
}

// A name as the report shows it: control characters escaped.
std::string shown(const std::string& s) {
  // The report is one line per change, so a raw newline in a name would break it. Newline and tab
  // are the only control characters random_name can produce.
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += static_cast<char>(c);
  }
  return out;
}

enum class Kind { File, Dir, Link, Other };

struct Entry {
  Kind kind = Kind::File;
  mode_t mode = 0;      // permission bits; not compared for links
  std::string content;  // file bytes or link target
};

// Gives sizes, not bytes; compare adds the offset of the first difference itself.
std::string describe(const Entry& e) {
  switch (e.kind) {
    case Kind::File:
      return "file mode " + octal(e.mode) + ", " + std::to_string(e.content.size()) + " bytes";
    case Kind::Dir:
      return "directory mode " + octal(e.mode);
    case Kind::Link:
      return "symbolic link to " + shown(e.content);
    default:
      return "special file";
  }
}

// Path relative to a VDC's staging root -> what it must be.
using Tree = std::map<std::string, Entry>;

// A path without a slash gives npos and comes back whole, so "bin" and "bin/sub/x" both yield
// "bin".
std::string category_of(const std::string& rel) { return rel.substr(0, rel.find('/')); }
bool is_boot(const std::string& rel) { return category_of(rel) == "boot"; }
// "bin" has depth 0 and "bin/sub/x" depth 2, so depth 0 means a category directory.
int depth(const std::string& rel) { return static_cast<int>(std::count(rel.begin(), rel.end(), '/')); }

// ---- File system helpers ------------------------------------------------

std::string error_text(const std::string& what, const std::string& path) {
  return what + " " + shown(path) + ": " + std::strerror(errno);
}

// The file is opened with 0600 and gets its real mode at the end through fchmod, which the umask
// does not touch. Rewriting an existing 0400 or 0000 file opens it against its own mode, so the
// process needs the privilege to override permissions.
void write_file(const std::string& path, const std::string& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) die(error_text("cannot create", path));
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) die(error_text("cannot write", path));
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) die(error_text("cannot finish", path));
}

bool read_file(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // The loop ends on 0 at end of file or on -1 for an error; after an error, out holds only what
  // was read so far.
  return n == 0;
}

// The names are collected and the directory closed before the caller acts on them, so recursion
// holds no chain of open descriptors and remove_tree does not delete from a directory still being
// read.
std::vector<std::string> list_dir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) die(error_text("cannot open", path));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

void remove_tree(const std::string& path) {
  struct stat st;
  // lstat, so that a symbolic link is unlinked itself and its target is left alone.
  if (::lstat(path.c_str(), &st) != 0) die(error_text("cannot stat", path));
  if (S_ISDIR(st.st_mode)) {
    for (const auto& n : list_dir(path)) remove_tree(path + "/" + n);
    if (::rmdir(path.c_str()) != 0) die(error_text("cannot remove", path));
  } else if (::unlink(path.c_str()) != 0) {
    die(error_text("cannot remove", path));
  }
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Everything below a VDC's staging root, labels and (for VDC 1) the other
// VDCs' trees left out.
void scan(const std::string& root, const std::string& rel, Tree& out) {
  for (const auto& n : list_dir(rel.empty() ? root : root + "/" + rel)) {
    if (rel.empty() && (n == "cfglabel.sysmgr" || (root == kStaging && n.rfind("vdc_", 0) == 0))) continue;
    const std::string r = rel.empty() ? n : rel + "/" + n;
    const std::string path = root + "/" + r;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) die(error_text("cannot stat", path));
    Entry e;
    // 07777 keeps the set-user-ID, set-group-ID and sticky bits besides the permissions; the
    // random modes use all three.
    e.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      e.kind = Kind::Dir;
      out[r] = e;
      scan(root, r, out);
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      if (!read_file(path, e.content)) die(error_text("cannot read", path));
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = Kind::Link;
      // Matches the 0 that add_link leaves in the model, so that compare can test modes without a
      // special case for links.
      e.mode = 0;
      char target[4096];
      // readlink adds no terminating NUL, so the target is built from the returned length.
      const ssize_t len = ::readlink(path.c_str(), target, sizeof target);
      if (len < 0) die(error_text("cannot read the link", path));
      e.content.assign(target, static_cast<std::size_t>(len));
    } else {
      // The model never holds this kind, so a special file shows up as unexpected or as a
      // difference.
      e.kind = Kind::Other;
    }
    out[r] = std::move(e);
  }
}

// ---- The configuration and its random changes ----------------------------

class Soak {
 public:
  explicit Soak(uint64_t seed) : rng_(seed) {}

  void init();
  // One cycle: changes, save, clear, load, comparison.  False on a
  // mismatch or a failed call.
  bool cycle(uint64_t index);
  void report_history() const;
  uint64_t files_checked() const { return files_checked_; }
  uint64_t mismatches() const { return mismatches_; }

 private:
  // The result is in 0 to n - 1. n must not be 0, which would divide by zero; callers test for
  // empty lists and empty content first.
  uint32_t below(std::size_t n) { return static_cast<uint32_t>(rng_() % n); }
  // chance(30) is true for the draws 0 to 29 out of 100.
  bool chance(int percent) { return below(100) < static_cast<uint32_t>(percent); }
  // The reference points into v, so v has to outlive its use and must not be empty.
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  std::string random_name(const std::string& category);
  std::string random_content();
  mode_t file_mode(const std::string& rel);
  mode_t dir_mode(const std::string& rel);
  mode_t srg_mode();
  std::vector<std::string> entries(int vdc, Kind kind, const std::string& category = "") const;
  std::string random_parent(int vdc, const std::string& category);
  std::size_t total_entries() const;
  std::size_t total_bytes() const;

  void add_file(int vdc, const std::string& category);
  void add_dir(int vdc, const std::string& category);
  void add_link(int vdc, const std::string& category);
  void modify_file(int vdc);
  void chmod_entry(int vdc);
  void remove_entry(int vdc, Kind kind);
  void change_srg(int vdc);
  void change_once();

  // Appends to the newest history entry, so init and cycle push one before they make any change.
  void note(int vdc, const std::string& what) { history_.back().push_back("vdc " + std::to_string(vdc) + " " + what); }
  bool compare(int vdc, const char* when, bool counted);
  bool check(uint32_t status, const char* call);

  std::mt19937_64 rng_;
  // Indexed by VDC number from 1; element 0 stays empty.
  Tree model_[kVdcs + 1];
  std::deque<std::vector<std::string>> history_;
  uint64_t files_checked_ = 0;
  uint64_t mismatches_ = 0;
  // The slot of the last successful save, or -1 before the first one.
  int32_t last_slot_ = -1;
};

// Letters and digits, sometimes with a character the shell treats
// specially (top-level ascii names reach a shell line), a control
// character or a leading dot or dash.  Never srg.sro*: the save leaves
// those out of the ascii category by design; and no leading dot at the top
// of boot, which is copied by the shell's "*" and so, by design, without
// its dot entries.
std::string Soak::random_name(const std::string& category) {
  static const char kPlain[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  static const char kOdd[] = " '\"$;&|*?[]()!#\\`~<>{}+,=@%-\n\t";
  for (;;) {
    std::string name;
    const uint32_t len = 1 + below(10);
    // sizeof counts the terminating NUL, hence the minus one here and for kOdd.
    for (uint32_t i = 0; i < len; ++i) name += kPlain[below(sizeof kPlain - 1)];
    // The position runs from 1 to the length, so the odd character never comes first: "ab" can
    // become "a;b" or "ab;". kOdd has no slash, so the name stays a single path component.
    if (chance(10)) name.insert(1 + below(name.size()), 1, kOdd[below(sizeof kOdd - 1)]);
    // Under boot the prefix is a dash whatever the draw, even in deeper directories, since only
    // the category is looked at. At least one plain character follows, so the name cannot be "."
    // or "..".
    if (chance(5)) name.insert(0, chance(50) && category != "boot" ? "." : "-");
    if (chance(30)) name += chance(50) ? ".cfg" : ".bin";
    if (category == "ascii" && name.rfind("srg.sro", 0) == 0) continue;
    return name;
  }
}

std::string Soak::random_content() {
  std::size_t size;
  // Out of 100 draws 5 give an empty file, 50 up to 512 bytes, 37 up to 8 KiB, 7 up to 128 KiB and
  // 1 up to 1 MiB.
  const uint32_t kind = below(100);
  if (kind < 5)
    size = 0;
  else if (kind < 55)
    size = 1 + below(512);
  else if (kind < 92)
    size = 1 + below(8192);
  else if (kind < 99)
    size = 1 + below(128 * 1024);
  else
    size = 1 + below(1024 * 1024);
  std::string s;
  if (chance(40)) {
    // Configuration-like text compresses; raw bytes do not.
    static const char* const kWords[] = {"interface", "vlan", "ip", "route", "no", "shutdown", "hostname", "\n"};
    while (s.size() < size) s += kWords[below(std::size(kWords))], s += ' ';
    // The loop adds whole words and can overshoot, so the text is cut to the drawn size, possibly
    // inside a word.
    s.resize(size);
  } else {
    s.resize(size);
    for (auto& c : s) c = static_cast<char>(below(256));
  }
  return s;
}

// Boot entries lose their group and other write bits in the save, by
// design; they are created without them.
mode_t Soak::file_mode(const std::string& rel) {
  static const mode_t kModes[] = {0644, 0600, 0640, 0755, 0700, 0444, 0400, 0000, 0666, 0777, 0664, 04755, 02755};
  const mode_t m = kModes[below(std::size(kModes))];
  // Clearing 022 turns 0777 into 0755 and 0666 into 0644, while 04755 stays as it is.
  return is_boot(rel) ? (m & ~static_cast<mode_t>(022)) : m;
}

mode_t Soak::dir_mode(const std::string& rel) {
  static const mode_t kModes[] = {0755, 0700, 0750, 0777, 0775, 0711, 0555, 01777, 02775};
  const mode_t m = kModes[below(std::size(kModes))];
  return is_boot(rel) ? (m & ~static_cast<mode_t>(022)) : m;
}

// The SRG file is copied under umask 022, so it never has those bits.
mode_t Soak::srg_mode() {
  static const mode_t kModes[] = {0644, 0600, 0640, 0444, 0400};
  return kModes[below(std::size(kModes))];
}

// Entries of one kind below the category level, in one category or all.
std::vector<std::string> Soak::entries(int vdc, Kind kind, const std::string& category) const {
  // The paths are copied in the map's sorted order, so picks from the list do not depend on
  // directory order, and the list stays usable while the model changes.
  std::vector<std::string> out;
  for (const auto& [rel, e] : model_[vdc]) {
    if (e.kind != kind || depth(rel) == 0) continue;
    if (!category.empty() && category_of(rel) != category) continue;
    out.push_back(rel);
  }
  return out;
}

// A directory of the category to create something in; the ascii top level
// only while its tar list stays short.
std::string Soak::random_parent(int vdc, const std::string& category) {
  std::vector<std::string> dirs = entries(vdc, Kind::Dir, category);
  int top = 0;
  if (category == "ascii") {
    // Counts what lies directly in ascii, srg.sro included. For other categories top stays 0 and
    // the category directory is always a candidate. With 12 such entries and no subdirectory the
    // result is empty, and the callers then make no change.
    for (const auto& [rel, e] : model_[vdc]) top += depth(rel) == 1 && category_of(rel) == "ascii";
  }
  if (top < kMaxAsciiEntries) dirs.push_back(category);
  return dirs.empty() ? "" : pick(dirs);
}

std::size_t Soak::total_entries() const {
  std::size_t n = 0;
  for (int v = 1; v <= kVdcs; ++v) n += model_[v].size();
  return n;
}

// Link targets count as well as file bytes, since both are kept in content.
std::size_t Soak::total_bytes() const {
  std::size_t n = 0;
  for (int v = 1; v <= kVdcs; ++v)
    for (const auto& [rel, e] : model_[v]) n += e.content.size();
  return n;
}

void Soak::add_file(int vdc, const std::string& category) {
  const std::string parent = random_parent(vdc, category);
  if (parent.empty()) return;
  const std::string rel = parent + "/" + random_name(category);
  // A name already in use is dropped without a retry, so an add can turn out to do nothing.
  if (model_[vdc].count(rel)) return;
  Entry e;
  e.mode = file_mode(rel);
  e.content = random_content();
  write_file(staging_root(vdc) + "/" + rel, e.content, e.mode);
  // The note has to come before the move below, which empties the content that describe measures.
  note(vdc, "add " + shown(rel) + " (" + describe(e) + ")");
  model_[vdc][rel] = std::move(e);
}

// The file that mostly follows is placed by add_file, which draws a parent of its own, so it may
// land elsewhere in the category and not in the new directory.
void Soak::add_dir(int vdc, const std::string& category) {
  const std::string parent = random_parent(vdc, category);
  if (parent.empty() || depth(parent) >= kMaxDepth) return;
  const std::string rel = parent + "/" + random_name(category);
  if (model_[vdc].count(rel)) return;
  Entry e;
  e.kind = Kind::Dir;
  e.mode = dir_mode(rel);
  const std::string path = staging_root(vdc) + "/" + rel;
  // The umask would trim the mode given to mkdir, so chmod sets the exact one afterwards.
  if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), e.mode) != 0) die(error_text("cannot create", path));
  note(vdc, "mkdir " + shown(rel) + " (" + describe(e) + ")");
  model_[vdc][rel] = e;
  // A new directory mostly gets content at once.
  if (chance(80)) add_file(vdc, category);
}

// A link to a sibling, or dangling: never out of the staging tree, so that
// no copy or mode change of the library can reach beyond it.
void Soak::add_link(int vdc, const std::string& category) {
  const std::string parent = random_parent(vdc, category);
  if (parent.empty()) return;
  const std::string rel = parent + "/" + random_name(category);
  if (model_[vdc].count(rel)) return;
  Entry e;
  e.kind = Kind::Link;
  std::vector<std::string> siblings;
  for (const auto& [r, s] : model_[vdc]) {
    // The prefix test with the slash and the equal depth leave direct children only: for parent
    // "bin", "bin/x" qualifies while "bin/sub/y" does not. Only regular files are taken.
    if (r.size() > parent.size() && r.compare(0, parent.size() + 1, parent + "/") == 0 && depth(r) == depth(rel) &&
        s.kind == Kind::File)
      siblings.push_back(r.substr(parent.size() + 1));
  }
  // The target is a bare name without a slash, so it resolves in the link's own directory. A
  // sibling removed later leaves the link dangling, which is fine because the scan reads the link
  // and not its target.
  e.content = siblings.empty() || chance(30) ? "missing-" + random_name(category) : pick(siblings);
  const std::string path = staging_root(vdc) + "/" + rel;
  if (::symlink(e.content.c_str(), path.c_str()) != 0) die(error_text("cannot create", path));
  note(vdc, "link " + shown(rel) + " (" + describe(e) + ")");
  model_[vdc][rel] = std::move(e);
}

void Soak::modify_file(int vdc) {
  const auto files = entries(vdc, Kind::File);
  if (files.empty()) return;
  const std::string& rel = pick(files);
  Entry& e = model_[vdc][rel];
  const uint32_t how = below(4);
  // Empty content is replaced whatever was drawn, because the last two cases call below with the
  // size, which must not be 0.
  if (how == 0 || e.content.empty()) {
    e.content = random_content();
  } else if (how == 1) {
    e.content += random_content();
  } else if (how == 2) {
    // The new size is smaller than the old one and can be 0.
    e.content.resize(below(e.content.size()));
  } else {
    // The mask is 1 to 255, so each XOR changes the byte it hits, as 0x41 with 0x01 becomes 0x40.
    // The size stays the same, which leaves only the content to show the change.
    for (int i = 0; i < 4; ++i) e.content[below(e.content.size())] ^= static_cast<char>(1 + below(255));
  }
  write_file(staging_root(vdc) + "/" + rel, e.content, e.mode);
  note(vdc, "modify " + shown(rel) + " (" + describe(e) + ")");
}

void Soak::chmod_entry(int vdc) {
  // Links are left out: chmod would follow them to the target, and their own mode is not compared.
  std::vector<std::string> all = entries(vdc, Kind::File);
  const auto dirs = entries(vdc, Kind::Dir);
  all.insert(all.end(), dirs.begin(), dirs.end());
  if (all.empty()) return;
  const std::string& rel = pick(all);
  Entry& e = model_[vdc][rel];
  // The SRG file is tested first, since file_mode could give it group or other write bits that its
  // copy does not keep.
  e.mode = rel == kSrg ? srg_mode() : e.kind == Kind::Dir ? dir_mode(rel) : file_mode(rel);
  if (::chmod((staging_root(vdc) + "/" + rel).c_str(), e.mode) != 0) die(error_text("cannot chmod", rel));
  note(vdc, "chmod " + shown(rel) + " (" + describe(e) + ")");
}

void Soak::remove_entry(int vdc, Kind kind) {
  const auto all = entries(vdc, kind);
  if (all.empty()) return;
  const std::string rel = pick(all);
  remove_tree(staging_root(vdc) + "/" + rel);
  // With the trailing slash, removing "bin/a" also drops "bin/a/x" from the model but keeps
  // "bin/ab". The model has to lose the same subtree that remove_tree took from the disk.
  const std::string inside = rel + "/";
  for (auto it = model_[vdc].begin(); it != model_[vdc].end();) {
    if (it->first == rel || it->first.rfind(inside, 0) == 0)
      it = model_[vdc].erase(it);
    else
      ++it;
  }
  note(vdc, "remove " + shown(rel));
}

// An existing file is removed in 30 of 100 cases; otherwise it is written anew with text such as
// "7.3(1)I7(42)", whether or not it was there.
void Soak::change_srg(int vdc) {
  if (model_[vdc].count(kSrg) && chance(30)) {
    remove_tree(staging_root(vdc) + "/" + kSrg);
    model_[vdc].erase(kSrg);
    note(vdc, "remove " + kSrg);
    return;
  }
  Entry e;
  e.mode = srg_mode();
  e.content = "7." + std::to_string(below(10)) + "(" + std::to_string(below(10)) + ")I7(" + std::to_string(below(100)) +
              ")\nbuilt-by: soak\n";
  write_file(staging_root(vdc) + "/" + kSrg, e.content, e.mode);
  note(vdc, "write " + kSrg + " (" + describe(e) + ")");
  model_[vdc][kSrg] = std::move(e);
}

void Soak::change_once() {
  const int vdc = 1 + static_cast<int>(below(kVdcs));
  const std::string category = kCategories[below(kCategoryCount)];
  const uint32_t op = below(100);
  // At either bound the drawn operation gives way to removing a file. Below them the limits are
  // cumulative: 12 in 100 remove a file, 26 add one, 8 add a directory, 4 a link, 20 modify, 8
  // chmod, 5 remove a directory, 3 a link, and 14 go to the SRG file.
  if (total_entries() >= kMaxEntries || total_bytes() >= kMaxBytes || op < 12)
    remove_entry(vdc, Kind::File);
  else if (op < 38)
    add_file(vdc, category);
  else if (op < 46)
    add_dir(vdc, category);
  else if (op < 50)
    add_link(vdc, category);
  else if (op < 70)
    modify_file(vdc);
  else if (op < 78)
    chmod_entry(vdc);
  else if (op < 83)
    remove_entry(vdc, Kind::Dir);
  else if (op < 86)
    remove_entry(vdc, Kind::Link);
  else
    change_srg(vdc);
}

bool Soak::check(uint32_t status, const char* call) {
  if (status == 0) return true;
  std::fprintf(stderr, "soak: %s failed: 0x%08X\n", call, status);
  return false;
}

// The staging tree of a VDC against the model; every difference is named.
bool Soak::compare(int vdc, const char* when, bool counted) {
  Tree want, got;
  // The model holds only what lies below the categories, while the scan also returns the category
  // directories, so they are added here.
  for (const char* c : kCategories) want[c] = Entry{Kind::Dir, kCategoryMode, ""};
  want.insert(model_[vdc].begin(), model_[vdc].end());
  scan(staging_root(vdc), "", got);
  bool same = true;
  auto it = want.begin();
  auto jt = got.begin();
  // Both maps are sorted, so one pass pairs them up and the smaller key has no partner. With bin/a
  // and bin/c wanted and bin/b and bin/c found, bin/a is missing, bin/b is unexpected and bin/c is
  // compared.
  while (it != want.end() || jt != got.end()) {
    std::string msg;
    if (jt == got.end() || (it != want.end() && it->first < jt->first)) {
      msg = "missing " + shown(it->first) + " (" + describe(it->second) + ")";
      ++it;
    } else if (it == want.end() || jt->first < it->first) {
      msg = "unexpected " + shown(jt->first) + " (" + describe(jt->second) + ")";
      ++jt;
    } else {
      const Entry &a = it->second, &b = jt->second;
      if (a.kind != b.kind || a.mode != b.mode || a.content != b.content) {
        msg = "differs " + shown(it->first) + ": want " + describe(a) + ", got " + describe(b);
        if (a.kind == Kind::File && b.kind == Kind::File && a.content != b.content) {
          // If one content is the start of the other, this ends at the shorter length.
          std::size_t at = 0;
          while (at < a.content.size() && at < b.content.size() && a.content[at] == b.content[at]) ++at;
          msg += ", first difference at byte " + std::to_string(at);
        }
      }
      // Counted even when the file differs, but only in the pass after the load, so that the pass
      // before the save does not count it twice.
      if (a.kind == Kind::File && counted) ++files_checked_;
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

// Builds slots and staging first and fills staging afterwards, because the clear would wipe any
// earlier content. Every file written here also goes into the model, or the first comparison would
// report it as unexpected.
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
    if (!is_dir(staging_root(v) + "/bin"))
      die("no staging area for vdc " + std::to_string(v) + ": run with --max-vdc 4");
  // Labelled VDCs are stamped by the save and so come back valid.
  startcfg_ramfs_label_add(0);

  // The initial adds write notes too and need an entry to go into.
  history_.emplace_back();
  for (int v = 1; v <= kVdcs; ++v) {
    for (const char* c : kCategories) {
      if (std::strcmp(c, "licenses") == 0 && v == 2) continue;  // one empty category
      for (uint32_t i = 0, n = 1 + below(4); i < n; ++i) add_file(v, c);
      if (chance(50)) add_dir(v, c);
    }
    Entry srg{Kind::File, 0644, "7.0(3)I7(1)\n"};
    write_file(staging_root(v) + "/" + kSrg, srg.content, srg.mode);
    model_[v][kSrg] = srg;
  }
  Entry hash{Kind::File, 0644, "soak hash\n"};
  write_file(kStaging + "/dme/shmetafiles.hash", hash.content, hash.mode);
  model_[1]["dme/shmetafiles.hash"] = hash;
}

// The order matters: staging is checked against the model before the save, so a later difference
// comes from the save, clear and load and not from the changes. The restored staging area is the
// start of the next cycle.
bool Soak::cycle(uint64_t index) {
  history_.emplace_back();
  // A slot is written every other cycle: the last three show what it held.
  if (history_.size() > 3) history_.pop_front();
  history_.back().push_back("cycle " + std::to_string(index));
  for (uint32_t i = 0, n = 1 + below(8); i < n; ++i) change_once();

  bool ok = true;
  // compare stands before "&& ok" so that it runs for every VDC and all differences are printed,
  // not just those of the first bad one.
  for (int v = 1; v <= kVdcs; ++v) ok = compare(v, "before the save", false) && ok;
  if (!ok) return false;

  const uint32_t slot = startcfg_nextcfg_get(1);
  // Saves must move on to another slot. The first cycle has nothing to compare with and skips the
  // test.
  if (last_slot_ >= 0 && slot == static_cast<uint32_t>(last_slot_)) {
    std::fprintf(stderr, "soak: the next slot is %u again\n", slot);
    return false;
  }
  history_.back().push_back("save into slot " + std::to_string(slot));
  if (!check(startcfg_cp_compressed_cfg_to_flash(slot, 0), "startcfg_cp_compressed_cfg_to_flash")) return false;
  last_slot_ = static_cast<int32_t>(slot);
  const int32_t current = startcfg_currcfg_get(1);
  // The load below reads the current slot; were it not the one just written, older content would
  // be compared with the new model.
  if (current != static_cast<int32_t>(slot)) {
    std::fprintf(stderr, "soak: current slot %d after saving into slot %u\n", current, slot);
    return false;
  }

  if (!check(startcfg_clear_ramfs_cfg(0), "startcfg_clear_ramfs_cfg")) return false;
  for (int v = 1; v <= kVdcs; ++v) {
    Tree left;
    scan(staging_root(v), "", left);
    for (const auto& [rel, e] : left) {
      // Empty category directories at depth 0 may stay. Anything deeper would make the load look
      // right without having restored it.
      if (depth(rel) > 0) {
        std::fprintf(stderr, "soak: vdc %d: %s is left after the clear\n", v, shown(rel).c_str());
        return false;
      }
    }
  }

  if (!check(startcfg_restore_cfg_to_ramfs(static_cast<uint32_t>(current), 0), "startcfg_restore_cfg_to_ramfs"))
    return false;
  for (int v = 1; v <= kVdcs; ++v) {
    // An invalid VDC does not end the loop, so the comparison still shows what is wrong with its
    // files.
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

uint64_t parse_number(const char* text, const std::string& option) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // errno is cleared above because strtoull sets it on overflow but does not reset it. A leading
  // minus is refused since strtoull would accept "-1" and wrap it to the largest value.
  if (errno != 0 || end == text || *end != '\0' || *text == '-') die("bad number for " + option + ": " + text);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t cycles = 100, seed = 1, jobs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last, without a value, fails the i + 1 test and ends in the usage message.
    if ((a == "--cycles" || a == "--seed" || a == "--jobs") && i + 1 < argc) {
      (a == "--cycles" ? cycles : a == "--seed" ? seed : jobs) = parse_number(argv[++i], a);
    } else {
      std::fprintf(stderr, "usage: %s [--cycles N] [--seed S] [--jobs J]\n", argv[0]);
      return 2;
    }
  }
  startcfg_jobs_set(static_cast<uint32_t>(jobs));  // 0: the library's default
  // Failures are judged by status; the library's log is not needed.
  startcfg_logfile_set(nullptr);

  Soak soak(seed);
  soak.init();
  // done counts the failing cycle too, so a failure in the first one prints 1 cycle. With --cycles
  // 0 only init runs and the result is success.
  uint64_t done = 0;
  bool ok = true;
  while (done < cycles && ok) ok = soak.cycle(done++);
  if (!ok) soak.report_history();
  std::printf("%llu cycles, %llu files checked, %llu mismatches (seed %llu)%s\n", static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(soak.files_checked()), static_cast<unsigned long long>(soak.mismatches()),
              static_cast<unsigned long long>(seed), ok ? "" : ", FAILED");
  return ok ? 0 : 1;
}
