#include "messages.h"

#include <unistd.h>

#include <cerrno>

namespace dosshell {

namespace {

struct MessageText {
  Msg msg;
  const char* text;  // "%" stands for the file name
};

constexpr MessageText kMessages[] = {
    {Msg::kBadCommand, "Bad command or file name"},
    {Msg::kFileNotFound, "File not found"},
    {Msg::kDuplicateOrNotFound, "Duplicate file name or file not found"},
    {Msg::kAccessDenied, "Access denied"},
    {Msg::kParameterMissing, "Required parameter missing"},
    {Msg::kTooManyParameters, "Too many parameters"},
    {Msg::kEveryFileRefused, "Will not delete every file of a directory; name the files"},
    {Msg::kPressAnyKey, "Press any key to continue . . ."},
    {Msg::kEchoIsOn, "ECHO is on"},
    {Msg::kEchoIsOff, "ECHO is off"},
    {Msg::kCannotRunDosProgram, "Cannot run DOS program % on this system"},
    {Msg::kCannotRunProgram, "Cannot run % on this system"},
    {Msg::kBatchFileMissing, "Batch file missing"},
    {Msg::kUsage, "Usage: dosshell /C command line"},
};

}  // namespace

std::string Text(Msg msg, std::string_view name) {
  for (const MessageText& m : kMessages) {
    if (m.msg != msg) continue;
    std::string text = m.text;
    if (std::size_t at = text.find('%'); at != std::string::npos) text.replace(at, 1, name);
    return text;
  }
  return {};
}

void Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads our output any more
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  Write(line);
}

void Say(Msg msg, std::string_view name) {
  WriteLine(Text(msg, name));
}

}  // namespace dosshell
