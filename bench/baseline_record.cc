// SPDX-License-Identifier: LGPL-2.1-or-later
#include "baseline_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_clock.h"
#include "digest/sha256.h"
#include "startup_config_layout.h"

namespace baseline {
namespace {

using bench::die;

// The categories in the order of the record's lines (the table order).
constexpr const char* kCategories[] = {"log", "bin", "linux", "boot", "ascii", "debug", "licenses", "no-erase", "dme"};

// VDC 1's tree is the slot directory itself and the other trees lie inside it: slot 0 gives
// "/mnt/cfg/0" for VDC 1 and "/mnt/cfg/0/vdc_3" for VDC 3.
std::string slot_root(uint32_t slot, uint16_t n) {
  const std::string root = "/mnt/cfg/" + std::to_string(slot);
  return n == 1 ? root : root + "/vdc_" + std::to_string(n);
}
std::string record_path(uint32_t slot, uint16_t n) { return slot_root(slot, n) + "/" STARTCFG_RECORD_FILE; }

// One entry line of a record. The digest covers a file's contents or the text of a link's target;
// a directory keeps size 0 and a zero digest, which text_of() shows as "-".
struct Entry {
  unsigned category;
  char kind;  // 'f', 'l' or 'd'
  uint64_t size = 0;
  uint8_t digest[startcfg::kSha256Size] = {};
  std::string name;  // relative to the category directory
};

// What one record says. Only VDC 1's tree gets a list in `vdcs`, and a tree marked `open` is
// written before any scan, so its `files` is empty.
struct Tree {
  uint16_t vdc = 0;
  std::string save;
  bool open = false;
  std::vector<std::pair<uint16_t, std::string>> vdcs;  // VDC 1's: ascending
  std::vector<Entry> files;                            // by category, then name
};

// "<seconds>.<nanoseconds>-<pid>".
std::string save_id() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char id[48];
  // The nanoseconds are padded to nine digits: 5 s and 42 ns in process 7 give "5.000000042-7".
  std::snprintf(id, sizeof id, "%lld.%09ld-%ld", static_cast<long long>(now.tv_sec), now.tv_nsec,
                static_cast<long>(getpid()));
  return id;
}

std::string hex(const uint8_t (&digest)[startcfg::kSha256Size]) {
  char text[startcfg::kSha256HexSize];
  startcfg::sha256_hex(digest, text);
  return text;
}

std::string digest_hex(const std::string& bytes) {
  uint8_t sum[startcfg::kSha256Size];
  startcfg::Sha256 h;
  h.update(bytes.data(), bytes.size());
  h.finish(sum);
  return hex(sum);
}

// A name with every byte that is not plain printable ASCII (and '\')
// written as \xHH.
std::string escaped(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // Space is escaped too, since spaces separate a line's fields and a newline would end it: "a
    // b" becomes "a\x20b". The unsigned byte keeps values from 0x80 up from comparing as negative.
    if (b > ' ' && b < 0x7f && b != '\\') {
      out += c;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", b);
      out += esc;
    }
  }
  return out;
}

std::string text_of(const Tree& t) {
  std::string text = STARTCFG_RECORD_FORMAT "\nsave " + t.save + "\n";
  if (t.open) text += "open\n";
  for (const auto& [n, save] : t.vdcs) text += "vdc " + std::to_string(n) + " " + save + "\n";
  for (const Entry& e : t.files) {
    // Large enough for the longest head: a kind, an 8-letter category, a 20-digit size, three
    // spaces and the terminator make 33 bytes.
    char head[64];
    std::snprintf(head, sizeof head, "%c %s %" PRIu64 " ", e.kind, kCategories[e.category], e.size);
    text += head + (e.kind == 'd' ? std::string("-") : hex(e.digest)) + " " + escaped(e.name) + "\n";
  }
  // The closing digest covers everything before "end ", newline included; read_record() recomputes
  // it over the same bytes.
  return text + "end " + digest_hex(text) + "\n";
}

