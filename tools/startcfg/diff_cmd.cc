// diff: what a save would change in a slot, file by file.  Each side is
// read in the form a load would bring back: the staging side as a save
// would store it, the slot side as it stores it now.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "json_out.h"
#include "layout.h"
#include "sha256.h"
#include "startup_config.h"
#include "targz.h"

namespace startcfg_tool {

namespace {

constexpr int kExitDiffers = 1;
constexpr int kExitDamaged = 3;
constexpr int kExitUnreadable = 4;

enum class Kind { kFile, kDir, kLink, kOther };

struct Entry {
  Kind kind = Kind::kOther;
  uint32_t mode = 0;  // permission bits; not compared for links
  uint64_t size = 0;
  Digest hash{};     // files: SHA-256 of the content
  std::string link;  // links: the target
};

// Names relative to the category directory.
using Tree = std::map<std::string, Entry>;

// Ends the command: the line for stderr and the exit code.
struct Failure {
  int code;
  std::string line;
};

[[noreturn]] void unreadable(const std::string& path, int err) {
  throw Failure{kExitUnreadable, "diff failed: cannot read " + path + ": " + std::strerror(err)};
}

Digest hash_file(const std::string& path) {
  // Found a regular file a moment ago: if it has since been swapped for a
  // link or a FIFO, fail rather than follow it or wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) unreadable(path, errno);
  Sha256 h;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      unreadable(path, err);
    }
    h.update(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  close(fd);
  return h.finish();
}

// `path` as stat described it; `clear` bits are taken off its mode (the
// permission change of a copy).
Entry entry_of(const std::string& path, const struct stat& st, uint32_t clear = 0) {
  Entry e;
  e.mode = static_cast<uint32_t>(st.st_mode) & 07777 & ~clear;
  if (S_ISREG(st.st_mode)) {
    e.kind = Kind::kFile;
    e.size = static_cast<uint64_t>(st.st_size);
    e.hash = hash_file(path);
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = Kind::kDir;
  } else if (S_ISLNK(st.st_mode)) {
    e.kind = Kind::kLink;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size) + 1 > 4096 ? static_cast<std::size_t>(st.st_size) + 1
                                                                          : 4096);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) unreadable(path, errno);
    e.link.assign(buf.data(), static_cast<std::size_t>(n));
  }
  return e;
}

// The entries of `dir`, sorted; none when it does not exist and
// `missing_ok`.
std::vector<std::string> names_in(const std::string& dir, bool missing_ok) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (missing_ok && errno == ENOENT) return names;
    unreadable(dir, errno);
  }
  errno = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int err = errno;
  closedir(d);
  if (err != 0) unreadable(dir, err);
  return names;
}

// `path` under the name `name`, and everything below it when it is a
// directory (links are not followed).
void add_tree(const std::string& path, const std::string& name, uint32_t clear, Tree& t) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) unreadable(path, errno);
  t[name] = entry_of(path, st, S_ISLNK(st.st_mode) ? 0 : clear);
  if (!S_ISDIR(st.st_mode)) return;
  for (const auto& n : names_in(path, false)) add_tree(path + "/" + n, name + "/" + n, clear, t);
}

// Every entry of `dir` copied whole (the library's `*` takes dot files
// too): the form of boot, and of any category stored uncompressed.
Tree copied_dir(const std::string& dir, uint32_t clear) {
  Tree t;
  for (const auto& n : names_in(dir, true)) add_tree(dir + "/" + n, n, clear, t);
  return t;
}

// The entries an archive of them one by one takes: not those a save leaves
// out by name (the SRG file and names beginning like it), nor special
// files; the SRG file is copied beside the archive (cp under umask 022, so
// a link is followed).
Tree archived_entries(const std::string& dir) {
  Tree t;
  for (const auto& n : names_in(dir, true)) {
    const std::string path = dir + "/" + n;
    struct stat st;
    if (startcfg_save_leaves_out(n.c_str())) {
      if (n == STARTCFG_SRG_FILE && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) t[n] = entry_of(path, st, 022);
      continue;
    }
    if (lstat(path.c_str(), &st) != 0) unreadable(path, errno);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) add_tree(path, n, 0, t);
  }
  return t;
}

