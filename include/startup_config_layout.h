/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * libstartup-config: the rules of the storage layout that the library
 * follows and that a program reading the slots or staging needs too: file
 * names, the category table with the form a save stores each category in,
 * the CMOS boot parameters in snapshot order with the values an erase
 * leaves them, and the CMOS partition byte.
 *
 * Everything here is a macro, an enumeration or a static inline function:
 * the header adds no symbol to a program, and a plain C program can
 * include it.  startup_config.h includes it.
 */
#ifndef STARTUP_CONFIG_LAYOUT_H
#define STARTUP_CONFIG_LAYOUT_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#define STARTCFG_LAYOUT_U8(x) static_cast<uint8_t>(x)
#define STARTCFG_LAYOUT_NULL nullptr
#else
#define STARTCFG_LAYOUT_U8(x) ((uint8_t)(x))
#define STARTCFG_LAYOUT_NULL NULL
#endif

/* ---- File names -------------------------------------------------------- */

/* The label of a slot tree or a staging tree, in its root: a slot's VDC-1
 * label time says which slot is current, a staging label that the staging
 * area of the VDC is valid. */
#define STARTCFG_LABEL_FILE "cfglabel.sysmgr"
/* The record of a save, in the root of each slot tree beside its label:
 * what the save stored in that tree, which the library checks a slot
 * against.  Text, one line each:
 *   "startcfg-record 1"             the format and its version
 *   "save <id>"                     the save that wrote the tree
 *   "open"                          only in the record a save writes before
 *                                   it changes the tree: the save has not
 *                                   completed, and the tree (for VDC 1's
 *                                   record, the slot) holds no configuration
 *   "vdc <n> <id>"                  VDC 1's record only: a VDC tree of the
 *                                   slot's configuration and the save that
 *                                   wrote it, one line per VDC, ascending
 *   "<kind> <category> <size> <sha256> <name>"
 *                                   an entry of a category directory: kind
 *                                   f (file), l (symbolic link: size and
 *                                   digest of its target) or d (directory:
 *                                   size 0, digest "-"); the name relative
 *                                   to the category directory, every byte
 *                                   outside '!'..'~' and '\\' written as
 *                                   \xHH; by category in table order, then
 *                                   by name
 *   "end <sha256>"                  the digest of every byte before it
 * A record with no entries is an empty configuration (a write erase). */
#define STARTCFG_RECORD_FILE "cfgrecord.sysmgr"
#define STARTCFG_RECORD_FORMAT "startcfg-record 1"
/* The trial of a save (startcfg_guarded_save with STARTCFG_TRIAL), in the
 * VDC-1 root of the slot on trial beside its label.  It counts only while
 * that slot is current; every other write that makes a slot current
 * removes the slot's.  Text, two lines:
 *   "startcfg-trial 1"              the format and its version
 *   "saved"                         the next start is the trial boot
 *   "boot begun"                    the trial boot has begun: the next
 *                                   start goes back to the other slot
 * A second line that is neither counts as "boot begun". */
#define STARTCFG_TRIAL_FILE "cfgtrial.sysmgr"
#define STARTCFG_TRIAL_FORMAT "startcfg-trial 1"
/* The SRG file, whose first line is the software version: in an ascii
 * category directory, and /velt/etc/srg.sro for the running software. */
#define STARTCFG_SRG_FILE "srg.sro"
/* A category's archive in a slot is "<category><suffix>" in the category's
 * directory: "<slot root>/bin/bin_cfg.tar.gz". */
#define STARTCFG_ARCHIVE_SUFFIX "_cfg.tar.gz"
/* The CMOS snapshot, in a bin category directory. */
#define STARTCFG_CMOS_SNAPSHOT_FILE "cmos-snapshot"
/* The Linux files archive, in a linux category directory. */
#define STARTCFG_LINUX_FILES_ARCHIVE "linux_files.tar"
/* The saved boot variables are the files of a slot's bin directory whose
 * names begin with this; a boot write erase removes them. */
#define STARTCFG_BOOT_VARIABLES_PREFIX "bootvar_cfg_sav."
/* The management configuration a boot write erase removes. */
#define STARTCFG_MGMT_CONFIG_DIR "/mnt/pss/mgmt_config"

