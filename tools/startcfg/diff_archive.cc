// SPDX-License-Identifier: LGPL-2.1-or-later
// The slot side of diff: a category's archive read as the tree of members
// a load would extract, or the directory itself where it has no archive.
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "diff_tree.h"
#include "layout.h"
#include "startup_config_layout.h"
#include "targz.h"

namespace startcfg_tool::diffs {

namespace {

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

}  // namespace

// The archive's members (and, for a category archived entry by entry, the
// SRG file beside it), or a copy of the directory when there is no
// archive.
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

}  // namespace startcfg_tool::diffs
