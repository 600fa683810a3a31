/*
 * Formats printf arguments into a string of just the length they need and hands it to
 * WriteHostText.
 */
#include <cstdarg>
#include <string>

#include "host_text.h"

namespace dos {

void PrintHostText(int fd, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The measuring pass uses up args, so the writing pass needs a copy of its own.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  WriteHostText(fd, text);
}

}  // namespace dos