/* ---- Categories -------------------------------------------------------- */

/* How a save (startcfg_cp_compressed_cfg_to_flash) stores a category of
 * staging in a slot. */
enum startcfg_save_form {
  /* The whole staging directory archived as "." into the category's
   * archive. */
  STARTCFG_SAVE_ARCHIVE = 0,
  /* No archive: the slot's directory is emptied, the staging directory's
   * entries (dot files too) are copied into it, then made not writable for
   * group and others (chmod -R go-w). */
  STARTCFG_SAVE_COPY = 1,
  /* The archive names the staging entries one by one, leaving out special
   * files and every name that begins with the SRG file's name
   * (startcfg_save_leaves_out); the SRG file itself is copied beside the
   * archive under umask 022, and a load brings it back from there. */
  STARTCFG_SAVE_ENTRIES = 2
};

/* The categories of a slot or staging tree, in the order every walk over
 * them follows: X(ID, directory name, save form, emptied by a full write
 * erase).  A full write erase (startcfg_write_erase,
 * startcfg_ramfs_write_erase, startcfg_nonboot_destroy) empties every
 * category but boot, licenses and no-erase. */
#define STARTCFG_CATEGORY_TABLE(X)                  \
  X(LOG, "log", STARTCFG_SAVE_ARCHIVE, 1)           \
  X(BIN, "bin", STARTCFG_SAVE_ARCHIVE, 1)           \
  X(LINUX, "linux", STARTCFG_SAVE_ARCHIVE, 1)       \
  X(BOOT, "boot", STARTCFG_SAVE_COPY, 0)            \
  X(ASCII, "ascii", STARTCFG_SAVE_ENTRIES, 1)       \
  X(DEBUG, "debug", STARTCFG_SAVE_ARCHIVE, 1)       \
  X(LICENSES, "licenses", STARTCFG_SAVE_ARCHIVE, 0) \
  X(NO_ERASE, "no-erase", STARTCFG_SAVE_ARCHIVE, 0) \
  X(DME, "dme", STARTCFG_SAVE_ARCHIVE, 1)

#define STARTCFG_CATEGORY_ENUM_(id, name, form, erased) STARTCFG_CATEGORY_##id,
/* STARTCFG_CATEGORY_LOG (0) ... STARTCFG_CATEGORY_DME, in walk order. */
enum startcfg_category { STARTCFG_CATEGORY_TABLE(STARTCFG_CATEGORY_ENUM_) STARTCFG_CATEGORY_COUNT };
#undef STARTCFG_CATEGORY_ENUM_

/* The directory name of a category; NULL past the last. */
static inline const char *startcfg_category_name(unsigned category) {
  switch (category) {
#define STARTCFG_CATEGORY_CASE_(id, name, form, erased) \
  case STARTCFG_CATEGORY_##id:                          \
    return name;
    STARTCFG_CATEGORY_TABLE(STARTCFG_CATEGORY_CASE_)
#undef STARTCFG_CATEGORY_CASE_
    default:
      return STARTCFG_LAYOUT_NULL;
  }
}

/* How a save stores a category; STARTCFG_SAVE_ARCHIVE past the last. */
static inline enum startcfg_save_form startcfg_category_save_form(unsigned category) {
  switch (category) {
#define STARTCFG_CATEGORY_CASE_(id, name, form, erased) \
  case STARTCFG_CATEGORY_##id:                          \
    return form;
    STARTCFG_CATEGORY_TABLE(STARTCFG_CATEGORY_CASE_)
#undef STARTCFG_CATEGORY_CASE_
    default:
      return STARTCFG_SAVE_ARCHIVE;
  }
}

/* 1 when a full write erase empties the category, 0 otherwise. */
static inline int startcfg_category_write_erased(unsigned category) {
  switch (category) {
#define STARTCFG_CATEGORY_CASE_(id, name, form, erased) \
  case STARTCFG_CATEGORY_##id:                          \
    return erased;
    STARTCFG_CATEGORY_TABLE(STARTCFG_CATEGORY_CASE_)
#undef STARTCFG_CATEGORY_CASE_
    default:
      return 0;
  }
}

/* 1 when a save of a STARTCFG_SAVE_ENTRIES category leaves the staging
 * entry `name` out of the archive by its name: the SRG file and every name
 * that begins with it (its backups). */
