// Every text the interpreter shows, and the one way it shows them: plain
// writes to standard output, where the terminal's cursor is.
#pragma once

#include <string>
#include <string_view>

namespace dosshell {

enum class Msg {
  kBadCommand,
  kFileNotFound,
  kDuplicateOrNotFound,
  kAccessDenied,
  kCaseTwins,
  kParameterMissing,
  kTooManyParameters,
  kEveryFileRefused,
  kPressAnyKey,
  kEchoIsOn,
  kEchoIsOff,
  kDosBoxMissing,
  kDosBoxSettingMissing,
  kNoDisplay,
  kDosTimedOut,
  kDosBoxFailed,
  kDosBoxClosed,
  kCannotRunProgram,
  kBatchFileMissing,
  kUsage,
};

// The message's text, with the file name put in where the text names one and
// the detail (a number, another message) where it has one.
std::string Text(Msg msg, std::string_view name = {}, std::string_view detail = {});

// Writes the bytes to standard output as they stand.
void Write(std::string_view bytes);
// The text and a line end.
void WriteLine(std::string_view text);
// The message and a line end: one line, two for kNoDisplay, which names the
// setting that helps.
void Say(Msg msg, std::string_view name = {}, std::string_view detail = {});

}  // namespace dosshell
