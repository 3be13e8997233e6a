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
 *  5. Threads.  Because of the static buffers, calls into the library are
 *     not thread-safe: callers serialize them.  Between processes, the
 *     advisory locks keep cooperating callers apart.
 */
#ifndef STARTUP_CONFIG_H
#define STARTUP_CONFIG_H

#include <stdint.h>
#include <stdio.h>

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

#define STARTCFG_ERR_SYS_FROM_ERRNO(e) (STARTCFG_ERR_SYS | ((uint32_t)(e)&0xFFFu))
#define STARTCFG_IS_ERR_SYS(s) (((uint32_t)(s)&0xFFFFF000u) == STARTCFG_ERR_SYS)
#define STARTCFG_ERR_SYS_ERRNO(s) ((int)((uint32_t)(s)&0xFFFu))

/* ---- Storage layout and path getters ----------------------------------- */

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
/* Marks a VDC suspended (non-zero) or not (0).  The restore and the staging
 * clear leave a suspended VDC's staging tree alone.  A VDC above the highest
 * number is ignored. */
STARTCFG_EXPORT void startup_config_set_suspended_vdc(uint16_t vdc, uint8_t suspended);

/* ---- Command runner ---------------------------------------------------- */

/* Runs `command` through /bin/sh in a child process and waits for it.
 * in/out/err: the child's standard streams; NULL gives /dev/null.  When
 * `out` is given, "Executing \"<command>\".\n" is written to it and flushed
 * first.  Returns the shell's exit status 0..255, or -1 when the command
 * could not be started, exited with 127, or did not end normally (a shell
 * ended by a signal is reported on `err` when given). */
STARTCFG_EXPORT int32_t sysmgr_system_cmd(const char *command, FILE *in, FILE *out, FILE *err);

#ifdef __cplusplus
}
#endif

#endif /* STARTUP_CONFIG_H */
