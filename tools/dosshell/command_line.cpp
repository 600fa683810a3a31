/*
 * Cuts command lines at blanks and tabs by moving a view forward and copying out the words. Quotes
 * have no special meaning.
 */
#include "command_line.h"

namespace dosshell {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view DropLeadingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

CommandLine ParseCommandLine(std::string_view line) {
  while (!line.empty() && (IsBlank(line.front()) || line.front() == '@')) line.remove_prefix(1);
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end]) && line[end] != '/') ++end;
  // The character that ended the word stays in rest: "@DEL/P X" gives "DEL" and "/P X".
  return {std::string(line.substr(0, end)), std::string(line.substr(end))};
}

std::vector<std::string> SplitArguments(std::string_view text) {
  std::vector<std::string> words;
  for (;;) {
    text = DropLeadingBlanks(text);
    // Checked after the blanks are dropped, so trailing blanks add no empty word.
    if (text.empty()) return words;
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    words.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
}

}  // namespace dosshell
