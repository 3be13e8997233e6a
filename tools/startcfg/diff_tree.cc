// SPDX-License-Identifier: LGPL-2.1-or-later
// The staging side of diff: the entries of a category directory read from
// the file system, in the form the category table says a save stores them.
#include "diff_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "fd_read.h"
#include "layout.h"
#include "startup_config_layout.h"

namespace startcfg_tool::diffs {

namespace {

Digest hash_file(const std::string& path) {
  // Found a regular file a moment ago: if it has since been swapped for a
  // link or a FIFO, fail rather than follow it or wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) unreadable(path, errno);
  Sha256 h;
  char buf[65536];
  for (;;) {
    const ssize_t n = read_some(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      const int err = errno;
      close(fd);
      unreadable(path, err);
    }
    h.update(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  close(fd);
  return h.finish();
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

}  // namespace

[[noreturn]] void unreadable(const std::string& path, int err) {
  throw Failure{kExitUnreadable, "diff failed: cannot read " + path + ": " + std::strerror(err)};
}

Entry entry_of(const std::string& path, const struct stat& st, uint32_t clear) {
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

Tree copied_dir(const std::string& dir, uint32_t clear) {
  Tree t;
  for (const auto& n : names_in(dir, true)) add_tree(dir + "/" + n, n, clear, t);
  return t;
}

Tree saved_form(const std::string& dir, const std::string& category) {
  const startcfg_save_form form = save_form(category);
  // Copied, then made not writable for group and others (go-w).
  if (form == STARTCFG_SAVE_COPY) return copied_dir(dir, 022);
  if (form == STARTCFG_SAVE_ENTRIES) return archived_entries(dir);
  // The whole directory, archived as ".".
  return copied_dir(dir, 0);
}

}  // namespace startcfg_tool::diffs