static inline int startcfg_save_leaves_out(const char *name) {
  return strncmp(name, STARTCFG_SRG_FILE, sizeof STARTCFG_SRG_FILE - 1) == 0;
}

/* ---- CMOS boot parameters ---------------------------------------------- */

/* The boot parameters, each by its tag, in the order of the CMOS snapshot:
 * X(ID, tag). */
#define STARTCFG_CMOS_TAG_TABLE(X) \
  X(CONSOLE, "CONSOLE_TAG")        \
  X(MGMT_IP, "MGMT_IP_TAG")        \
  X(MGMT_MASK, "MGMT_MASK_TAG")    \
  X(MGMT_GW, "MGMT_GW_TAG")        \
  X(MODEM, "MODEM_TAG")            \
  X(BOOTMODE, "BOOTMODE_TAG")

#define STARTCFG_CMOS_TAG_ENUM_(id, tag) STARTCFG_CMOS_TAG_##id,
/* STARTCFG_CMOS_TAG_CONSOLE (0) ... STARTCFG_CMOS_TAG_BOOTMODE. */
enum startcfg_cmos_tag_index { STARTCFG_CMOS_TAG_TABLE(STARTCFG_CMOS_TAG_ENUM_) STARTCFG_CMOS_TAG_COUNT };
#undef STARTCFG_CMOS_TAG_ENUM_

/* The tag of a boot parameter; NULL past the last. */
static inline const char *startcfg_cmos_tag_name(unsigned index) {
  switch (index) {
#define STARTCFG_CMOS_TAG_CASE_(id, tag) \
  case STARTCFG_CMOS_TAG_##id:           \
    return tag;
    STARTCFG_CMOS_TAG_TABLE(STARTCFG_CMOS_TAG_CASE_)
#undef STARTCFG_CMOS_TAG_CASE_
    default:
      return STARTCFG_LAYOUT_NULL;
  }
}

/* The index of a tag (exact match), or STARTCFG_CMOS_TAG_COUNT for a tag
 * that is not a boot parameter or NULL. */
static inline unsigned startcfg_cmos_tag_index(const char *tag) {
  unsigned i = 0;
  for (; tag != STARTCFG_LAYOUT_NULL && i < STARTCFG_CMOS_TAG_COUNT; ++i)
    if (strcmp(startcfg_cmos_tag_name(i), tag) == 0) return i;
  return STARTCFG_CMOS_TAG_COUNT;
}

/* The boot parameters that an erase of the CMOS management address and boot
 * mode (startcfg_erase_cmos_ip_addr, startcfg_erase_cmos_bootmode; a boot
 * write erase of VDC 1 runs both) resets, each with the value its tag reads
 * as afterwards: X(ID, value). */
#define STARTCFG_CMOS_ERASED_TABLE(X) \
  X(MGMT_IP, "0.0.0.0")               \
  X(MGMT_MASK, "255.255.255.0")       \
  X(MGMT_GW, "0.0.0.0")               \
  X(BOOTMODE, "0")

/* ---- CMOS partition byte ----------------------------------------------- */

/* The byte a VDC-1 stamp writes for the slot partition whose device number
 * is `dev`, over the byte `old` it replaces: the low byte of the device
 * number, with bits 6 and 7 of the old byte carried over. */
static inline uint8_t startcfg_partition_byte_encode(uint64_t dev, uint8_t old) {
  return STARTCFG_LAYOUT_U8((dev & 0xFFu) | (old & 0xC0u));
}

/* 1 when `byte` names the partition whose device number is `dev`, as a
 * stamp of it leaves the byte: its low six bits are the device number's,
 * and the device number's bits 6 and 7 are set in it. */
static inline int startcfg_partition_byte_names(uint8_t byte, uint64_t dev) {
  const uint8_t low = STARTCFG_LAYOUT_U8(dev & 0xFFu);
  return (byte & 0x3Fu) == (low & 0x3Fu) && (byte & low & 0xC0u) == (low & 0xC0u);
}

#undef STARTCFG_LAYOUT_U8
#undef STARTCFG_LAYOUT_NULL

#ifdef __cplusplus
}
#endif

#endif /* STARTUP_CONFIG_LAYOUT_H */
