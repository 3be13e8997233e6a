// SPDX-License-Identifier: LGPL-2.1-or-later
// A tree as it is on flash against its record: each category directory
// walked, every entry hashed, and the two lists merged by name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/status.h"
#include "foundation/unique.h"
#include "record.h"
#include "startup_config.h"

namespace startcfg {

bool Record::add(const RecordedFile& f, const char* name, std::size_t len) {
  RecordedFile copy = f;
  copy.name = static_cast<uint32_t>(names_.size());
  return names_.append(name, len) && names_.push('\0') && files.push(copy);
}

namespace {

int by_category_then_name(const void* a, const void* b, void* record) {
  const auto& x = *static_cast<const RecordedFile*>(a);
  const auto& y = *static_cast<const RecordedFile*>(b);
  if (x.category != y.category) return x.category < y.category ? -1 : 1;
  const auto* r = static_cast<const Record*>(record);
  return std::strcmp(r->name(x), r->name(y));
}

}  // namespace

void Record::sort() {
  if (files.size() > 1) qsort_r(files.data(), files.size(), sizeof(RecordedFile), by_category_then_name, this);
}

void Record::drop_category(unsigned category) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].category != category) files[kept++] = files[i];
  files.truncate(kept);
}

const RecordedVdc* Record::find_vdc(uint16_t vdc) const {
  for (std::size_t i = 0; i < vdcs.size(); ++i)
    if (vdcs[i].vdc == vdc) return &vdcs[i];
  return nullptr;
}

namespace {

uint32_t unreadable(const char* op, const char* path) {
  const int err = errno;
  log("%s: cannot read %s: %s\n", op, path, std::strerror(err));
  return sys_status(err);
}

// An entry's size and digest: a link's target now, a file's bytes pending.
uint32_t hash_entry(const char* op, int dir, const char* leaf, const char* path, const struct stat& st,
                    RecordedFile& f) {
  if (S_ISLNK(st.st_mode)) {
    char target[kPathSize];
    const ssize_t n = readlinkat(dir, leaf, target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return unreadable(op, path);
    f.kind = RecordedFile::Link;
    f.size = static_cast<uint64_t>(n);
    Sha256 h;
    h.update(target, static_cast<std::size_t>(n));
    h.finish(f.digest);
    return kOk;
  }
  f.kind = RecordedFile::File;
  f.size = static_cast<uint64_t>(st.st_size);
  f.pending = true;
  return kOk;
}

// Adds the entries of the directory open as `dir` (`rel` its name relative
// to the category directory, "" for the category directory itself).
uint32_t scan_dir(const char* op, int dir, const char* root, const char* rel, unsigned category, Record& r) {
  const int fd = dup(dir);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (d == nullptr) {
    if (fd >= 0) close(fd);
    return unreadable(op, root);
  }
  uint32_t result = kOk;
  errno = 0;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    char name[kPathSize], path[kPathSize];
    if (!format_path(name, "%s%s%s", rel, *rel == '\0' ? "" : "/", e->d_name) ||
        !format_path(path, "%s/%s", root, name)) {
      errno = ENAMETOOLONG;
      result = unreadable(op, e->d_name);
      break;
    }
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = unreadable(op, path);
      break;
    }
    RecordedFile f{};
    f.category = static_cast<uint8_t>(category);
    if (S_ISDIR(st.st_mode)) {
      f.kind = RecordedFile::Dir;
      UniqueFd sub(openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) {
        result = unreadable(op, path);
        break;
      }
      if (!r.add(f, name, std::strlen(name))) break;
      if (result = scan_dir(op, sub.get(), root, name, category, r); result != kOk) break;
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      if (result = hash_entry(op, dirfd(d), e->d_name, path, st, f); result != kOk) break;
      if (!r.add(f, name, std::strlen(name))) break;
    }
    // Devices, pipes and sockets hold no configuration: a save leaves them
    // out, and a load does not need them.
    errno = 0;
  }
  if (result == kOk && errno != 0) result = unreadable(op, root);
  closedir(d);
  if (result == kOk && r.failed()) result = STARTCFG_ERR_NOMEM;
  return result;
}

