/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * libstartup-config: the persistent startup configuration of the switch.
 *
 * Conventions of this interface:
 *
 *  1. Status codes.  Operations that return a status return 0 for success
 *     or one of the STARTCFG_ERR_* codes below.  STARTCFG_ERR_SYS is a
 *     family: the low 12 bits carry the error number of the system call
 *     that failed (STARTCFG_ERR_SYS_FROM_ERRNO, STARTCFG_ERR_SYS_ERRNO).
 *     The values are fixed and never renumbered.
 *
 *  2. Path results.  Every path getter writes into a static 512-byte buffer
 *     of its own and returns a pointer to it; the text stays valid until the
 *     same getter runs again.  A category getter also rewrites the buffer of
 *     the root getter it is built on (a flash getter rewrites
 *     startcfg_path_buffer and the buffer of get_cfg_path, a staging getter
 *     rewrites ramfs_path_buffer): copy a root path before the next call if
 *     you need to keep it.  Getters that take a slot return NULL for a slot
 *     that is not 0 or 1.
 *
 *  3. VDC numbers.  VDC 1 is the default VDC.  Where an operation walks a
 *     range, VDC 0 means every VDC from 1 to the highest VDC number of the
 *     system, in ascending order.
 *
 *  4. Streams.  The log stream set by startcfg_logfile_set belongs to the
 *     caller; the library writes to it but never opens, flushes or closes
 *     it.  Where a stream argument may be NULL, the contract says so.
 *
 *  5. Bad input.  A NULL archive path, path list or command answers
 *     STARTCFG_ERR_SYS for EINVAL.  An operation whose callers must name a
 *     VDC of the system (a range walk, a destroy, a commit, a restore, an
 *     erase) answers STARTCFG_ERR_SYS for EINVAL for a VDC above the highest
 *     and builds nothing for it; operations that take the VDC "as given"
 *     (the CMOS snapshots and restore, the checksums, the path getters)
 *     say so.  Commands run as argument vectors, with no length limit; a
 *     line that needs the shell and would not fit its 1024-byte buffer is
 *     never run (STARTCFG_ERR_CMD).
 *
 *  6. Threads.  Because of the static buffers, calls into the library are
 *     not thread-safe: callers serialize them.  Between processes, the
 *     advisory locks keep cooperating callers apart.
 */
#ifndef STARTUP_CONFIG_H
#define STARTUP_CONFIG_H

#include <stdint.h>
#include <stdio.h>

#include "startup_config_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(STARTCFG_BUILDING_LIBRARY)
#define STARTCFG_EXPORT __attribute__((visibility("default")))
#else
#define STARTCFG_EXPORT
#endif

/* ---- Status codes ------------------------------------------------------ */

/* A system call failed (low 12 bits: its errno), or a command could not be
 * run or ended abnormally where the operation judges by the error number. */
#define STARTCFG_ERR_SYS 0x801E0000u
/* A shell command failed, or a command line did not fit its buffer. */
#define STARTCFG_ERR_CMD 0x401E0004u
/* The slot index is not 0 or 1. */
#define STARTCFG_ERR_SLOT 0x401E000Cu
/* A CMOS write failed; also a bad slot for the CMOS snapshot and restore. */
#define STARTCFG_ERR_CMOS 0x401E000Fu
/* The heap refused a command buffer. */
#define STARTCFG_ERR_NOMEM 0x401E0022u
/* The tar exclude file could not be created. */
#define STARTCFG_ERR_OPEN 0x401E004Fu
/* A guard refused (startcfg_boot_load, startcfg_guarded_save); nothing was
 * changed. */
#define STARTCFG_ERR_REFUSED 0x401E0050u
/* A slot fails verification (startcfg_slot_verify). */
#define STARTCFG_ERR_DAMAGED 0x401E0051u

/* The same conversions in C++ as named casts, so that the macros stay quiet
 * in a program built with -Wold-style-cast. */
#ifdef __cplusplus
#define STARTCFG_ERR_SYS_FROM_ERRNO(e) (STARTCFG_ERR_SYS | (static_cast<uint32_t>(e) & 0xFFFu))
#define STARTCFG_IS_ERR_SYS(s) ((static_cast<uint32_t>(s) & 0xFFFFF000u) == STARTCFG_ERR_SYS)
#define STARTCFG_ERR_SYS_ERRNO(s) (static_cast<int>(static_cast<uint32_t>(s) & 0xFFFu))
#else
#define STARTCFG_ERR_SYS_FROM_ERRNO(e) (STARTCFG_ERR_SYS | ((uint32_t)(e)&0xFFFu))
#define STARTCFG_IS_ERR_SYS(s) (((uint32_t)(s)&0xFFFFF000u) == STARTCFG_ERR_SYS)
#define STARTCFG_ERR_SYS_ERRNO(s) ((int)((uint32_t)(s)&0xFFFu))
#endif

/* The name and meaning of a status code, one line for a message:
 *   "success: no error" for 0,
 *   "STARTCFG_ERR_SLOT: the slot index is not 0 or 1",
 *   "STARTCFG_ERR_SYS: a system call failed: ENOENT (No such file or
 *   directory)" for STARTCFG_ERR_SYS with an error number POSIX names
 *   (with none: "STARTCFG_ERR_SYS: a system call failed"; with a number it
 *   does not name: "...: an error number this library does not name"),
 *   "unknown status: not a status code of libstartup-config" for anything
 *   else.
 * Never NULL.  The text is a constant of the library: never freed, never
 * overwritten by a later call, the same in every locale; the call allocates
 * nothing and, unlike the rest of the library, may be made from any
 * thread. */
