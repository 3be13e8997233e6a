// SPDX-License-Identifier: LGPL-2.1-or-later
// The name and meaning of each status code as one constant line, so that a
// caller's message can say what went wrong without a table of its own.
// Every text is a literal: nothing is composed at run time, so the answer
// never changes under the caller, allocates nothing and reads the same in
// every locale and thread.
#include <cerrno>
#include <cstdint>

#include "startup_config.h"

namespace {

// The preprocessor expands `name` to its number in the first field, but #name keeps the spelling:
// SYS_TEXT(ENOENT, "No such file or directory") becomes {2, "STARTCFG_ERR_SYS: a system call
// failed: ENOENT (No such file or directory)"}. `meaning` must be a string literal, because it is
// joined to its neighbours at compile time.
#define SYS_TEXT(name, meaning) \
  { name, "STARTCFG_ERR_SYS: a system call failed: " #name " (" meaning ")" }

// The field order matches the braces SYS_TEXT writes. `text` points to a literal, so a caller may
// keep the pointer and must not free it.
struct ErrnoText {
  int number;
  const char* text;
};

// The error numbers POSIX names, with the C library's English texts.  The
// aliases EWOULDBLOCK and ENOTSUP share their numbers with EAGAIN and
// EOPNOTSUPP on Linux, so those names stand for both.
const ErrnoText kErrnoTexts[] = {
    SYS_TEXT(E2BIG, "Argument list too long"),
    SYS_TEXT(EACCES, "Permission denied"),
    SYS_TEXT(EADDRINUSE, "Address already in use"),
    SYS_TEXT(EADDRNOTAVAIL, "Cannot assign requested address"),
    SYS_TEXT(EAFNOSUPPORT, "Address family not supported by protocol"),
    SYS_TEXT(EAGAIN, "Resource temporarily unavailable"),
    SYS_TEXT(EALREADY, "Operation already in progress"),
    SYS_TEXT(EBADF, "Bad file descriptor"),
    SYS_TEXT(EBADMSG, "Bad message"),
    SYS_TEXT(EBUSY, "Device or resource busy"),
    SYS_TEXT(ECANCELED, "Operation canceled"),
    SYS_TEXT(ECHILD, "No child processes"),
    SYS_TEXT(ECONNABORTED, "Software caused connection abort"),
    SYS_TEXT(ECONNREFUSED, "Connection refused"),
    SYS_TEXT(ECONNRESET, "Connection reset by peer"),
    SYS_TEXT(EDEADLK, "Resource deadlock avoided"),
    SYS_TEXT(EDESTADDRREQ, "Destination address required"),
    SYS_TEXT(EDOM, "Numerical argument out of domain"),
    SYS_TEXT(EDQUOT, "Disk quota exceeded"),
    SYS_TEXT(EEXIST, "File exists"),
    SYS_TEXT(EFAULT, "Bad address"),
    SYS_TEXT(EFBIG, "File too large"),
    SYS_TEXT(EHOSTUNREACH, "No route to host"),
    SYS_TEXT(EIDRM, "Identifier removed"),
    SYS_TEXT(EILSEQ, "Invalid or incomplete multibyte or wide character"),
    SYS_TEXT(EINPROGRESS, "Operation now in progress"),
    SYS_TEXT(EINTR, "Interrupted system call"),
    SYS_TEXT(EINVAL, "Invalid argument"),
    SYS_TEXT(EIO, "Input/output error"),
    SYS_TEXT(EISCONN, "Transport endpoint is already connected"),
    SYS_TEXT(EISDIR, "Is a directory"),
    SYS_TEXT(ELOOP, "Too many levels of symbolic links"),
    SYS_TEXT(EMFILE, "Too many open files"),
    SYS_TEXT(EMLINK, "Too many links"),
    SYS_TEXT(EMSGSIZE, "Message too long"),
    SYS_TEXT(EMULTIHOP, "Multihop attempted"),
    SYS_TEXT(ENAMETOOLONG, "File name too long"),
    SYS_TEXT(ENETDOWN, "Network is down"),
    SYS_TEXT(ENETRESET, "Network dropped connection on reset"),
    SYS_TEXT(ENETUNREACH, "Network is unreachable"),
    SYS_TEXT(ENFILE, "Too many open files in system"),
    SYS_TEXT(ENOBUFS, "No buffer space available"),
    SYS_TEXT(ENODATA, "No data available"),
    SYS_TEXT(ENODEV, "No such device"),
    SYS_TEXT(ENOENT, "No such file or directory"),
    SYS_TEXT(ENOEXEC, "Exec format error"),
    SYS_TEXT(ENOLCK, "No locks available"),
    SYS_TEXT(ENOLINK, "Link has been severed"),
    SYS_TEXT(ENOMEM, "Cannot allocate memory"),
    SYS_TEXT(ENOMSG, "No message of desired type"),
    SYS_TEXT(ENOPROTOOPT, "Protocol not available"),
    SYS_TEXT(ENOSPC, "No space left on device"),
    SYS_TEXT(ENOSR, "Out of streams resources"),
    SYS_TEXT(ENOSTR, "Device not a stream"),
    SYS_TEXT(ENOSYS, "Function not implemented"),
    SYS_TEXT(ENOTCONN, "Transport endpoint is not connected"),
    SYS_TEXT(ENOTDIR, "Not a directory"),
    SYS_TEXT(ENOTEMPTY, "Directory not empty"),
    SYS_TEXT(ENOTRECOVERABLE, "State not recoverable"),
    SYS_TEXT(ENOTSOCK, "Socket operation on non-socket"),
    SYS_TEXT(ENOTTY, "Inappropriate ioctl for device"),
    SYS_TEXT(ENXIO, "No such device or address"),
    SYS_TEXT(EOPNOTSUPP, "Operation not supported"),
    SYS_TEXT(EOVERFLOW, "Value too large for defined data type"),
    SYS_TEXT(EOWNERDEAD, "Owner died"),
    SYS_TEXT(EPERM, "Operation not permitted"),
    SYS_TEXT(EPIPE, "Broken pipe"),
    SYS_TEXT(EPROTO, "Protocol error"),
    SYS_TEXT(EPROTONOSUPPORT, "Protocol not supported"),
    SYS_TEXT(EPROTOTYPE, "Protocol wrong type for socket"),
    SYS_TEXT(ERANGE, "Numerical result out of range"),
    SYS_TEXT(EROFS, "Read-only file system"),
    SYS_TEXT(ESPIPE, "Illegal seek"),
    SYS_TEXT(ESRCH, "No such process"),
    SYS_TEXT(ESTALE, "Stale file handle"),
    SYS_TEXT(ETIME, "Timer expired"),
    SYS_TEXT(ETIMEDOUT, "Connection timed out"),
    SYS_TEXT(ETXTBSY, "Text file busy"),
    SYS_TEXT(EXDEV, "Invalid cross-device link"),
};

#undef SYS_TEXT

// Answers the table's text for `number`, or one of two general texts, and never null.
const char* sys_text(int number) {
  // Zero is no error number and has no row in the table; without this test it would be reported as
  // a number the library does not name.
  if (number == 0) return "STARTCFG_ERR_SYS: a system call failed";
  // The rows are ordered by name, not by number, so the search is linear. The first match wins: a
  // second row for an alias such as EWOULDBLOCK would never be reached.
  for (const ErrnoText& e : kErrnoTexts)
    if (e.number == number) return e.text;
  // Reached for a number without a row, for example Linux's ENOTBLK (15). The text cannot quote
  // the number, since that would mean composing it at run time.
  return "STARTCFG_ERR_SYS: a system call failed: an error number this library does not name";
}

}  // namespace

// Takes any 32-bit value and always answers a terminated string, so a caller can print the result
// without checking it.
extern "C" const char* startcfg_status_text(uint32_t status) {
  // System errors are a family of statuses, one for each error number, so no single case label can
  // cover them; they are tested before the switch. A status built by sys_status(ENOENT) is taken
  // apart here into its error number, 2, and looked up in the table.
  if (STARTCFG_IS_ERR_SYS(status)) return sys_text(STARTCFG_ERR_SYS_ERRNO(status));
  switch (status) {
    case 0:
      return "success: no error";
    // Covers lines that ran and lines that never did: Step::refusal() answers this code for a
    // shell line whose text and terminator exceed kShellLineSize, and Rule::Strict for a command
    // that exits non-zero. Only the log tells the two apart.
    case STARTCFG_ERR_CMD:
      return "STARTCFG_ERR_CMD: a command failed, or its command line did not fit its buffer";
    case STARTCFG_ERR_SLOT:
      return "STARTCFG_ERR_SLOT: the slot index is not 0 or 1";
    // A bad slot index has two codes: in a CMOS snapshot or restore it is reported by this one
    // rather than by STARTCFG_ERR_SLOT.
    case STARTCFG_ERR_CMOS:
      return "STARTCFG_ERR_CMOS: a CMOS write failed, or a CMOS snapshot or restore named a slot that is not 0 or 1";
    // Step::refusal() answers this when one of a step's buffers could not grow, and it checks that
    // before any fault in the template.
    case STARTCFG_ERR_NOMEM:
      return "STARTCFG_ERR_NOMEM: the heap refused a command buffer";
    case STARTCFG_ERR_OPEN:
      return "STARTCFG_ERR_OPEN: the tar exclude file could not be created";
    case STARTCFG_ERR_REFUSED:
      return "STARTCFG_ERR_REFUSED: a guard refused; nothing was changed";
    case STARTCFG_ERR_DAMAGED:
      return "STARTCFG_ERR_DAMAGED: a slot fails verification";
    // A new status code needs its own case above, or it is described as unknown here.
    default:
      return "unknown status: not a status code of libstartup-config";
  }
}