// What a save would store for a staging category, in the form the
// category table gives it.
Tree saved_form(const std::string& dir, const std::string& category) {
  const startcfg_save_form form = save_form(category);
  // Copied, then made not writable for group and others (go-w).
  if (form == STARTCFG_SAVE_COPY) return copied_dir(dir, 022);
  if (form == STARTCFG_SAVE_ENTRIES) return archived_entries(dir);
  // The whole directory, archived as ".".
  return copied_dir(dir, 0);
}

// A member's name as a load would place it in the category directory:
// "./a/b/" is "a/b"; "" for the directory itself.
std::string member_name(std::string name) {
  while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name == ".") name.clear();
  return name;
}

// The members of an archive as entries, each file's data hashed as it
// streams past: nothing of a content is kept.
class MemberTree : public TarSink {
 public:
  Tree tree;

  void begin(const TarMember&) override { hash_ = Sha256(); }
  void data(std::string_view piece) override { hash_.update(piece); }
  void end(const TarMember& m) override {
    const std::string name = member_name(m.name);
    if (name.empty()) return;
    Entry e;
    e.mode = m.mode & 07777;
    switch (m.type) {
      case '0':
      case '\0':
      case '7':
        e.kind = Kind::kFile;
        e.size = m.size;
        e.hash = hash_.finish();
        break;
      case '1': {
        // A hard link has the content of the member it names.
        const auto target = tree.find(member_name(m.link));
        e.kind = Kind::kFile;
        if (target != tree.end()) {
          e.size = target->second.size;
          e.hash = target->second.hash;
        }
        break;
      }
      case '2':
        e.kind = Kind::kLink;
        e.link = m.link;
        break;
      case '5':
        e.kind = Kind::kDir;
        break;
      default:
        break;
    }
    tree[name] = e;
  }

 private:
  Sha256 hash_;
};

Tree archive_members(const std::string& archive) {
  struct stat st;
  if (stat(archive.c_str(), &st) != 0) unreadable(archive, errno);
  if (!S_ISREG(st.st_mode)) unreadable(archive, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (access(archive.c_str(), R_OK) != 0) unreadable(archive, errno);
  MemberTree members;
  const TarScan scan = scan_targz(archive, &members);
  if (!scan.sound) {
    std::string line = "diff failed: " + archive + " is damaged: " + scan.error;
    if (!scan.member.empty()) line += " (member " + scan.member + ")";
    throw Failure{kExitDamaged, line + "; 'startcfg verify' checks the whole slot"};
  }
  return std::move(members.tree);
}

// What the slot holds for a category, as a load would bring it back: the
// archive's members (and, for a category archived entry by entry, the SRG
// file beside it), or a copy of the directory when there is no archive.
Tree slot_form(const std::string& dir, const std::string& category) {
  const std::string archive = dir + "/" + category + STARTCFG_ARCHIVE_SUFFIX;
  struct stat st;
  if (lstat(archive.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) unreadable(archive, errno);
    return copied_dir(dir, 0);
  }
  Tree t = archive_members(archive);
  const std::string srg = dir + "/" STARTCFG_SRG_FILE;
  if (save_form(category) == STARTCFG_SAVE_ENTRIES && lstat(srg.c_str(), &st) == 0)
    t[STARTCFG_SRG_FILE] = entry_of(srg, st);
  return t;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kFile:
      return "file";
    case Kind::kDir:
      return "directory";
    case Kind::kLink:
      return "symlink";
    default:
      return "other";
  }
}

