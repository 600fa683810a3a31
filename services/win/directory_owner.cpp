// Windows gives a process no way to take another user's rights without that
// user's credentials, so a run keeps its own.
#include "directory_owner.h"

namespace dos {

bool ActAsDirectoryOwner(const char* /*program*/) {
  return true;
}

}  // namespace dos
