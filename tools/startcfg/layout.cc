#include "layout.h"

#include <sys/stat.h>


#include "startup_config.h"
#include "vdc.h"

namespace startcfg_tool {

std::optional<std::string> cmos_value(const char* tag) {
  const char* value = startcfg_cmos_tag_value_get(tag);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<uint16_t> known_vdcs() {
  std::vector<uint16_t> v;
  const int highest = get_max_allowed_vdc();
  for (int n = 1; n <= highest && n <= 65535; ++n) v.push_back(static_cast<uint16_t>(n));
  if (v.empty()) v.push_back(1);
  return v;
}

std::string slot_root(uint32_t slot, uint16_t vdc) {
  const char* p = get_cfg_path(slot, vdc);
  return p != nullptr ? p : "";
}

std::string staging_root(uint16_t vdc) { return startcfg_get_ramfs_path(vdc); }

std::optional<int64_t> label_time(uint32_t slot, uint16_t vdc) {
  struct stat st;
  if (stat((slot_root(slot, vdc) + "/cfglabel.sysmgr").c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(static_cast<uint32_t>(st.st_mtime));
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace startcfg_tool