std::string octal(uint32_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

struct Change {
  char letter;  // 'A', 'M' or 'D'
  uint16_t vdc;
  std::string category, name;
  std::vector<std::string> what;   // M: "type", "content", "mode", "link"
  const Entry* staging = nullptr;  // what a save would store
  const Entry* slot = nullptr;     // what the slot stores
};

std::vector<std::string> differences(const Entry& a, const Entry& b) {
  if (a.kind != b.kind) return {"type"};
  std::vector<std::string> what;
  if (a.kind == Kind::kFile && (a.size != b.size || a.hash != b.hash)) what.push_back("content");
  if (a.kind == Kind::kLink && a.link != b.link) what.push_back("link");
  if (a.kind != Kind::kLink && a.mode != b.mode) what.push_back("mode");
  return what;
}

// A name as git quotes one: in double quotes with C escapes when it holds
// a control character, a quote or a backslash.
std::string quoted(const std::string& s) {
  bool plain = true;
  for (unsigned char c : s) plain = plain && c >= 0x20 && c != 0x7f && c != '"' && c != '\\';
  if (plain) return s;
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\%03o", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string detail(const Change& c) {
  std::string out;
  for (const auto& w : c.what) {
    std::string piece = w;
    if (w == "type") piece = std::string(kind_name(c.slot->kind)) + " -> " + kind_name(c.staging->kind);
    if (w == "mode") piece = "mode " + octal(c.slot->mode) + " -> " + octal(c.staging->mode);
    if (w == "link") piece = "link " + quoted(c.slot->link) + " -> " + quoted(c.staging->link);
    out += (out.empty() ? "" : ", ") + piece;
  }
  return out;
}

JsonValue entry_json(const Entry* e) {
  if (e == nullptr) return JsonValue::null();
  JsonValue o = JsonValue::object();
  o.set("type", JsonValue::string(kind_name(e->kind)));
  o.set("mode", e->kind == Kind::kLink ? JsonValue::null() : JsonValue::number(e->mode));
  o.set("size", e->kind == Kind::kFile ? JsonValue::number(static_cast<int64_t>(e->size)) : JsonValue::null());
  o.set("link", e->kind == Kind::kLink ? JsonValue::string(e->link) : JsonValue::null());
  return o;
}

int diff(Args& args) {
  uint32_t slot_arg = 0;
  const bool slot_given = args.number("--slot", 1, slot_arg);
  const uint16_t vdc = vdc_option(args);
  const bool json = args.flag("--json");
  args.done();

  const int32_t slot = slot_given ? static_cast<int32_t>(slot_arg) : startcfg_currcfg_get(1);
  if (slot < 0 && !json) std::fprintf(stderr, "diff: no current slot: everything in staging is added\n");

  // Both sides of every category are kept until the output is written:
  // the changes point into them.
  struct Category {
    uint16_t vdc;
    std::string name;
    Tree saved, stored;
  };
  std::vector<Category> cats;
  std::vector<Change> changes;
  try {
    for (uint16_t n : known_vdcs()) {
      if (vdc != 0 && n != vdc) continue;
      const std::string staging = staging_root(n);
      const std::string stored = slot >= 0 ? slot_root(static_cast<uint32_t>(slot), n) : "";
      if (n != 1 && !is_dir(staging) && (stored.empty() || !is_dir(stored))) continue;
      for (const char* c : kCategories) {
        Category cat{n, c, saved_form(staging + "/" + c, c), {}};
        if (!stored.empty()) cat.stored = slot_form(stored + "/" + c, c);
        cats.push_back(std::move(cat));
      }
    }
  } catch (const Failure& f) {
    error_line("%s\n", f.line.c_str());
    return f.code;
  }
  for (const auto& cat : cats) {
    auto a = cat.saved.begin();
    auto b = cat.stored.begin();
    while (a != cat.saved.end() || b != cat.stored.end()) {
      Change ch{' ', cat.vdc, cat.name, "", {}, nullptr, nullptr};
      if (b == cat.stored.end() || (a != cat.saved.end() && a->first < b->first)) {
        ch.letter = 'A';
        ch.name = a->first;
        ch.staging = &a->second;
        ++a;
      } else if (a == cat.saved.end() || b->first < a->first) {
        ch.letter = 'D';
        ch.name = b->first;
        ch.slot = &b->second;
        ++b;
      } else {
        ch.what = differences(a->second, b->second);
        ch.letter = 'M';
        ch.name = a->first;
        ch.staging = &a->second;
        ch.slot = &b->second;
        ++a;
        ++b;
        if (ch.what.empty()) continue;
      }
      changes.push_back(std::move(ch));
    }
  }

  int added = 0, changed = 0, removed = 0;
  for (const auto& c : changes) (c.letter == 'A' ? added : c.letter == 'M' ? changed : removed)++;
  const int code = changes.empty() ? kExitOk : kExitDiffers;
  if (json) {
    JsonValue out = JsonValue::object();
    out.set("slot", slot >= 0 ? JsonValue::number(slot) : JsonValue::null());
    out.set("vdc", JsonValue::number(vdc));
    JsonValue list = JsonValue::array();
    for (const auto& c : changes) {
      JsonValue o = JsonValue::object();
      o.set("change", JsonValue::string(std::string(1, c.letter)));
      o.set("vdc", JsonValue::number(c.vdc));
      o.set("category", JsonValue::string(c.category));
      o.set("name", JsonValue::string(c.name));
      JsonValue what = JsonValue::array();
      for (const auto& w : c.what) what.push(JsonValue::string(w));
      o.set("what", std::move(what));
      o.set("staging", entry_json(c.staging));
      o.set("slot", entry_json(c.slot));
      list.push(std::move(o));
    }
    out.set("changes", std::move(list));
    out.set("added", JsonValue::number(added));
    out.set("changed", JsonValue::number(changed));
    out.set("removed", JsonValue::number(removed));
    print_json(out);
    return code;
  }
  for (const auto& c : changes) {
    const Entry* e = c.staging != nullptr ? c.staging : c.slot;
    std::string line = std::string(1, c.letter) + "  vdc " + std::to_string(c.vdc) + " " +
                       quoted(c.category + "/" + c.name + (e->kind == Kind::kDir ? "/" : ""));
    if (c.letter == 'M') line += "  (" + detail(c) + ")";
    std::printf("%s\n", line.c_str());
  }
  const std::string against = slot >= 0 ? "slot " + std::to_string(slot) : "no slot";
  if (changes.empty())
    summary("no differences: staging (vdc %s) against %s", vdc_name(vdc).c_str(), against.c_str());
  else
    summary("%d added, %d changed, %d removed: staging (vdc %s) against %s", added, changed, removed,
            vdc_name(vdc).c_str(), against.c_str());
  return code;
}

}  // namespace

