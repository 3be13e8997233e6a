// SPDX-License-Identifier: LGPL-2.1-or-later
// archive: a staging or slot tree packed into a gzip tar archive, or
// unpacked from one.
#include <string>

#include "cli.h"
#include "commands.h"
#include "startup_config.h"

namespace startcfg_tool {

namespace {

// Moves a staging or slot tree into or out of an archive with one library call. The words are read
// in usage order: zip or unzip, the place options, then ARCHIVE. args.done() refuses leftovers
// before the library is called, so a usage mistake leaves tree and archive alone. p.staging picks
// the ramfs call or the slot call, and report_outcome turns the status into the exit code.
int archive(Args& args) {
  const std::string sub = args.next("an archive command (zip, unzip)");
  const Place p = place_option(args, 1);
  const std::string path = args.next("ARCHIVE");
  args.done();
  const auto vdc = static_cast<uint16_t>(p.vdc);
  if (sub == "zip") {
    const uint32_t st = p.staging ? startcfg_zip_ramfs(path.c_str(), vdc) : startcfg_zip(p.slot, path.c_str(), vdc);
    return report_outcome("archive zip", st, "archive written: " + path);
  }
  if (sub == "unzip") {
    const uint32_t st =
        p.staging ? startcfg_unzip_into_ramfs(path.c_str(), vdc) : startcfg_unzip(p.slot, path.c_str(), vdc);
    return report_outcome("archive unzip", st, "archive unpacked: " + path);
  }
  throw UsageError("unknown archive command '" + sub + "'");
}

}  // namespace

const Command kArchive{"archive", archive, "zip|unzip [--slot N|--staging] [--vdc N] ARCHIVE",
                       "Packs a staging (default) or slot tree into a gzip tar archive, or\n"
                       "unpacks one into it."};

}  // namespace startcfg_tool
