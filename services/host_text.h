// The programs' own lines for a person (usage texts, messages, results):
// UTF-8 text to standard output or error, shown as the host shows text. On
// POSIX the bytes as they are. On a Windows console the characters
// themselves, whatever its code page (nothing of the console is changed);
// redirected to a file or a pipe, in the console's output code page (the OEM
// code page without a console), "?" for what it lacks.
#pragma once

#include <unistd.h>  // STDOUT_FILENO, STDERR_FILENO

#include <cstdio>
#include <string_view>

namespace dos {

// What is still in the stdio buffers of standard output and error goes
// first. A reader that has gone stops the text, never the program.
void WriteHostText(int fd, std::string_view utf8);
// printf's formatting, then WriteHostText. MinGW's printf is checked as GNU's
// (its C library takes %lld and %zu); clang knows only plain printf.
#if defined(__MINGW32__)
[[gnu::format(gnu_printf, 2, 3)]]
#else
[[gnu::format(printf, 2, 3)]]
#endif
void PrintHostText(int fd, const char* format, ...);

}  // namespace dos
