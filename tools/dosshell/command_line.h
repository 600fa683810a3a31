// Taking a command line apart the way COMMAND.COM does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dosshell {

struct CommandLine {
  std::string word;  // the command's name as typed, any letter case
  std::string rest;  // everything after it, from the character that ended the word
};

bool IsBlank(char c);  // blank or tab
std::string_view DropLeadingBlanks(std::string_view text);

// Drops leading blanks, tabs and "@"; the word runs up to a blank, a tab or "/".
CommandLine ParseCommandLine(std::string_view line);

// The words of an argument text, split at blanks and tabs.
std::vector<std::string> SplitArguments(std::string_view text);

}  // namespace dosshell
