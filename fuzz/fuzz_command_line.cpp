// The interpreter's command-line parsing: the command word and the rest of the
// line, and the arguments split from the rest, must account for every
// character of the line, and no word may hold a separator.

#include <cstdint>
#include <string>
#include <string_view>

#include "ascii.h"
#include "command_line.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dosshell;
  std::string_view line(reinterpret_cast<const char*>(data), size);

  CommandLine command = ParseCommandLine(line);
  // What went before the word: blanks, tabs and "@" only.
  std::string_view lead = line.substr(0, line.size() - command.word.size() - command.rest.size());
  for (char c : lead) FUZZ_EXPECT(IsBlank(c) || c == '@');
  FUZZ_EXPECT(std::string(lead) + command.word + command.rest == line);
  for (char c : command.word) FUZZ_EXPECT(!IsBlank(c) && c != '/');
  if (!command.word.empty() || !command.rest.empty()) {
    char first = command.word.empty() ? command.rest[0] : command.word[0];
    FUZZ_EXPECT(!IsBlank(first) && first != '@');
  }
  if (!command.rest.empty()) FUZZ_EXPECT(IsBlank(command.rest[0]) || command.rest[0] == '/');

  std::string joined;
  for (const std::string& word : SplitArguments(command.rest)) {
    FUZZ_EXPECT(!word.empty());
    for (char c : word) FUZZ_EXPECT(!IsBlank(c));
    joined += word;
  }
  std::string kept;
  for (char c : command.rest)
    if (!IsBlank(c)) kept += c;
  FUZZ_EXPECT(joined == kept);

  std::string_view dropped = DropLeadingBlanks(line);
  FUZZ_EXPECT(dropped.empty() || !IsBlank(dropped[0]));
  FUZZ_EXPECT(line.ends_with(dropped));

  std::string upper = dos::UpperAscii(line);
  FUZZ_EXPECT(upper.size() == line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    FUZZ_EXPECT(upper[i] == (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c));
  }
  return 0;
}
