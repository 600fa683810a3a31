// Conversions between the programs' byte strings and the Win32 API's wide
// strings and error codes, for the Windows implementations of the services.
#pragma once

#include <string>
#include <string_view>

namespace dos_win {

// UTF-8 (plain ASCII for DOS names) to UTF-16 and back.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);
// A Win32 error code as the errno that the POSIX call would set.
int ErrnoOf(unsigned long win_error);

}  // namespace dos_win