void write_all(int fd, const std::string& text, const std::string& path) {
  // write() may take only part of the text, so each turn goes on from `at`; a return of 0 counts
  // as failure, or the loop could spin.
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) die("cannot write " + path);
    at += static_cast<std::size_t>(n);
  }
}

// The record written over the old one's bytes, flushed before it is
// closed.
void write_record(uint32_t slot, const Tree& t) {
  const std::string path = record_path(slot, t.vdc);
  // Truncation leaves a moment with an empty or partial record; read_record() refuses one, as its
  // closing line is absent or does not match.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create " + path);
  write_all(fd, text_of(t), path);
  if (fsync(fd) != 0 || close(fd) != 0) die("cannot flush " + path);
}

// Whether the tree's record reads (its first line the format's, its closing
// digest that of its text), and its list of trees.
bool read_record(uint32_t slot, uint16_t vdc, Tree& t) {
  std::string text;
  if (std::FILE* f = std::fopen(record_path(slot, vdc).c_str(), "rbe")) {
    char buf[8192];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  // The search starts two bytes before the end, with shorter texts guarded against wrapping below
  // zero. The last "end " is the closing line's, as the hex after it cannot contain one.
  const std::size_t end = text.rfind("end ", text.size() < 2 ? 0 : text.size() - 2);
  // The order matters: `end` is known to be valid before it is used as an index. The comparison
  // runs to the end of the text, so bytes after the closing line also fail it.
  if (!text.starts_with(STARTCFG_RECORD_FORMAT "\n") || end == std::string::npos ||
      (end > 0 && text[end - 1] != '\n') ||
      text.compare(end, std::string::npos, "end " + digest_hex(text.substr(0, end)) + "\n") != 0)
    return false;
  // `t` is touched only once the text has passed, so a false answer leaves it as it was.
  t.vdcs.clear();
  for (std::size_t at = 0; at < end;) {
    // A newline is always found, because the byte just before `end` was checked to be one.
    const std::size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (!line.starts_with("vdc ")) continue;
    // In "vdc 12 X" the search from 4 finds the space at 6, so the number is the 2 characters from
    // 4 and the save is the rest.
    const std::size_t space = line.find(' ', 4);
    t.vdcs.emplace_back(static_cast<uint16_t>(std::stoul(line.substr(4, space - 4))), line.substr(space + 1));
  }
  return true;
}

// Every entry under the directory open as `dir` (`rel` its name relative
// to the category directory): directories and links now, files with their
// digests pending.
void walk(int dir, const std::string& rel, unsigned category, std::vector<Entry>& files) {
  // The stream takes over `dir`, so closedir() below closes the caller's descriptor as well.
  DIR* d = fdopendir(dir);
  if (d == nullptr) die("cannot read a directory of the slot");
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    Entry entry{category, 'f', 0, {}, rel.empty() ? e->d_name : rel + "/" + e->d_name};
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) die("cannot stat " + entry.name);
    if (S_ISDIR(st.st_mode)) {
      entry.kind = 'd';
      const int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) die("cannot open " + entry.name);
      files.push_back(entry);
      walk(sub, entry.name, category, files);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlinkat() adds no terminator, so only the `n` bytes it returns are hashed.
      const ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target);
      if (n < 0) die("cannot read the link " + entry.name);
      entry.kind = 'l';
      entry.size = static_cast<uint64_t>(n);
      startcfg::Sha256 h;
      h.update(target, static_cast<std::size_t>(n));
      h.finish(entry.digest);
      files.push_back(entry);
    } else if (S_ISREG(st.st_mode)) {
      entry.size = static_cast<uint64_t>(st.st_size);
      files.push_back(entry);
    }
  }
  closedir(d);
}

