// SPDX-License-Identifier: LGPL-2.1-or-later
// What the operations that write a slot leave in it: a record of each tree
// they wrote, or the records of the trees they changed in place brought up
// to date.
#include <cstring>
#include <new>

#include "foundation/log.h"
#include "foundation/status.h"
#include "foundation/sync.h"
#include "foundation/vdc_range.h"
#include "record.h"
#include "startup_config.h"

namespace startcfg {
namespace {

// The records a save writes replace the old ones in place: while the save
// runs, the open record (open_saved_trees) makes the slot no configuration,
// so a record cut half-way loses nothing, and a full slot needs no room
// beside the old one.  Each tree is walked, then all are hashed at once.
struct SealedTree {
  uint16_t vdc = 0;
  Record record;
};

// The records of `trees[0..count)` (VDC 1's, if among them, last), each
// under `id`, written once all are hashed.
uint32_t seal(const char* op, uint32_t slot, SealedTree* trees, std::size_t count, const SaveId& id) {
  Grow<HashTree> hash;
  for (std::size_t i = 0; i < count; ++i) {
    trees[i].record.save = id;
    if (uint32_t st = scan_tree(op, slot, trees[i].vdc, trees[i].record); st != kOk) return st;
    hash.push(HashTree{slot, trees[i].vdc, &trees[i].record});
  }
  if (hash.failed()) return STARTCFG_ERR_NOMEM;
  if (uint32_t st = hash_trees(op, hash.data(), hash.size()); st != kOk) return st;
  for (std::size_t i = 0; i < count; ++i)
    if (uint32_t st = write_record(op, slot, trees[i].vdc, trees[i].record, true); st != kOk) return st;
  return kOk;
}

// `list` with the entry of `vdc` set to `id`, kept ascending.
bool set_vdc(Grow<RecordedVdc>& list, uint16_t vdc, const SaveId& id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].vdc == vdc) {
      list[i].save = id;
      return true;
    }
  }
  if (!list.push(RecordedVdc{vdc, id})) return false;
  for (std::size_t i = list.size() - 1; i > 0 && list[i - 1].vdc > list[i].vdc; --i) {
    const RecordedVdc t = list[i];
    list[i] = list[i - 1];
    list[i - 1] = t;
  }
  return true;
}

// A save of one VDC: its tree under a new identity, and VDC 1's list of
// trees naming it, when VDC 1's tree is recorded.
uint32_t seal_one(const char* op, uint32_t slot, uint16_t n, const SaveId& id) {
  Record first;
  char why[128];
  const RecordRead got = read_record(slot, 1, first, why);
  if (got != RecordRead::Ok && (got != RecordRead::Open || n != 1)) {
    log("%s: slot %d vdc 1 holds no readable record: no record written for vdc %d\n", op, slot, n);
    return kOk;
  }
  if (!set_vdc(first.vdcs, n, id)) return STARTCFG_ERR_NOMEM;
  SealedTree tree;
  tree.vdc = n;
  if (n == 1 && !tree.record.vdcs.append(first.vdcs.data(), first.vdcs.size())) return STARTCFG_ERR_NOMEM;
  if (uint32_t st = seal(op, slot, &tree, 1, id); st != kOk || n == 1) return st;
  // VDC 1's record is whole and holds the other trees: replaced whole.
  return write_record(op, slot, 1, first);
}

}  // namespace

uint32_t open_saved_trees(const char* op, uint32_t slot, uint16_t vdc) {
  Record r;
  char why[128];
  if (vdc != 0) {
    // A save of one VDC into a slot judged without records stays so (as
    // seal_saved_trees leaves it); VDC 1's list of trees is kept for it.
    Record first;
    const RecordRead got = read_record(slot, 1, first, why);
    if (got != RecordRead::Ok && got != RecordRead::Open) return kOk;
    if (vdc == 1 && !r.vdcs.append(first.vdcs.data(), first.vdcs.size())) return STARTCFG_ERR_NOMEM;
  }
  r.save = new_save_id();
  r.open = true;
  const uint16_t tree = vdc == 0 ? 1 : vdc;
  if (uint32_t st = write_record(op, slot, tree, r, true); st != kOk) return st;
  startcfg_sync_fs(get_cfg_path(slot, 1));
  return kOk;
}

uint32_t seal_saved_trees(const char* op, uint32_t slot, uint16_t vdc) {
  const SaveId id = new_save_id();
  if (vdc != 0) return seal_one(op, slot, vdc, id);
  const VdcRange range(0);
  const std::size_t count = range.last() >= range.first() ? range.last() - range.first() + 1u : 0u;
  if (count == 0) return kOk;
  SealedTree* trees = new (std::nothrow) SealedTree[count];
  if (trees == nullptr) return STARTCFG_ERR_NOMEM;
  // VDC 1's record lists the trees and goes last.
  std::size_t i = 0;
  for (uint16_t n : range) {
    if (n != 1) trees[i++].vdc = n;
    trees[count - 1].record.vdcs.push(RecordedVdc{n, id});
  }
  trees[count - 1].vdc = 1;
  const uint32_t st = trees[count - 1].record.failed() ? STARTCFG_ERR_NOMEM : seal(op, slot, trees, count, id);
  delete[] trees;
  return st;
}

uint32_t reseal_trees(const char* op, uint32_t slot, uint16_t vdc, uint32_t categories) {
  bool wrote = false;
  for (uint16_t n : VdcRange(vdc)) {
    Record r;
    char why[128];
    // A tree without a record stays one; a garbled record stays garbled,
    // so that a change in place never makes a damaged tree pass.
    if (read_record(slot, n, r, why) != RecordRead::Ok) continue;
    for (unsigned c = 0; c < kCategoryCount; ++c) {
      if ((categories & category_bit(c)) == 0) continue;
      r.drop_category(c);
      if (uint32_t st = scan_category(op, slot, n, c, r); st != kOk) return st;
    }
    HashTree tree{slot, n, &r};
    if (uint32_t st = hash_trees(op, &tree, 1); st != kOk) return st;
    r.sort();
    if (uint32_t st = write_record(op, slot, n, r); st != kOk) return st;
    wrote = true;
  }
  if (wrote) startcfg_sync_fs(get_cfg_path(slot, 1));
  return kOk;
}

}  // namespace startcfg