// Whether a file found in a category and not in its record is one a load
// would read: every file of a copied category or of a category without its
// archive, the archive itself, and the SRG file beside the ascii archive.
bool load_reads(const Record& record, std::size_t begin, std::size_t end, unsigned category, const char* name) {
  if (save_form(category) == STARTCFG_SAVE_COPY) return true;
  char archive[kPathSize];
  format_path(archive, "%s" STARTCFG_ARCHIVE_SUFFIX, kCategoryNames[category]);
  if (std::strcmp(name, archive) == 0) return true;
  if (save_form(category) == STARTCFG_SAVE_ENTRIES && std::strcmp(name, kSrgFile) == 0) return true;
  for (std::size_t i = begin; i < end; ++i)
    if (record.files[i].kind == RecordedFile::File && std::strcmp(record.name(record.files[i]), archive) == 0)
      return false;
  return true;
}

bool same(const RecordedFile& a, const RecordedFile& b) {
  return a.kind == b.kind && a.size == b.size && std::memcmp(a.digest, b.digest, sizeof a.digest) == 0;
}

const char* mismatch_text(const RecordedFile& want, const RecordedFile& got) {
  if (want.kind != got.kind) return "it is not of the kind its record names";
  if (want.size != got.size) return "its size differs from its record's";
  return "its content differs from its record's (SHA-256)";
}

// The comparison of one category: what its record names and what was
// found, merged by name.
struct CategoryCompare {
  uint32_t slot;
  uint16_t vdc;
  unsigned category;
  const Record& record;
  const Record& found;
  char (&first)[kPathSize];
  FileVisitor visit;
  void* context;
  bool damaged = false;

  void note(FileState state, const char* name, const char* what) {
    if (visit != nullptr) visit(FileReport{vdc, category, name, state}, context);
    if (state == FileState::Matches || state == FileState::Ignored || damaged) return;
    damaged = true;
    format_path(first, "%s/%s/%s: %s", get_cfg_path(slot, vdc), kCategoryNames[category], name, what);
  }
  bool done() const { return damaged && visit == nullptr; }

  // The recorded files [begin, end) and the found ones [fbegin, fend).
  void run(std::size_t begin, std::size_t end, std::size_t fbegin, std::size_t fend) {
    std::size_t i = begin, j = fbegin;
    while (!done() && (i < end || j < fend)) {
      const int order = i == end    ? 1
                        : j == fend ? -1
                                    : std::strcmp(record.name(record.files[i]), found.name(found.files[j]));
      if (order < 0) {
        note(FileState::Missing, record.name(record.files[i++]), "its record names it, and it is missing");
      } else if (order > 0) {
        const char* name = found.name(found.files[j++]);
        if (load_reads(record, begin, end, category, name))
          note(FileState::Added, name, "its record does not name it, and a load would read it");
        else
          note(FileState::Ignored, name, "");
      } else {
        const RecordedFile &want = record.files[i++], &got = found.files[j++];
        note(same(want, got) ? FileState::Matches : FileState::Changed, record.name(want), mismatch_text(want, got));
      }
    }
  }
};

}  // namespace

uint32_t scan_category(const char* op, uint32_t slot, uint16_t vdc, unsigned category, Record& record) {
  char dir[kPathSize];
  copy_path(dir, flash_category_dir(category, slot, vdc));
  UniqueFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? kOk : unreadable(op, dir);
  return scan_dir(op, fd.get(), dir, "", category, record);
}

uint32_t scan_tree(const char* op, uint32_t slot, uint16_t vdc, Record& record) {
  for (unsigned c = 0; c < kCategoryCount; ++c)
    if (uint32_t st = scan_category(op, slot, vdc, c, record); st != kOk) return st;
  record.sort();
  return kOk;
}

namespace {

// The end of the files of `category` from `at` on, in a sorted record.
std::size_t category_end(const Record& r, std::size_t at, unsigned category) {
  while (at < r.files.size() && r.files[at].category == category) ++at;
  return at;
}

}  // namespace

uint32_t compare_tree(uint32_t slot, uint16_t vdc, const Record& record, const Record& found, char (&first)[kPathSize],
                      FileVisitor visit, void* context) {
  std::size_t at = 0, fat = 0;
  bool damaged = false;
  for (unsigned c = 0; c < kCategoryCount; ++c) {
    const std::size_t end = category_end(record, at, c), fend = category_end(found, fat, c);
    CategoryCompare cmp{slot, vdc, c, record, found, first, visit, context};
    cmp.damaged = damaged;  // once the first mismatch is named, later ones are only visited
    cmp.run(at, end, fat, fend);
    damaged = damaged || cmp.damaged;
    if (damaged && visit == nullptr) break;
    at = end;
    fat = fend;
  }
  return damaged ? STARTCFG_ERR_DAMAGED : kOk;
}

}  // namespace startcfg
