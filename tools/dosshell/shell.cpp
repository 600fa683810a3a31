/*
 * Carries one command line through to its exit status. RunLine runs a built-in or a program at
 * once, but for a batch file it only hands back the path. The loop in RunCommandLine then calls
 * RunBatchFile, which feeds the file's lines to RunLine, so chained batch files replace one
 * another instead of nesting.
 */
#include "shell.h"

#include <vector>

#include "command_line.h"
#include "messages.h"
#include "programs.h"
#include "run_errors.h"
#include "whole_file.h"
#include "window_check.h"

namespace dosshell {

namespace {

// Shown before each batch line while echo is on.
constexpr std::string_view kPrompt = "C:\\>";
// Where DOS stops reading a text file.
constexpr char kEndOfFile = '\x1a';

}  // namespace

LineResult RunLine(ShellState& state, std::string_view line) {
  CommandLine command = ParseCommandLine(line);
  if (command.word.empty()) {
    if (DropLeadingBlanks(command.rest).empty()) return {};
    Say(Msg::kBadCommand);
    return {1, {}};
  }
  try {
    // Built-ins are looked up first, so a program file of the same name is not reached by that
    // word.
    if (BuiltinHandler handler = FindBuiltin(command.word))
      return {handler(state, command.rest), {}};
    auto program = FindProgram(command.word);
    if (!program) {
      Say(Msg::kBadCommand);
      return {1, {}};
    }
    if (IsBatchFile(*program)) return {0, program->host_path};
    SyncChangedDirectories(state);
    return {RunFoundProgram(*program, command.rest, state.in_batch), {}};
  } catch (const dos::RunTimeFault& fault) {
    WriteLine(dos::ErrorMessage(fault.number));
    return {1, {}};
  }
}

LineResult RunBatchFile(ShellState& state, const std::string& host_path) {
  dos::WholeRead read = dos::ReadWholeFile(host_path);
  std::string& text = read.bytes;
  if (read.error != 0) {
    Say(Msg::kBatchFileMissing);
    return {1, {}};
  }
  if (std::size_t eof = text.find(kEndOfFile); eof != std::string::npos) text.resize(eof);

  // The lines that run: blank lines and labels left out.
  std::vector<std::string_view> lines;
  // The views collected in lines point into text, which must stay unchanged until the last line
  // has run.
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = DropLeadingBlanks(line);
    if (!line.empty() && line.front() != ':') lines.push_back(line);
  }
  // Asked before the first line runs, so that a refusal leaves no batch file half done.
  if (!BatchWindowsCanOpen(lines)) return {1, {}};

  state.in_batch = true;
  int status = 0;
  for (std::string_view line : lines) {
    // Echo is read anew for each line, so a change made by one line counts from the next.
    if (state.echo_on && line.front() != '@') WriteLine(std::string(kPrompt) + std::string(line));
    LineResult result = RunLine(state, line);
    if (result.batch) return result;
    // A failing line does not stop the file: statuses 1, then 0 end as 0, and a file with no lines
    // to run gives 0 too.
    status = result.status;
  }
  return {status, {}};
}

int RunCommandLine(ShellState& state, std::string_view line) {
  LineResult result = RunLine(state, line);
  while (result.batch) result = RunBatchFile(state, *result.batch);
  // Done before the status is chosen, because a failed sync turns even a 0 into 1.
  SyncChangedDirectories(state);
  return state.sync_failed ? 1 : result.status;
}

}  // namespace dosshell
