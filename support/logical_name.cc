// Resolution of logical file names through soft-link files.
#include "support/logical_name.h"

#include "support/error_codes.h"
#include "support/text_helpers.h"

int tarvo_resolve_logical_name(const char* name, char* dst, size_t size) {
  if (!name) return ERR_NULL;
  bounded_copy(dst, name, size);
  return 0;
}

int tarvo_resolve_logical_name(const char* name, std::string& dst) {
  if (!name) return ERR_NULL;
  dst = name;
  return 0;
}