STARTCFG_EXPORT const char *startcfg_status_text(uint32_t status);

/* ---- Storage layout and path getters ----------------------------------- */

/* The file names, the category table (walk order and how a save stores each
 * category), the boot parameters' tags and the partition byte's rule are in
 * startup_config_layout.h, included above. */

/* Slot roots: /mnt/cfg/<slot> for VDC 1, /mnt/cfg/<slot>/vdc_<n> otherwise. */
STARTCFG_EXPORT extern char startcfg_path_buffer[512];
/* Staging roots: /var/sysmgr/startup-cfg for VDC 1, .../vdc_<n> otherwise. */
STARTCFG_EXPORT extern char ramfs_path_buffer[512];
/* Lock file of a VDC, filled by STARTCFG_LCK_PATH_VDC. */
STARTCFG_EXPORT extern char lnx_lock_path_buffer[512];
/* Root of a VDC's own system files, filled by system_files_root_dir. */
STARTCFG_EXPORT extern char system_files_root_dir_path_buffer[512];

/* The slot root of (slot, vdc); NULL for a slot not below 2. */
STARTCFG_EXPORT char *get_cfg_path(uint32_t slot, uint16_t vdc);

/* Flash category directories: "<slot root>/<category>"; NULL for a bad slot. */
STARTCFG_EXPORT char *startcfg_logdir_get(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT char *startcfg_bindir_get(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT char *startcfg_lnxdir_get(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT char *startcfg_bootdir_get(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT char *startcfg_asciidir_get(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT char *startcfg_debugdir_get(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT char *startcfg_licensedir_get(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT char *startcfg_noerasedir_get(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT char *startcfg_dme_get(uint32_t slot, uint16_t vdc);

/* The staging root of a VDC, into ramfs_path_buffer.  VDC 0 names vdc_0. */
STARTCFG_EXPORT char *startcfg_get_ramfs_path(uint16_t vdc);

/* Staging category directories: "<staging root>/<category>" (no dme getter). */
STARTCFG_EXPORT char *startcfg_ramfs_logdir_get(uint16_t vdc);
STARTCFG_EXPORT char *startcfg_ramfs_bindir_get(uint16_t vdc);
STARTCFG_EXPORT char *startcfg_ramfs_lnxdir_get(uint16_t vdc);
STARTCFG_EXPORT char *startcfg_ramfs_bootdir_get(uint16_t vdc);
STARTCFG_EXPORT char *startcfg_ramfs_asciidir_get(uint16_t vdc);
STARTCFG_EXPORT char *startcfg_ramfs_debugdir_get(uint16_t vdc);
STARTCFG_EXPORT char *startcfg_ramfs_licensedir_get(uint16_t vdc);
STARTCFG_EXPORT char *startcfg_ramfs_noerasedir_get(uint16_t vdc);

/* Lock file of a VDC: /velt/etc/sysmgr.lock, /vdc_<n>/velt/etc/sysmgr.lock. */
STARTCFG_EXPORT char *STARTCFG_LCK_PATH_VDC(uint16_t vdc);
/* Root of a VDC's system files: "/" for VDC 1, "/vdc_<n>/" otherwise. */
STARTCFG_EXPORT char *system_files_root_dir(uint16_t vdc);

/* ---- Library state ----------------------------------------------------- */

/* Sets the stream every later message goes to; NULL silences the library. */
STARTCFG_EXPORT void startcfg_logfile_set(FILE *stream);
/* Sets how many archive steps a save (startcfg_cp_compressed_cfg_to_flash),
 * a load (startcfg_restore_cfg_to_ramfs) or a slot check
 * (startcfg_slot_verify) runs at once: 1 runs them one after the other;
 * more than 8 counts as 8; 0 restores the default, the CPUs the process may
 * run on (its sched_getaffinity mask, and where its cgroup v2 cpu.max sets
 * a quota, that quota in CPUs rounded up, whichever is fewer), at least 1
 * and at most 8, counted at each call.  The steps are child processes
 * started and waited for on the caller's thread, at nice 10 (or the
 * caller's own nice value when that is higher), so that the switch's other
 * processes keep precedence; the larger staging trees (a load and a check:
 * the larger archives) start first, and the caller does the in-place
 * copies, and a load's flushes, while they run: one sync() covers every
 * extraction that ended before it, and each VDC is flushed before it is
 * labelled and the load before it returns.  The log, the archives, the
 * status and the slot made current are those of a run one after the
 * other.  When a step fails, no step after it starts, the ones running are
 * waited for, and the first failing step in that order gives the status;
 * no child of the library is left when a call returns.  The same number
 * bounds the threads on which a save or a slot check takes the SHA-256 of
 * every file of the slot's record (the caller's thread one of them; all
 * joined before the call returns). */
STARTCFG_EXPORT void startcfg_jobs_set(uint32_t n);
/* Marks a VDC suspended (non-zero) or not (0).  The restore and the staging
 * clear leave a suspended VDC's staging tree alone.  A VDC above the highest
 * number is ignored. */
STARTCFG_EXPORT void startup_config_set_suspended_vdc(uint16_t vdc, uint8_t suspended);

/* ---- Locks between cooperating processes ----------------------------- */

/* Per-VDC locks guard a VDC's Linux system files: lockf locks on its lock
 * file (STARTCFG_LCK_PATH_VDC), taken for one VDC or (VDC 0) every VDC in
 * ascending order.  A failed call holds nothing of its range.  A VDC above
 * the highest number fails with STARTCFG_ERR_SYS for EINVAL.  Lock files are
 * created write-only with mode 0222 less the umask.  Descriptors are
 * close-on-exec.  Of the library's own operations only the safe calls
 * (startcfg_boot_load, startcfg_guarded_save) take a lock, the flash lock.
 * A lock file is opened without following a symbolic link and without
 * waiting, and used only when it is a regular file with one link: otherwise
 * the lock fails at once with STARTCFG_ERR_SYS for ELOOP (a link), ENXIO (a
 * FIFO nobody reads), EINVAL (another kind of file) or EMLINK (a hard
 * link).  Without a descriptor table (the heap refused it at load) a lock call fails with
 * STARTCFG_ERR_NOMEM and an unlock does nothing. */

/* Waits for each lock of the range. */
STARTCFG_EXPORT uint32_t startcfg_linux_files_lock_blocking(uint16_t vdc);
/* Fails at once (STARTCFG_ERR_SYS for EAGAIN or EACCES) on a lock another
 * process holds. */
STARTCFG_EXPORT uint32_t startcfg_linux_files_lock(uint16_t vdc);
/* block 1 waits; any other value does not. */
STARTCFG_EXPORT uint32_t startcfg_linux_files_lock_common(uint16_t vdc, int32_t block);
/* Releases and closes the range's locks this process holds; always 0. */
STARTCFG_EXPORT uint32_t startcfg_linux_files_unlock(uint16_t vdc);

/* The flash lock (/tmp/sysmgr_startcfg_flash.lock), waiting; held at most
 * once per process (a second call returns 0 at once, one unlock releases).
 * What is at the path is checked as for the per-VDC lock files. */
STARTCFG_EXPORT uint32_t startcfg_flash_files_lock(void);
/* Releases the flash lock if this process holds it; always 0. */
STARTCFG_EXPORT uint32_t startcfg_flash_files_unlock(void);

/* ---- Command runner ---------------------------------------------------- */

/* Runs `command` through /bin/sh in a child process and waits for it.
 * in/out/err: the child's standard streams; NULL gives /dev/null.  When
 * `out` is given, "Executing \"<command>\".\n" is written to it and flushed
 * first.  Returns the shell's exit status 0..255, or -1 when the command
 * could not be started, exited with 127, or did not end normally (a shell
 * ended by a signal is reported on `err` when given). */
STARTCFG_EXPORT int32_t sysmgr_system_cmd(const char *command, FILE *in, FILE *out, FILE *err);

/* ---- CMOS boot parameters ---------------------------------------------- */

/* The CMOS snapshot is the text file "cmos-snapshot" in a bin category
 * directory: one "TAG:value" line per boot parameter, in the order
 * CONSOLE_TAG, MGMT_IP_TAG, MGMT_MASK_TAG, MGMT_GW_TAG, MODEM_TAG,
 * BOOTMODE_TAG.  The VDC is used as given (0 names vdc_0); the bin
 * directory must exist.  The new file is written beside the old one (a
 * hidden ".cmos-snapshot.<pid>.<n>"), flushed and renamed over it, so the
 * snapshot is replaced whole or not at all.  A CMOS read that fails answers
 * STARTCFG_ERR_SYS for its error (0x801E0002 no device, 0x801E0005 a failed
 * transfer), one that delivers fewer bytes than the value has
 * STARTCFG_ERR_CMOS; a file that cannot be created, written, flushed or
 * renamed STARTCFG_ERR_SYS for the error.  On every failure the earlier
 * file is left as it was and the new one removed. */

/* Snapshot into the slot's bin directory; STARTCFG_ERR_CMOS for a bad slot. */
STARTCFG_EXPORT uint32_t startcfg_cmos_snapshot(uint32_t slot, uint16_t vdc);
/* Snapshot into the staging bin directory of the VDC. */
STARTCFG_EXPORT uint32_t startcfg_ramfs_cmos_snapshot(uint16_t vdc);
/* Writes the staging snapshot of the VDC back into CMOS, line by line (the
 * later of two lines for one tag decides; unknown tags are logged and
 * skipped).  The slot is only range-checked (STARTCFG_ERR_CMOS).  A line
 * whose CMOS write fails is logged and the rest are still written; the
 * restore then answers STARTCFG_ERR_CMOS. */
STARTCFG_EXPORT uint32_t startcfg_cmos_restore(uint32_t slot, uint16_t vdc);

/* The current CMOS value of a snapshot tag as its snapshot text (in a
 * buffer shared by every call), or NULL for an unknown tag or NULL.  A
 * value that cannot be read shows as zero. */
STARTCFG_EXPORT const char *startcfg_cmos_tag_value_get(const char *tag);
/* The current CMOS value of a snapshot tag as its snapshot text, copied
 * into `text` of `size` bytes (16 hold any value; the buffer of
 * startcfg_cmos_tag_value_get is rewritten).  0; STARTCFG_ERR_SYS for
 * EINVAL for an unknown or NULL tag, a NULL `text` or a buffer too small
 * for the text and its NUL; STARTCFG_ERR_SYS for the failed read's error
 * (0x801E0002 no device, 0x801E0005 a failed transfer); STARTCFG_ERR_CMOS
 * when the read delivered fewer bytes than the value has.  `text` is set
 * only on 0. */
STARTCFG_EXPORT uint32_t startcfg_cmos_tag_read(const char *tag, char *text, uint32_t size);
/* Writes one boot parameter, given exactly in the form its snapshot text
 * takes: a dotted quad of four decimal octets 0-255 without leading zeros
 * for MGMT_IP_TAG and MGMT_GW_TAG, and for MGMT_MASK_TAG one whose ones are
 * contiguous from the top (255.255.255.0); "N M", two decimal numbers
 * -128..127 with one blank between them, for CONSOLE_TAG; one decimal
 * number -128..127 for MODEM_TAG and 0..255 for BOOTMODE_TAG (no sign
 * other than a leading minus, no leading zeros, nothing around them).
 * STARTCFG_ERR_SYS for EINVAL for an unknown or NULL tag, a NULL text or a
 * text of any other form, with nothing written; STARTCFG_ERR_CMOS when the
 * CMOS write failed.  Where writes reach no device (/vmachine), 0 and
 * nothing changes: callers that must know read the value back. */
STARTCFG_EXPORT uint32_t startcfg_cmos_tag_write(const char *tag, const char *text);
/* Whether startcfg_cmos_tag_write would accept `text` for `tag`: 0 when it
 * would go on to write it, otherwise the status it answers, STARTCFG_ERR_SYS
 * for EINVAL (an unknown or NULL tag, a NULL text, a text of any other
 * form).  Reads and writes no CMOS, needs no device, logs nothing; the
 * call allocates nothing and, like startcfg_status_text, may be made from
 * any thread. */
STARTCFG_EXPORT uint32_t startcfg_cmos_tag_check(const char *tag, const char *text);
/* The CMOS partition byte, written by every VDC-1 stamp: the low byte of
 * the current slot partition's device number, bits 6 and 7 kept from
 * before.  0, or STARTCFG_ERR_SYS for the error (no device, failed read),
 * or STARTCFG_ERR_CMOS when the read delivered no byte; `byte` is set only
 * on 0. */
STARTCFG_EXPORT uint32_t startcfg_cmos_partition_byte_get(uint8_t *byte);

/* Management address 0.0.0.0, mask 255.255.255.0, gateway 0.0.0.0 and the
 * CMOS IP entries cleared, then /etc/rc.d/rcS.d/S45syncipcmos is run (its
 * failure is only logged).  STARTCFG_ERR_CMOS when a CMOS write failed; the
 * script is then not run. */
STARTCFG_EXPORT uint32_t startcfg_erase_cmos_ip_addr(void);
/* Boot mode 0; STARTCFG_ERR_CMOS when the write failed.  Neither erase
 * logs its failure, and neither reads CMOS. */
STARTCFG_EXPORT uint32_t startcfg_erase_cmos_bootmode(void);

/* ---- Flash slots: initialization and labels --------------------------- */

/* Creates, for VDC 1 of both slots, the category directories (mode 755) and
 * the partition's lost+found.  Nothing is removed.  0, or the status of the
 * last slot that failed; a failed slot does not stop the other. */
STARTCFG_EXPORT uint32_t startcfg_init_all_slots(void);

/* Each slot root holds a label, cfglabel.sysmgr; the slot whose VDC-1 label
 * is newest (ties: the lower slot; time 0 never counts) is the current one.
 *
 * startcfg_stamp makes `slot` the newest for `vdc`: one clock reading T, T+1
 * for its label and T for every other slot's, missing labels created 0644.
 * For VDC 1 it first writes the CMOS partition byte (the low byte of the
 * slot partition's device number, bits 6 and 7 of the old byte kept) and
 * fails, touching no label and logging "getting cmos value for partition
 * byte failed", when it cannot: STARTCFG_ERR_SYS for the error of the
 * failed read or write of the byte (0x801E0002 no device, 0x801E0005 a
 * failed transfer), STARTCFG_ERR_CMOS when the read delivered no byte. */
STARTCFG_EXPORT uint32_t startcfg_stamp(uint32_t slot, uint16_t vdc);
/* Writes the one label of (slot, vdc) with the current time; no status. */
STARTCFG_EXPORT void startcfg_label_add(int32_t slot, uint16_t vdc);
/* The current slot, or -1 when no slot has a counting VDC-1 label. */
STARTCFG_EXPORT int32_t startcfg_currcfg_get(int32_t mount_arg);
/* The slot to write next: the one after the current, slot 0 when none. */
STARTCFG_EXPORT uint32_t startcfg_nextcfg_get(int32_t mount_arg);

/* Mount hooks: the slot partitions are always mounted in this system, so
 * these do nothing and return 0. */
STARTCFG_EXPORT uint32_t startcfg_mount_flash_startup_cfg_partitions(int32_t mount_arg);
STARTCFG_EXPORT uint32_t startcfg_umount_flash_startup_cfg_partitions(void);
STARTCFG_EXPORT uint32_t startcfg_remount(uint32_t slot, int32_t mode);

/* ---- Flash slots: destroys, checksums and write erases ----------------- */

/* A destroy removes stored configuration from one slot and rebuilds the
 * emptied directories (mode 755).  All return STARTCFG_ERR_SLOT for a slot
 * not below 2, before anything is removed; a failed removal
 * (STARTCFG_ERR_CMD, or STARTCFG_ERR_SYS when it could not run) is not
 * rebuilt.
 *
 * startcfg_all_destroy: VDC 0 the whole slot (every VDC and label; on the
 * top-of-rack platform with slot id 26, /velt/bin/destroy_lxc_cfg_parition.sh
 * does the removal), VDC 1 its categories' contents and its label, VDC n
 * its vdc_<n> tree.  The others take one VDC and keep the labels:
 * nonboot removes log, bin, linux, ascii, debug and dme.  Where a removal
 * empties a directory (the slot root, VDC 1's categories, a vdc_<n> tree:
 * an rm -rf of the directory's '*'), that '*' takes dot names too:
 * /mnt/cfg/0/.keepme goes with all_destroy(0, 0), unlike in a shell. */
STARTCFG_EXPORT uint32_t startcfg_all_destroy(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_nonboot_destroy(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_binary_destroy(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_debug_destroy(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_boot_destroy(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_license_destroy(uint32_t slot, uint16_t vdc);

/* Runs "/veltboot/sbin/psscksum -g <category dir>" (under umask 022) for one
 * category of (slot, vdc): STARTCFG_ERR_CMD when the tool fails,
 * STARTCFG_ERR_SYS when it cannot run, STARTCFG_ERR_SLOT for a bad slot. */
STARTCFG_EXPORT uint32_t startcfg_log_checksum(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_bin_checksum(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_lnx_checksum(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_boot_checksum(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_ascii_checksum(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_debug_checksum(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_license_checksum(uint32_t slot, uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_noerase_checksum(uint32_t slot, uint16_t vdc);

/* Write erases on flash, for `vdc` (0: every VDC) in both slots; labels and
 * the current slot stay.  write_erase: everything but boot, licenses and
 * no-erase.  write_erase_boot also removes the bin directories'
 * bootvar_cfg_sav.* files and rewrites VDC 1's bin checksum, clears the CMOS
 * management entries and boot mode (VDC 1 in the range;
 * STARTCFG_ERR_CMOS when that fails) and starts the removal of
 * /mnt/pss/mgmt_config in the background. */
STARTCFG_EXPORT uint32_t startcfg_write_erase(uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_write_erase_binary(uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_write_erase_debug(uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_write_erase_boot(uint16_t vdc);

/* Mirrors `slot` onto the other slot: removes its VDC-1 label and flushes
 * that first, so that the destination never counts while it changes,
 * empties it (as all_destroy does, dot names included), copies every
 * directory of the source root, dot directories too (the copy's '*' takes
 * them: a .dotdir is carried, unlike in a shell; VDC 1's categories, the
 * vdc_<n> trees; files lying directly in the source root are not
 * carried), stamps each VDC whose label the source holds and, last, VDC 1,
 * which makes the copy current.  The source needs its VDC-1 label (else
 * STARTCFG_ERR_SYS, 0x801E0002 when missing).  STARTCFG_ERR_SLOT,
 * STARTCFG_ERR_CMD for a failed emptying or copy, STARTCFG_ERR_SYS for a
 * label that could not be removed, or a stamp's status; after a failure the
 * source is current. */
STARTCFG_EXPORT uint32_t startcfg_mirror(uint32_t slot);

/* 1 when /mnt/cfg/0 and /mnt/cfg/1 are both file systems of their own,
 * judged by comparing their total block counts with the root file
 * system's; 0 otherwise.  A slot whose statistics query fails counts as
 * not mounted; a failed root query counts as zero blocks, so each slot
 * whose query succeeds then counts as mounted. */
STARTCFG_EXPORT uint32_t are_startcfg_partitions_mounted(void);

/* ---- Slot archives and Linux system files ------------------------------ */

/* Archive and list paths are given by the caller; each reaches tar as one
 * file name, never as an option, and an archive path always names a local
 * file (a colon does not make it a remote host).  A relative archive path
 * is resolved in the slot (or staging) root where tar runs.  Names found in
 * a tree reach tar as names, dot names included.  Path lists end with NULL.
 * The flash operations return STARTCFG_ERR_SLOT for a slot not below 2, and
 * every call here STARTCFG_ERR_SYS for EINVAL for a VDC above the highest.
 * A tree that does not exist fails the call (STARTCFG_ERR_CMD); tar never
 * runs in another directory.  The slot-tree calls take VDC 0 as given:
 * its tree vdc_0 never exists. */

/* Packs the slot root of (slot, vdc), vdc_<n> trees included for VDC 1,
 * into a gzip tar archive (umask 022): "tar cvzf ARCHIVE *", whose '*'
 * takes dot names too, so an entry .x of the root is packed. */
STARTCFG_EXPORT uint32_t startcfg_zip(uint32_t slot, const char *archive, uint16_t vdc);
/* Unpacks such an archive into the slot root; STARTCFG_ERR_SYS when the
 * archive is not readable. */
STARTCFG_EXPORT uint32_t startcfg_unzip(uint32_t slot, const char *archive, uint16_t vdc);
/* Appends the readable files of `paths` (links followed) to the slot's
 * linux/linux_files.tar; a missing file is only a warning.  A failed append
 * removes the whole archive. */
STARTCFG_EXPORT uint32_t startcfg_lnx_add(uint32_t slot, const char **paths, uint16_t vdc);
/* Unpacks the slot's linux_files.tar over /. */
STARTCFG_EXPORT uint32_t startcfg_lnx_restore(uint32_t slot, uint16_t vdc);
/* Removes the listed files, then unpacks /etc/velt_default_conf.tar over /. */
STARTCFG_EXPORT uint32_t startcfg_default_lnx_restore(const char **paths);

/* ---- Staging area: clear, labels, restore and commit ------------------- */

/* Empties and re-creates the staging categories of `vdc` (0: every VDC).
 * A suspended VDC of a range keeps its whole tree; VDC 1 passed alone is
 * emptied whatever its flag, and then left without category directories if
 * it is suspended.  A VDC other than 1 is emptied by an rm -rf of its
 * root's '*', which takes dot names too. */
STARTCFG_EXPORT uint32_t startcfg_clear_ramfs_cfg(uint16_t vdc);

/* 1 when the staging label of `vdc` exists (its staging area is valid). */
STARTCFG_EXPORT uint32_t is_startup_cfg_ramfs_valid(uint16_t vdc);
/* Writes the staging label of `vdc` (0: every VDC), one time for all. */
STARTCFG_EXPORT void startcfg_ramfs_label_add(uint16_t vdc);

/* Loads `slot` into staging for `vdc` (0: every VDC that is not suspended):
 * clears first, then extracts each category archive or, without one,
 * copies the slot's category directory (a cp -af of its '*', which takes
 * dot names too); the SRG file comes back beside the ascii archive;
 * a VDC is labelled (valid) when the slot holds its label.  An empty or
 * missing slot directory leaves the category empty: cp, given the pattern
 * as the shell leaves it, fails, and that is only logged.
 * STARTCFG_ERR_SLOT for a bad slot, STARTCFG_ERR_CMD for a failed
 * extraction, copy of a directory's entries or SRG copy (that VDC is then
 * not valid). */
STARTCFG_EXPORT uint32_t startcfg_restore_cfg_to_ramfs(uint32_t slot, uint16_t vdc);

/* Saves staging into `slot` for `vdc` (0: every VDC): a <category>_cfg.tar.gz
 * archive per category, boot uncompressed (the slot's boot emptied and the
 * staging entries copied, '*' taking dot names too both times; group and
 * other write bits removed), ascii archived without srg.sro* and srg.sro
 * copied beside it,
 * /var/sysmgr/startup-cfg/dme/shmetafiles.hash copied into each dme (best
 * effort: only that copy's failure is just logged).  Then stamps the slot
 * for each VDC other than 1 with a staging label and, after flushing the
 * slot, for VDC 1, which makes it current.  A failure, a boot copy that
 * does not complete included, stops before the VDC-1 stamp, leaving the
 * current slot as it was.  The library never writes staging's
 * ascii/srg.sro, the version that wrote the configuration (read back by
 * startup_config_mdp_is_compatible): the caller copies the running
 * /velt/etc/srg.sro there before saving.
 * STARTCFG_ERR_SLOT, STARTCFG_ERR_CMD, or the stamp's status. */
STARTCFG_EXPORT uint32_t startcfg_cp_compressed_cfg_to_flash(uint32_t slot, uint16_t vdc);
/* Copies every staging category directory into the slot uncompressed;
 * stamps nothing.  STARTCFG_ERR_SLOT or STARTCFG_ERR_CMD on failure. */
STARTCFG_EXPORT uint32_t startcfg_cp_uncompress_cfg_to_flash(uint32_t slot, uint16_t vdc);

/* 1 when the staging bin directory of `vdc` holds an entry that is not
 * special (see fileutil_is_special_path), else 0. */
STARTCFG_EXPORT uint32_t startcfg_is_binary_config_present(uint16_t vdc);
/* 1 when ascii/system.cfg exists in the staging area of `vdc` (any type). */
STARTCFG_EXPORT uint32_t startcfg_is_ascii_config_present(uint16_t vdc);

/* Packs a staging tree into a gzip tar archive: VDC 1 without the other
 * VDCs' trees (through /tmp/tar_exclude_file, which is removed and created
 * anew, whatever was at its name; STARTCFG_ERR_OPEN when that fails), VDC 0
 * the whole staging area, VDC n its own tree.  The archive, tree and VDC
 * rules above apply to these calls too. */
STARTCFG_EXPORT uint32_t startcfg_zip_ramfs(const char *archive, uint16_t vdc);
/* Unpacks an archive into the staging root of `vdc` (0: VDC 1). */
STARTCFG_EXPORT uint32_t startcfg_unzip_into_ramfs(const char *archive, uint16_t vdc);
/* For `vdc` (0: every VDC), appends each listed path under the VDC's system
 * files root ("/" or "/vdc_<n>/" followed directly by the entry) to the
 * staging linux/linux_files.tar.  A failure removes the archives of every
 * VDC handled so far and answers STARTCFG_ERR_CMD. */
STARTCFG_EXPORT uint32_t startcfg_ramfs_lnx_add(const char **paths, uint16_t vdc);
/* Moves the process to / and unpacks each VDC's staging linux_files.tar
 * there, going on after a failure; returns the last failure's status. */
STARTCFG_EXPORT uint32_t startcfg_ramfs_lnx_restore(uint16_t vdc);

/* Write erases in staging, for `vdc` (0: every VDC): the categories are
 * emptied in place (an rm -rf of each directory's '*', which takes dot
 * names too: bin/.x goes, unlike in a shell); the label stays.
 * ramfs_write_erase empties all but boot, licenses and no-erase and, on a zorv card with less than
 * 5,000,000,000 bytes of memory, runs "/veltboot/bin/cmosio -w dme 0"
 * afterwards, its result not looked at and nothing logged. */
STARTCFG_EXPORT uint32_t startcfg_ramfs_write_erase(uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_ramfs_write_erase_binary(uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_ramfs_write_erase_debug(uint16_t vdc);
STARTCFG_EXPORT uint32_t startcfg_ramfs_write_erase_boot(uint16_t vdc);

/* ---- Loading and saving safely ---------------------------------------- */

/* What a system process calls at start-up and to save: each checks the
 * slots first and keeps a sound configuration current throughout.  Both
 * take the flash lock for the call (a lock this process already holds is
 * kept, and still held afterwards) and walk every VDC.  Each refusal,
 * fallback and repair is one line on the log stream that begins with the
 * function's name, says why, and is never the only line of the call. */

/* Flags of startcfg_boot_load and startcfg_guarded_save; a bit that is none
 * of these is refused with EINVAL before anything is locked or changed. */
#define STARTCFG_FORCE 0x1u   /* save: skip the guards that protect stored configurations */
#define STARTCFG_NO_CMOS 0x2u /* load/save: leave the CMOS boot parameters alone */
#define STARTCFG_STRICT 0x4u  /* load: no fallback to the other slot */
#define STARTCFG_VERIFY 0x8u  /* save: verify the written slot; on damage the previous slot is current again */
#define STARTCFG_TRIAL 0x10u  /* save: the written slot becomes current on trial (startcfg_boot_confirm) */

/* Checks that `slot` holds one whole configuration for `vdc` (0: every VDC
 * of the slot's configuration), from one save.  The VDC-1 label first.  A
 * slot with a record (STARTCFG_RECORD_FILE, written by every save of this
 * library) is checked against it: each VDC tree the configuration names
 * must hold the record of the save that wrote it, every recorded file with
 * its size and SHA-256, and no file a load would read that the record does
 * not name; no archive is decompressed.  A VDC tree the configuration does
 * not name (left by an earlier save when the VDC count fell and rose again)
 * is not part of it: skipped for VDC 0, damage when named.  A slot without
 * a record (written before records, or by hand) is judged by reading:
 * every tree with its nine category directories, every
 * <category>_cfg.tar.gz read whole by "tar -tzf" (gzip CRC and length, tar
 * structure), bounded to 16 MiB of memory, as steps on the configured jobs;
 * such a slot in which nothing at all is stored holds no configuration and
 * is damaged.  A record that lists no file (a write erase) is an empty
 * configuration, and sound.  0; STARTCFG_ERR_DAMAGED with one line on the
 * log stream, "startcfg_slot_verify: slot N is damaged: PATH: WHY", naming
 * the first mismatch; STARTCFG_ERR_SLOT for a slot not 0 or 1;
 * STARTCFG_ERR_SYS for EINVAL for a VDC above the highest, or for a file
 * that could not be read; STARTCFG_ERR_NOMEM when memory ran out.  Changes
 * nothing. */
STARTCFG_EXPORT uint32_t startcfg_slot_verify(uint32_t slot, uint16_t vdc);

/* What a slot holds (*holds of startcfg_slot_report). */
#define STARTCFG_SLOT_NO_LABEL 0u   /* no label: no save completed in it */
#define STARTCFG_SLOT_NOTHING 1u    /* a label, but neither a record nor a stored file: no configuration */
#define STARTCFG_SLOT_UNRECORDED 2u /* stored files without a record: judged by reading the archives */
#define STARTCFG_SLOT_RECORDED 3u   /* a record of the save that wrote it */

/* How a file of a recorded slot compares with its record. */
#define STARTCFG_FILE_MATCHES 0u /* present, with the recorded size and digest */
#define STARTCFG_FILE_CHANGED 1u /* present, another kind, size or content */
#define STARTCFG_FILE_MISSING 2u /* recorded, not present */
#define STARTCFG_FILE_ADDED 3u   /* present, not recorded, and a load would read it */
#define STARTCFG_FILE_IGNORED 4u /* present, not recorded, and no load reads it */

/* Called for each file of a recorded tree: its VDC, its category's
 * directory name, its name relative to the category directory, and one of
 * STARTCFG_FILE_*.  The strings last for the call only. */
typedef void (*startcfg_file_visitor)(void *context, uint16_t vdc, const char *category, const char *name,
                                      uint32_t state);

/* startcfg_slot_verify, telling more: *holds (when not NULL) one of
 * STARTCFG_SLOT_*, and, for a recorded slot, `visit` (when not NULL)
 * called for every file of every VDC tree checked, in record order, the
 * check going on past the first mismatch.  The answer and the log line are
 * those of startcfg_slot_verify. */
STARTCFG_EXPORT uint32_t startcfg_slot_report(uint32_t slot, uint16_t vdc, uint32_t *holds, startcfg_file_visitor visit,
                                              void *context);

/* Loads the configuration at start-up.  Partitions not mounted:
 * STARTCFG_ERR_REFUSED, staging untouched.  No slot holds a configuration
 * (a first boot: no label, or labels over nothing stored): staging cleared
 * into its empty trees, *loaded_slot -1, 0.  Otherwise the current slot is
 * verified and restored (every VDC tree of its configuration; a VDC whose
 * tree it does not hold starts empty and not valid), then the CMOS boot
 * parameters from its snapshot when it holds one (unless
 * STARTCFG_NO_CMOS).  When the current slot fails verification or its
 * restore fails, the other slot, if it holds a configuration that
 * verifies, is loaded instead and made current (stamped: its labels newer,
 * the partition byte), said on one line that names what the failed slot
 * still holds intact (not with STARTCFG_STRICT); the failed slot is then
 * the next one a save writes.  0 with *loaded_slot the slot loaded; a
 * failed CMOS restore answers its status with staging loaded and
 * *loaded_slot set.  When no slot could be loaded: STARTCFG_ERR_DAMAGED
 * when the other slot holds no configuration that verifies (the current
 * slot's own status with STARTCFG_STRICT), both slots left as they are,
 * *loaded_slot -1, and no VDC's staging is valid.  `loaded_slot` may be
 * NULL. */
STARTCFG_EXPORT uint32_t startcfg_boot_load(uint32_t flags, int32_t *loaded_slot);

/* Saves staging (every VDC) into the next slot, which becomes current.
 * Refused with STARTCFG_ERR_REFUSED, changing nothing, when the partitions
 * are not mounted (even with STARTCFG_FORCE), when a staging tree lacks a
 * category directory, and, unless STARTCFG_FORCE, when a VDC is not valid
 * in staging (never loaded since the start, or its load failed) while the
 * current slot's configuration holds its tree.  When the current slot fails verification
 * and the other one is sound, the sound one is first mirrored onto the
 * damaged one, so that a sound copy is current throughout, and the save
 * then writes the other.  Before writing it records the running version
 * (/velt/etc/srg.sro, when present) as each VDC's staging ascii/srg.sro,
 * replacing an older one, snapshots CMOS into staging (unless
 * STARTCFG_NO_CMOS; a failed snapshot ends the save before flash is
 * touched) and labels staging: what is saved is valid.  The slot written
 * loses its labels first, flushed, so that it is no configuration until
 * the save has written it whole, its record and its stamp last; it gets
 * every VDC's directory tree first (nothing in it is removed), so a new
 * switch needs no set-up.  With STARTCFG_VERIFY the written slot is
 * checked against the record the save just wrote and, when damaged, the
 * previous slot is made current again: STARTCFG_ERR_DAMAGED.  0 with
 * *saved_slot the slot that now holds the configuration; on any failure
 * *saved_slot is -1 and the status is that of the step that failed (the
 * mirror's, the snapshot's, the commit's).  `saved_slot` may be NULL.
 * With STARTCFG_TRIAL the slot written becomes current on trial (below);
 * refused, unless STARTCFG_FORCE, when the current slot holds no
 * configuration that verifies or can be repaired (nothing to go back to)
 * and while a trial runs.  A save while a trial runs writes the trial's
 * previous slot and ends the trial. */
STARTCFG_EXPORT uint32_t startcfg_guarded_save(uint32_t flags, int32_t *saved_slot);

/* ---- A save on trial --------------------------------------------------- */

/* A save with STARTCFG_TRIAL is loaded by the next startcfg_boot_load (the
 * trial boot), which first records on flash, flushed, that the trial boot
 * has begun.  Unless startcfg_boot_confirm is called before the start
 * after that, that start goes back: the previous slot, when it holds a
 * configuration that verifies, is made current again (as a fallback makes
 * a slot current) and loaded, the trial's slot left as it is; otherwise
 * the trial's slot is loaded and the line says so.  Either way the trial
 * is then over, said on one line.  The state lives on flash only
 * (STARTCFG_TRIAL_FILE in the trial slot), honoured while that slot is
 * current: a save, a mirror or a fallback that makes a slot current
 * leaves it not on trial.  A trial slot that fails verification at its
 * trial boot falls back as any damaged slot. */

/* The running system declares the configuration good: a trial ends, its
 * slot current and no longer on trial, said on one line.  Before the
 * trial boot it ends the trial as well.  Takes the flash lock when a slot
 * is on trial.  0, also when no slot is on trial; the status of the flash
 * lock or of the removal of the trial file that failed (the trial then
 * stands). */
STARTCFG_EXPORT uint32_t startcfg_boot_confirm(void);

/* The slot on trial (the current slot, when a save on trial made it so and
 * no confirm, save, mirror or going back has ended it), or -1. */
STARTCFG_EXPORT int32_t startcfg_trial_slot_get(void);

/* Where a trial stands (*state of startcfg_trial_state_get). */
#define STARTCFG_TRIAL_NONE 0u       /* no slot is on trial */
#define STARTCFG_TRIAL_SAVED 1u      /* on trial: the next start is its trial boot */
#define STARTCFG_TRIAL_BOOT_BEGUN 2u /* its trial boot began: the next start goes back unless confirmed */

/* startcfg_trial_slot_get, telling with *state (when not NULL) one of
 * STARTCFG_TRIAL_*. */
STARTCFG_EXPORT int32_t startcfg_trial_state_get(uint32_t *state);

/* ---- Software versions ------------------------------------------------- */

/* Orders two version strings such as "7.0(3)I7(1)": tokens are separated by
 * '.', '(', ')' and 'I'; the first two tokens compare as numbers (atoi's
 * reading, clamped to INT_MIN..INT_MAX on either word size), the third by its first two characters (so "10" is older
 * than "9", "3a" newer than "3"); later tokens never count.  A string of 16 or more characters is compared on its first
 * 15 characters.  1: first newer, -1: older, 0: equal or not comparable.  *invalid (always written) is 1 when an
 * argument is NULL or holds no token.  Each comparison is recorded in /logflash/debug_logs/srg.<pid>.log. */
STARTCFG_EXPORT int32_t srg_compare_versions(const char *first, const char *second, uint32_t *invalid);

/* Reads the software version of the current slot's ascii/srg.sro and of the
 * running /velt/etc/srg.sro into the caller's buffers (either may be NULL;
 * at least 32 bytes each; cut to 31 characters) and records both and their
 * ordering in the debug log.  0 when the stored SRG file was found, 1
 * otherwise (no current slot, no file; the buffers are then untouched).
 * The ordering does not change the result. */
STARTCFG_EXPORT uint32_t startup_config_mdp_is_compatible(char *stored_version, char *running_version);

#ifdef __cplusplus
}
#endif

#endif /* STARTUP_CONFIG_H */
