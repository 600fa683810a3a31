/*
 * Turns a message number into finished text and sends it to standard output. Say gets the text
 * from Text, which fills in the file name and the detail, and hands it to WriteLine; that adds the
 * line end and passes the whole to Write, the one place here where bytes go out. No state is kept
 * between calls.
 */
#include "messages.h"

#include "host_text.h"

namespace dosshell {

namespace {

struct MessageText {
  Msg msg;
  const char* text;  // "%" stands for the file name, "#" for the detail
};

// The order of rows is free, since Text searches by msg; for a message without a row Say would
// print an empty line.
constexpr MessageText kMessages[] = {
    {Msg::kBadCommand, "Bad command or file name"},
    {Msg::kFileNotFound, "File not found"},
    {Msg::kDuplicateOrNotFound, "Duplicate file name or file not found"},
    {Msg::kAccessDenied, "Access denied"},
    {Msg::kCaseTwins, "% means more than one file (names differ only in case):#"},
    {Msg::kParameterMissing, "Required parameter missing"},
    {Msg::kTooManyParameters, "Too many parameters"},
    {Msg::kEveryFileRefused, "Will not delete every file of a directory; name the files"},
    {Msg::kPressAnyKey, "Press any key to continue . . ."},
    {Msg::kEchoIsOn, "ECHO is on"},
    {Msg::kEchoIsOff, "ECHO is off"},
    {Msg::kDosBoxMissing, "DOSBox is needed to run DOS program %: #"},
    {Msg::kDosBoxSettingMissing,
     "DOSBox is needed to run DOS program %: VOSKAR_DOSBOX names #, which is no program"},
    {Msg::kNoDisplay,
     "No display for the DOSBox window of DOS program %\n"
     "(VOSKAR_DOS_WINDOW=never runs DOS programs without a window)"},
    {Msg::kDosTimedOut, "DOS program % was stopped after # seconds (VOSKAR_DOS_TIMEOUT)"},
    {Msg::kDosBoxFailed, "DOSBox could not run DOS program %#"},
    {Msg::kDosBoxClosed, "DOSBox was closed before DOS program % ended"},
    {Msg::kCannotRunProgram, "Cannot run % on this system"},
    {Msg::kBatchFileMissing, "Batch file missing"},
    {Msg::kUsage, "Usage: dosshell /C command line"},
};

}  // namespace

std::string Text(Msg msg, std::string_view name, std::string_view detail) {
  for (const MessageText& m : kMessages) {
    if (m.msg != msg) continue;
    std::string text;
    // The template is read once, so a % or # inside an inserted name stays as it is. With GAME.EXE
    // and 30, kDosTimedOut begins "DOS program GAME.EXE was stopped after 30 seconds".
    for (const char* c = m.text; *c; ++c) {
      if (*c == '%')
        text += name;
      else if (*c == '#')
        text += detail;
      else
        text += *c;
    }
    return text;
  }
  return {};
}

void Write(std::string_view bytes) {
  dos::WriteHostText(STDOUT_FILENO, bytes);
}

void WriteLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  Write(line);
}

void Say(Msg msg, std::string_view name, std::string_view detail) {
  WriteLine(Text(msg, name, detail));
}

}  // namespace dosshell
