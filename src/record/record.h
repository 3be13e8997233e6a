// SPDX-License-Identifier: LGPL-2.1-or-later
// The record of a save: in each VDC tree of a slot, a small text file that
// lists every file the save stored there with its size and SHA-256, and
// which save wrote the tree; VDC 1's record also lists the VDC trees that
// belong to the slot's configuration, each with the save that wrote it.  A
// slot is checked against it without reading any archive through tar, and
// a tree that a cut or failed save left half written no longer matches it.
// The format is in startup_config_layout.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/sha256.h"
#include "foundation/grow.h"
#include "foundation/paths.h"

namespace startcfg {

// "<seconds>.<nanoseconds>-<pid>": one save, told apart from every other.
inline constexpr std::size_t kSaveIdSize = 48;

struct SaveId {
  char text[kSaveIdSize];
};

// A new save's identity.
SaveId new_save_id();

// One entry of a category directory, named relative to it.
struct RecordedFile {
  enum Kind : char { File = 'f', Link = 'l', Dir = 'd' };
  uint8_t category;
  Kind kind;
  bool pending;                 // found by a walk, its digest not yet taken (hash_trees)
  uint64_t size;                // bytes of a file, of a link's target
  uint8_t digest[kSha256Size];  // of a file's bytes, of a link's target; zero for a directory
  uint32_t name;                // offset in the record's names
};

// A VDC tree that the configuration holds, and the save that wrote it.
struct RecordedVdc {
  uint16_t vdc;
  SaveId save;
};

class Record {
 public:
  SaveId save{};
  bool open = false;         // a save began writing the tree and has not completed
  Grow<RecordedVdc> vdcs;    // VDC 1's record only; ascending
  Grow<RecordedFile> files;  // by category in table order, then by name

  const char* name(const RecordedFile& f) const { return names_.data() + f.name; }
  // Appends a file; false when memory ran out (then failed() is true too).
  bool add(const RecordedFile& f, const char* name, std::size_t len);
  // Sorts the files into record order.
  void sort();
  // Drops every file of `category`.
  void drop_category(unsigned category);
  // The VDC tree entry of `vdc`, or null.
  const RecordedVdc* find_vdc(uint16_t vdc) const;
  bool failed() const { return files.failed() || vdcs.failed() || names_.failed(); }

 private:
  Grow<char> names_;
};

// ---- The file ------------------------------------------------------------

// The record's text, appended to `out`; false when memory ran out.
bool record_text(const Record& record, Grow<char>& out);

// What a record's text says (its files in record order); false with `why`
// naming what does not parse, or when memory ran out (record.failed()).
bool parse_record(const char* text, std::size_t size, Record& record, const char*& why);

// Open: a save began writing the tree and did not complete (a record that
// says so); the tree is then no configuration.
enum class RecordRead { Ok, Missing, Open, Garbled, Unreadable, NoMemory };

// Reads the record of the tree (slot, vdc).  For Garbled and Unreadable,
// `why` says what is wrong.
RecordRead read_record(uint32_t slot, uint16_t vdc, Record& record, char (&why)[128]);

// Replaces the record of the tree (slot, vdc) whole: written beside it,
// flushed, renamed over it; `in_place`, written over the old one's bytes
// instead (a record whose half is as good as none: it takes no room
// beside the old one on a full slot).  0, or the status of what failed
// (logged for `op`).  The directory's flush is the caller's.
uint32_t write_record(const char* op, uint32_t slot, uint16_t vdc, const Record& record, bool in_place = false);

// Removes the record of the tree; 0 also when there was none.
uint32_t remove_record(const char* op, uint32_t slot, uint16_t vdc);

// The record's path, in a buffer of the caller's.
void record_path(char (&buf)[kPathSize], uint32_t slot, uint16_t vdc);

// ---- The trees ------------------------------------------------------------

// Adds every entry under the category directory of the tree (slot, vdc) to
// `record` (unsorted): links with their digests, files pending
// (hash_trees takes theirs).  0; STARTCFG_ERR_NOMEM; or the status of an
// entry that could not be read (logged for `op`).  A missing directory
// adds nothing.
uint32_t scan_category(const char* op, uint32_t slot, uint16_t vdc, unsigned category, Record& record);

// scan_category for every category of the tree, then sorted.
uint32_t scan_tree(const char* op, uint32_t slot, uint16_t vdc, Record& record);

// The trees whose pending files hash_trees hashes.
struct HashTree {
  uint32_t slot;
  uint16_t vdc;
  Record* record;
};

// Takes the digest and size of every pending file of the trees, on up to
// the configured jobs' threads.  0, STARTCFG_ERR_NOMEM, or the status of
// the first file (in tree and record order) that could not be read,
// logged for `op`.
uint32_t hash_trees(const char* op, HashTree* trees, std::size_t count);

// How one file of a tree compares with its record.
enum class FileState : uint8_t { Matches, Changed, Missing, Added, Ignored };

struct FileReport {
  uint16_t vdc;
  unsigned category;
  const char* name;
  FileState state;
};

// Called for each file of a compared tree, in record order.
using FileVisitor = void (*)(const FileReport&, void* context);

// Compares `found` (the tree (slot, vdc) as scan_tree and hash_trees saw
// it) with its `record`, file by file.  Answers 0 when every recorded file
// is present with its size and digest and nothing a load would read was
// added; otherwise STARTCFG_ERR_DAMAGED with `first` the first mismatch
// ("<path>: <what>").  Every file is visited when `visit` is given;
// otherwise the comparison ends at the first mismatch.
uint32_t compare_tree(uint32_t slot, uint16_t vdc, const Record& record, const Record& found, char (&first)[kPathSize],
                      FileVisitor visit = nullptr, void* context = nullptr);

// ---- What the operations leave ------------------------------------------

// Before a save of the range `vdc` (0: every VDC) into `slot` changes
// anything: VDC 1's record (for a save of one other VDC, that VDC's) says
// that a save is writing the slot, flushed, so that whatever a failure or
// a cut leaves there is never taken for a configuration, on a slot that
// held one or on one that held none.  0, or the status of what failed.
uint32_t open_saved_trees(const char* op, uint32_t slot, uint16_t vdc);

// After a save of the range `vdc` (0: every VDC) into `slot` completed:
// each tree's record lists what it now holds under one new save identity,
// the trees other than VDC 1's first, VDC 1's last, with the trees of the
// configuration.  A save of one VDC into a slot whose VDC 1 has no record
// leaves no record (the slot is judged as before records).  0, or the
// status of what failed.
uint32_t seal_saved_trees(const char* op, uint32_t slot, uint16_t vdc);

// After an operation changed categories of a slot in place (a destroy, a
// write erase, a checksum, added Linux files, an unpack): the record of
// each tree of the range that has one is brought up to date for the
// categories of `categories` (bit 1 << category); the save identities
// stay.  0, or the status of what failed.
inline constexpr uint32_t kEveryCategory = (1u << kCategoryCount) - 1;
inline constexpr uint32_t category_bit(unsigned category) { return 1u << category; }
uint32_t reseal_trees(const char* op, uint32_t slot, uint16_t vdc, uint32_t categories = kEveryCategory);

}  // namespace startcfg
