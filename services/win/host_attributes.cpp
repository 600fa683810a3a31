/*
 * Tells whether a host path is hidden or system by asking Windows for its attributes.
 */
#include "host_attributes.h"

#include <windows.h>

#include "win_text.h"

namespace dos {

bool KeepsDosAttributes(const std::string&) {
  return true;
}

bool HiddenOrSystem(const std::string& host_path) {
  DWORD attrs = GetFileAttributesW(dos_win::WidePath(host_path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set: unchecked, a missing path would count as hidden.
  return attrs != INVALID_FILE_ATTRIBUTES &&
         (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

}  // namespace dos
