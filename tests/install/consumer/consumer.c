/* A user's program, built out of tree against an installation: it prints
 * what two calls of the library answer. */
#include <startup_config.h>
#include <stdio.h>

int main(void) {
  uint32_t invalid = 7; /* always written by the call */
  const char *path = get_cfg_path(1, 2);
  int32_t order = srg_compare_versions("7.0(3)", "7.0(4)", &invalid);
  printf("path %s\ncompare %d invalid %u\n", path ? path : "(null)", (int)order, (unsigned)invalid);
  return 0;
}
