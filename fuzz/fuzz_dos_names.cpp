// DOS names on the host: normalising a path as typed, the DOS form of a host
// name, wildcard matching, and the directory search over host entries made
// from the input. The search must find a normal file whose DOS name matches
// whenever there is one, and never anything else.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos_names.h"
#include "file_search.h"
#include "fuzz_support.h"
#include "run_errors.h"

namespace {

bool IsDosNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 32 && !(c >= 'a' && c <= 'z') &&
         std::string_view("\"+,:;<=>[]|/\\").find(c) == std::string_view::npos;
}

// A normalised last part: capitals, at most 8.3, one dot at most, not empty.
void CheckNormalisedName(const std::string& name, bool wildcards) {
  FUZZ_EXPECT(!name.empty());
  if (name == "." || name == "..") return;
  for (char c : name) {
    FUZZ_EXPECT(IsDosNameChar(c));
    if (!wildcards) FUZZ_EXPECT(c != '*' && c != '?');
  }
  std::size_t dot = name.find('.');
  std::size_t base = dot == std::string::npos ? name.size() : dot;
  FUZZ_EXPECT(base >= 1 && base <= 8);
  if (dot != std::string::npos) {
    FUZZ_EXPECT(name.find('.', dot + 1) == std::string::npos);
    FUZZ_EXPECT(name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 3);
  }
}

std::optional<dos::DosPath> Parse(const std::string& typed, bool wildcards) {
  try {
    return dos::ParseDosPath(typed, wildcards);
  } catch (const dos::RunTimeFault& f) {
    FUZZ_EXPECT(f.number == dos::kBadFileName || f.number == dos::kDeviceUnavailable);
    return std::nullopt;
  }
}

void CheckParse(const std::string& typed) {
  std::optional<dos::DosPath> plain = Parse(typed, false), wild = Parse(typed, true);
  // Allowing wildcards only ever accepts more.
  if (plain) {
    FUZZ_EXPECT(wild && wild->name == plain->name && wild->dirs == plain->dirs &&
                wild->absolute == plain->absolute);
  }
  if (!wild) return;
  CheckNormalisedName(wild->name, true);
  for (const std::string& d : wild->dirs) CheckNormalisedName(d, false);
  // A normalised path normalises to itself.
  std::string again = wild->absolute ? "\\" : "";
  for (const std::string& d : wild->dirs) again += d + "\\";
  again += wild->name;
  std::optional<dos::DosPath> twice = Parse(again, true);
  FUZZ_EXPECT(twice && twice->name == wild->name && twice->dirs == wild->dirs &&
              twice->absolute == wild->absolute);
}

void CheckDosForm(const std::string& host) {
  std::optional<std::string> form = dos::DosFormOf(host);
  if (!form) return;
  CheckNormalisedName(*form, false);
  std::optional<dos::DosPath> parsed = Parse(*form, false);
  FUZZ_EXPECT(parsed && parsed->name == *form && parsed->dirs.empty());
  FUZZ_EXPECT(dos::DosWildcardMatch(*form, *form));
  FUZZ_EXPECT(dos::DosWildcardMatch("*.*", *form));
  FUZZ_EXPECT(dos::DosWildcardMatch("????????.???", *form));
}

// Host names that a directory can hold.
bool UsableHostName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

void CheckSearch(FuzzedDataProvider& in, const std::string& typed) {
  // Entries of the scratch directory: normal files, and now and then a
  // directory, which the search must pass over.
  struct Entry {
    std::string host;
    bool directory;
  };
  std::vector<Entry> entries;
  fuzzsupport::ClearScratchDir();
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    Entry e{in.ConsumeRandomLengthString(16), in.ConsumeIntegralInRange(0, 5) == 0};
    if (!UsableHostName(e.host)) continue;
    if (e.directory) {
      if (::mkdir((fuzzsupport::ScratchDir() + "/" + e.host).c_str(), 0755) != 0) continue;
    } else {
      if (!fuzzsupport::WriteScratchFile(e.host, "x")) continue;
    }
    entries.push_back(e);
  }
  // The search in the scratch directory only: no other directory, no drive.
  if (typed.find_first_of("\\/:") != std::string::npos) return;
  std::optional<dos::DosPath> pattern = Parse(typed, true);
  std::string found;
  try {
    found = dos::FindFirstName(fuzzsupport::ScratchDir() + "/" + typed);
  } catch (const dos::RunTimeFault&) {
    FUZZ_EXPECT(!pattern);
    return;
  }
  FUZZ_EXPECT(pattern.has_value());
  bool any = false, listed = false;
  for (const Entry& e : entries) {
    std::optional<std::string> form = dos::DosFormOf(e.host);
    if (e.directory || !form || !dos::DosWildcardMatch(pattern->name, *form)) continue;
    any = true;
    if (*form == found) listed = true;
  }
  FUZZ_EXPECT(any == !found.empty());
  if (!found.empty()) FUZZ_EXPECT(listed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::string typed = in.ConsumeRandomLengthString(64);
  std::string host = in.ConsumeRandomLengthString(32);
  CheckParse(typed);
  if (UsableHostName(host)) CheckDosForm(host);
  // Without wildcards a name matches itself and nothing else.
  std::optional<std::string> form = UsableHostName(host) ? dos::DosFormOf(host) : std::nullopt;
  std::optional<dos::DosPath> name = Parse(typed, false);
  if (form && name && name->name != "." && name->name != "..")
    FUZZ_EXPECT(dos::DosWildcardMatch(name->name, *form) == (name->name == *form));
  CheckSearch(in, typed);
  return 0;
}