const Command kDiff{
    "diff",
    diff,
    "[--slot N] [--vdc N] [--json]",
    "What a save would change in a slot (the current one by default): the\n"
    "files added (A), changed (M: content, type, link target or permission\n"
    "bits) and removed (D) between staging, as a save would store it, and the\n"
    "slot, as a load would bring it back, per VDC (default every VDC) and\n"
    "category, one line each as 'git diff --name-status' does, then a summary\n"
    "line.  A directory ends in /; a name with a control character, quote or\n"
    "backslash is quoted as git quotes it.  Not compared, since a save leaves\n"
    "them out: labels, ascii entries other than srg.sro whose name begins\n"
    "with srg.sro, special files in ascii, the DME hash copy beside dme's\n"
    "archive.  The CMOS snapshot and the version file that save writes into\n"
    "staging first are compared as staging holds them now.\n"
    "With no current slot, everything in staging is added, and standard\n"
    "error says so.  --json: the changes as JSON.  Right after a save or a\n"
    "load nothing differs.",
    "What a save would change in a slot (the current one by default): files added, changed and removed, per VDC and "
    "category.",
    "0\tno differences\n"
    "1\tdifferences\n"
    "2\tusage error\n"
    "3\ta slot archive is damaged (the line names it and the member)\n"
    "4\ta file or directory could not be read",
    "slot\tnumber or null: the slot compared; null when there is none (no current slot): everything is added\n"
    "vdc\tnumber: the VDC compared; 0: every VDC\n"
    "changes\tarray of objects: one per file, directory or link, by VDC, category (in table order) and name\n"
    "changes[].change\tstring: \"A\" added, \"M\" changed, \"D\" removed by a save\n"
    "changes[].vdc\tnumber: the VDC\n"
    "changes[].category\tstring: the category (log, bin, linux, boot, ascii, debug, licenses, no-erase, dme)\n"
    "changes[].name\tstring: the path under the category directory\n"
    "changes[].what\tarray of strings: M: what differs, of \"type\", \"content\", \"link\", \"mode\"; empty otherwise\n"
    "changes[].staging\tobject or null: what a save would store (null for D): {type, mode, size, link}\n"
    "changes[].slot\tobject or null: what the slot stores (null for A): {type, mode, size, link}\n"
    "changes[].staging.type\tstring: \"file\", \"directory\", \"symlink\" or \"other\"\n"
    "changes[].staging.mode\tnumber or null: the permission bits; null for a symlink\n"
    "changes[].staging.size\tnumber or null: the size in bytes of a file; null otherwise\n"
    "changes[].staging.link\tstring or null: the target of a symlink; null otherwise\n"
    "changes[].slot.type\tstring: as changes[].staging.type, of what the slot stores\n"
    "changes[].slot.mode\tnumber or null: as changes[].staging.mode\n"
    "changes[].slot.size\tnumber or null: as changes[].staging.size\n"
    "changes[].slot.link\tstring or null: as changes[].staging.link\n"
    "added\tnumber: the number of A changes\n"
    "changed\tnumber: the number of M changes\n"
    "removed\tnumber: the number of D changes"};

}  // namespace startcfg_tool