void scan(uint32_t slot, Tree& t) {
  // The index `c` is kept in each entry and used by text_of() and hash() to find the name again.
  // The record file and the vdc_N trees lie beside these directories, so VDC 1's scan does not
  // list them.
  for (unsigned c = 0; c < std::size(kCategories); ++c) {
    const std::string dir = slot_root(slot, t.vdc) + "/" + kCategories[c];
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) walk(fd, "", c, t.files);
  }
  std::sort(t.files.begin(), t.files.end(), [](const Entry& a, const Entry& b) {
    // Whole relative names are compared byte by byte, so "a-b" comes between "a" and "a/b", '-'
    // being lower than '/'.
    return a.category != b.category ? a.category < b.category : std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
  });
}

// The digests of every file of the trees, in tree and record order, taken
// by `threads` threads (this one among them) one file at a time.
void hash(uint32_t slot, std::vector<Tree>& trees, uint32_t threads) {
  // The jobs point into the trees' `files`, which must not grow or be sorted until the threads are
  // joined. Each entry is in one job, so its digest needs no lock.
  std::vector<std::pair<const Tree*, Entry*>> jobs;
  for (Tree& t : trees)
    for (Entry& e : t.files)
      if (e.kind == 'f') jobs.emplace_back(&t, &e);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < jobs.size();) {
      const auto [t, e] = jobs[i];
      const std::string path = slot_root(slot, t->vdc) + "/" + kCategories[e->category] + "/" + e->name;
      const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      // A worker only notes the failure; the calling thread ends the program after the joins.
      if (fd < 0 || !startcfg::sha256_fd(fd, e->digest, &e->size)) failed = true;
      if (fd >= 0) close(fd);
    }
  };
  std::vector<std::thread> helpers;
  // Counting from 1 leaves room for this thread: 4 threads and 10 files start 3 helpers, 4 threads
  // and 2 files start 1, and 0 threads count as 1.
  for (uint32_t i = 1; i < std::min<std::size_t>(std::max(threads, 1u), jobs.size()); ++i) helpers.emplace_back(work);
  work();
  for (std::thread& h : helpers) h.join();
  if (failed) die("cannot hash a file of slot " + std::to_string(slot));
}

}  // namespace

void open_records(uint32_t slot, uint16_t vdc) {
  if (vdc > 1) die("the baseline saves every VDC or VDC 1 alone");
  Tree t;
  t.vdc = 1;
  if (vdc == 1) {
    Tree first;
    if (!read_record(slot, 1, first)) return;
    t.vdcs = first.vdcs;
  }
  t.save = save_id();
  t.open = true;
  write_record(slot, t);
  const int fd = open(slot_root(slot, 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) die("cannot flush slot " + std::to_string(slot));
  close(fd);
}

void seal_records(uint32_t slot, uint16_t vdc, uint16_t vdcs, uint32_t threads) {
  // One identifier serves the whole save, so the list in VDC 1's record matches the save line of
  // each tree's own record.
  const std::string id = save_id();
  std::vector<Tree> trees;
  if (vdc == 0) {
    // With `vdcs` 3 the trees are 2, 3, 1, so back() below is VDC 1's, and its list reads 1, 2, 3.
    for (uint16_t n = 2; n <= vdcs; ++n) trees.push_back(Tree{n, id, false, {}, {}});
    trees.push_back(Tree{1, id, false, {}, {}});
    for (uint16_t n = 1; n <= vdcs; ++n) trees.back().vdcs.emplace_back(n, id);
  } else {
    // VDC 1 alone: its list of trees kept, naming it under the new save.
    Tree first;
    if (!read_record(slot, 1, first)) return;
    // The list is ascending, so VDC 1 can only be its first element; when absent it is put in
    // front to keep that order.
    if (first.vdcs.empty() || first.vdcs.front().first != 1)
      first.vdcs.emplace(first.vdcs.begin(), 1, id);
    else
      first.vdcs.front().second = id;
    trees.push_back(Tree{1, id, false, first.vdcs, {}});
  }
  for (Tree& t : trees) scan(slot, t);
  // All trees are hashed before any record is written, so a failure here in a save of every VDC
  // leaves VDC 1's record still marked open.
  hash(slot, trees, threads);
  for (const Tree& t : trees) write_record(slot, t);
}

}  // namespace baseline
