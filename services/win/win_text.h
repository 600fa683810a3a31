// Conversions between the programs' byte strings and the Win32 API's wide
// strings and error codes, for the Windows implementations of the services.
#pragma once

#include <string>
#include <string_view>

namespace dos_win {

// UTF-8 (plain ASCII for DOS names) to UTF-16 and back.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);
// A file's path as the wide calls of the Win32 API take it: as it is while
// it is short; from kLongPath characters on (a directory's limit; a file's is
// 260 with the terminating zero), absolute with "\\?\" before it ("\\?\UNC\"
// for a share), which lifts the limit of MAX_PATH whatever the system's
// setting of long paths. Such a path takes no "/" and no "..": they are
// resolved first.
inline constexpr std::size_t kLongPath = 248;
std::wstring WidePath(std::string_view path);
// Back from a path of the system: without the "\\?\" that WidePath adds.
std::wstring ShortFormOf(std::wstring_view path);
// A Win32 error code as the errno that the POSIX call would set.
int ErrnoOf(unsigned long win_error);

}  // namespace dos_win
