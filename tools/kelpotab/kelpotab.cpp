// KELPOTAB: makes the string tables that kelpo writes into DOOM.EXE, and reads
// them back with kelpo's own table reader.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "dos_names.h"
#include "host_path.h"
#include "host_text.h"
#include "own_console.h"
#include "release_check.h"
#include "run_errors.h"
#include "standard_options.h"
#include "table_inspect.h"
#include "table_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace kelpotab;

constexpr int kFailure = 1;
// Given only by main's handler for UsageError, so a wrong command line has to be reported through
// Refuse to get this status.
constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "Usage: kelpotab make ORIGINAL MODIFIED TABLE [UNDO]\n"
    "       kelpotab show TABLE\n"
    "       kelpotab check [--strict] TABLE EXE\n"
    "       kelpotab --help | --version\n";

// Handed to dos::AnswerStandardOption as a callback. The release names come from kelpo, while the
// limits and sizes are fixed text to be kept in step with the code by hand. The 15 to 19 bytes are
// the 8 fixed ones, six position digits and one to five length digits.
void PrintHelp() {
  std::cout << kUsage
            << "\n"
               "Makes and examines the string tables that kelpo writes into DOOM.EXE ("
            << kelpo::TakenReleaseNames()
            << ").\n"
               "A table is the line \"Kelpo Ver1.0 String Table\", a line with the number of\n"
               "records, then for each record a line \"##,POSITION,LENGTH\", LENGTH bytes of\n"
               "data and a line end; every line ends in CR LF.\n"
               "\n"
               "  make   Compare ORIGINAL and MODIFIED, two executables of the same size, and\n"
               "         write TABLE, whose records turn ORIGINAL into MODIFIED; with UNDO,\n"
               "         also write the table that turns MODIFIED back into ORIGINAL.\n"
               "         Each record covers a run of changed bytes. Nearby runs share a\n"
               "         record: a run joins the record before it when fewer unchanged bytes\n"
               "         lie between them than the run's own record would spend on framing\n"
               "         (\"##,\", position, comma, length and two CR LF pairs: 8 bytes plus\n"
               "         the digits of position and length, 15 to 19 bytes at six-digit\n"
               "         positions), so the table never grows by it. The unchanged bytes in\n"
               "         between are written back as they are. No record holds more than\n"
               "         32767 bytes, and a table holds at most 32767 records. Each file is\n"
               "         written whole or not at all. Refuses, writing nothing, what\n"
               "         check --strict refuses: an ORIGINAL of a release kelpo does not\n"
               "         write into, a text that runs into the next string.\n"
               "  show   Read TABLE exactly as kelpo reads it and list its records (number,\n"
               "         1-based position, length and the first bytes of data), or tell which\n"
               "         record is wrong, at which byte offset of TABLE it begins, and why.\n"
               "         Warns, naming the line (TABLE:LINE:), about what kelpo takes without\n"
               "         a word: line ends other than CR LF, records or bytes after those the\n"
               "         count says, lengths that leave data unread, records all in the\n"
               "         message texts of a release kelpo refuses, and number texts that DOS\n"
               "         reads only in part (\"4300x1\" is position 4300).\n"
               "  check  Tell whether kelpo would accept TABLE for EXE (TABLE sound and EXE\n"
               "         a release kelpo writes into, told by its anchor text) and whether\n"
               "         EXE already holds the bytes of the table. Warns as show does, and\n"
               "         about records past the end of EXE (kelpo grows the file to take\n"
               "         them) and texts that run past the end of the string they start in,\n"
               "         into the next one. With --strict, any warning makes the check fail.\n"
               "\n"
               "Exit status: 0 on success; 1 when the table is not sound, kelpo would\n"
               "refuse it, or a file cannot be read or written; 2 for a wrong command line.\n"
               "See kelpotab(1).\n";
}

// Not derived from std::exception, so the general handler in main cannot catch it and turn a
// status of 2 into 1.
struct UsageError {
  std::string message;
};

// As it never returns, callers need no return after a failed test, and Run can end on a call to
// it.
[[noreturn]] void Refuse(const std::string& message) {
  throw UsageError{message};
}

// Asks the file system first, which sees through links and different spellings of existing files.
// When that does not say yes, as for a table yet to be made, the resolved paths are compared
// instead. A path that cannot be resolved counts as different.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec, ec_a, ec_b;
  if (fs::equivalent(dos::HostPath(a), dos::HostPath(b), ec)) return true;
  fs::path canonical_a = fs::weakly_canonical(dos::HostPath(a), ec_a),
           canonical_b = fs::weakly_canonical(dos::HostPath(b), ec_b);
  return !ec_a && !ec_b && canonical_a == canonical_b;
}

// Adds a bare s, so the words passed must form their plural that way: 1 gives "1 record", 0 gives
// "0 records", and "more warning" becomes "3 more warnings".
std::string Plural(std::int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// What kelpo prints when it stops at this verdict (it checks the whole table
// before it writes).
std::string LoaderMessage(const kelpo::TableVerdict& v) {
  // An error number of 0 marks a record judged bad without a run-time error, for example one with
  // too few data bytes. A run-time error, whatever its number, ends in the other message.
  return v.error_number == 0 ? "String table is corrupt" : "DOOM.EXE not found";
}

// Call it only for a table that is not sound, since InspectTable fills in the offset and the
// detail in that case alone. Record 0 stands for the count line. A bad third record gives "record
// 3 at byte offset ...", then the reason and, in parentheses, what was found there.
std::string FailureText(const TableReport& r) {
  const kelpo::TableVerdict& v = r.verdict;
  std::string where =
      v.failed_record == 0 ? "the record count" : "record " + std::to_string(v.failed_record);
  return where + " at byte offset " + std::to_string(r.failure_offset) + ": " + v.reason + " (" +
         r.failure_detail + ")";
}

void PrintSoundness(const std::string& path, const TableReport& r) {
  // A count below zero is shown as 0, in line with InspectTable, which then lists no records.
  std::int16_t count = r.verdict.record_count;
  std::cout << path << ": a sound string table of " << Plural(count > 0 ? count : 0, "record")
            << "\n";
}

// Warnings of one kind are listed up to this many, then counted.
constexpr std::size_t kWarningsListed = 10;

// Warns that the header's end is not CR LF; whether it did.
bool WarnHeaderEnd(const std::string& path, const TableReport& r) {
  // The line end is examined only after the header has matched, so with a wrong header the flag
  // means nothing and no warning is given.
  if (!r.header_ok || r.header_end_crlf) return false;
  std::cerr << "kelpotab: warning: " << path
            << ":1: the header is not followed by CR LF; kelpo takes the next 2 bytes as its end "
               "whatever they are: use CR LF\n";
  return true;
}

// Warns about the number texts read only in part; how many there are.
std::size_t WarnPartlyRead(const std::string& path, const TableReport& r) {
  // The loop stops at the listing limit, but the full number is returned, and that is what check
  // adds to its count of warnings.
  for (std::size_t i = 0; i < r.partly_read.size() && i < kWarningsListed; ++i) {
    const PartlyRead& p = r.partly_read[i];
    // Record 0 is the count text, which gets no record prefix and another wording. A position text
    // "4300x1" in record 2 comes out as record 2, position 4300 from "4300", never "x1".
    std::string where = p.record == 0 ? "" : "record " + std::to_string(p.record) + ": ";
    std::string value = p.record == 0 ? "a count of " + std::to_string(p.value)
                                      : std::string(p.field) + " " + std::to_string(p.value);
    std::cerr << "kelpotab: warning: " << path << ": " << where << "DOS reads the " << p.field
              << " text " << Quoted(p.read + p.rest) << " only in part: " << value << " from "
              << Quoted(p.read) << ", never " << Quoted(p.rest) << "\n";
  }
  if (r.partly_read.size() > kWarningsListed)
    std::cerr << "kelpotab: warning: " << path << ": "
              << Plural(static_cast<std::int64_t>(r.partly_read.size() - kWarningsListed),
                        "more number text")
              << " read only in part\n";
  return r.partly_read.size();
}

// Warns about the records that reach past the end of the executable, which
// kelpo grows to take them; how many there are.
std::size_t WarnPastTheEnd(const std::string& exe_path, std::int64_t exe_size,
                           const TableReport& r) {
  std::size_t found = 0;
  // The highest position a record reaches, at first the present size. Positions count from 1, so
  // this is also the size the file would grow to.
  std::int64_t grown = exe_size;
  for (const ListedRecord& l : r.records) {
    if (l.record.Length <= 0) continue;
    // Held in 64 bits, because a position near 2147483647 plus a length would overflow 32.
    const std::int64_t first = l.record.Position, last = first + l.record.Length - 1;
    // With a size of 100, 2 bytes at position 99 end at 100 and fit; 4 bytes there end at 102 and
    // "run" past the end, while a record at 101 "lies" past it.
    if (last <= exe_size) continue;
    grown = std::max(grown, last);
    // Comes after grown is updated, so that records too many to list still add to the final size
    // and to the total.
    if (++found > kWarningsListed) continue;
    std::cerr << "kelpotab: warning: record " << l.number << " (position " << first << ", length "
              << l.record.Length << ") " << (first > exe_size ? "lies" : "runs")
              << " past the end of " << exe_path << " (" << Plural(exe_size, "byte") << ")\n";
  }
  if (found > kWarningsListed)
    std::cerr << "kelpotab: warning: "
              << Plural(static_cast<std::int64_t>(found - kWarningsListed), "more record")
              << " past the end of " << exe_path << "\n";
  if (found > 0)
    std::cerr << "kelpotab: warning: kelpo would grow " << exe_path << " from " << exe_size
              << " to " << Plural(grown, "byte") << "\n";
  return found;
}

// Warns about what the author of the table cannot have meant, placed as a
// compiler places its warnings (TABLE:LINE:); how many warnings there are.
std::size_t WarnLayout(const std::string& path, const std::vector<Warning>& warnings) {
  for (std::size_t i = 0; i < warnings.size() && i < kWarningsListed; ++i) {
    const Warning& w = warnings[i];
    std::cerr << "kelpotab: warning: " << path;
    if (w.line > 0) std::cerr << ":" << w.line;
    std::cerr << ": " << w.text << "\n";
  }
  if (warnings.size() > kWarningsListed)
    std::cerr << "kelpotab: warning: " << path << ": "
              << Plural(static_cast<std::int64_t>(warnings.size() - kWarningsListed),
                        "more warning")
              << " of the table's layout\n";
  return warnings.size();
}

// The warnings of the table alone, read whole from `path`: its layout, and
// records made for a release kelpo does not write into.
std::vector<Warning> TableWarnings(const std::string& path, const TableReport& r) {
  const std::string table = ReadInput(path);
  std::vector<Warning> warnings = LayoutWarnings(r, table);
  // String tables change message texts alone: a table whose every record
  // lies in the texts of a release kelpo does not write into is made for it.
  const doom::Release* made_for = nullptr;
  std::size_t records = 0;
  for (const ListedRecord& l : r.records) {
    // Such a record writes no bytes, so it says nothing about which release the table is for.
    if (l.record.Length <= 0) continue;
    const doom::Release* refused = RefusedReleaseOfRecord(l.record.Position, l.record.Length);
    // One record outside the texts of a refused release, or in those of a second one, is enough to
    // leave the table without this warning. The layout warnings found before still go back to the
    // caller.
    if (refused == nullptr || (made_for != nullptr && refused != made_for)) return warnings;
    made_for = refused;
    ++records;
  }
  if (made_for != nullptr)
    warnings.push_back({TableLines(table).LineAt(r.records.front().offset),
                        (records == 1 ? std::string("its one record writes")
                                      : "all " + std::to_string(records) + " records write") +
                            " into the message texts of DOOM " + std::string(made_for->name) +
                            " (positions " + std::to_string(made_for->texts_first) + " to " +
                            std::to_string(made_for->texts_last) +
                            "): the table is made for DOOM " + std::string(made_for->name) +
                            ", and kelpo writes only into " + kelpo::TakenReleaseNames()});
  return warnings;
}

// Records whose text runs past the end of the string it starts in, in the
// message texts of the executable's release.
std::vector<Warning> OverrunWarnings(const std::string& table_path, const TableReport& r,
                                     std::string_view exe) {
  std::vector<Warning> warnings;
  if (ProbedRelease(exe) == nullptr) return warnings;
  const TableLines lines(ReadInput(table_path));
  for (const ListedRecord& l : r.records) {
    std::string overrun = StringOverrun(l.record.Position, l.record.Data, exe);
    if (!overrun.empty())
      warnings.push_back(
          {lines.LineAt(l.offset), "record " + std::to_string(l.number) + ": " + overrun});
  }
  return warnings;
}

// Why kelpo refuses an executable: the release it is, when the probes tell
// one, or the anchor it lacks.
std::string WhyRefused(const std::string& exe_path, std::string_view exe) {
  // The probes and the anchor are separate tests. If the probes name a release kelpo does not
  // take, that alone is the answer. Otherwise, even for a release it takes, the text lists each
  // accepted anchor, since check comes here after none of them matched.
  const doom::Release* probed = ProbedRelease(exe);
  if (probed != nullptr && !kelpo::LoaderTakes(*probed))
    return exe_path + " is DOOM " + std::string(probed->name) + ", and kelpo writes only into " +
           kelpo::TakenReleaseNames();
  std::string why;
  for (const doom::Release& release : doom::kDoomReleases) {
    if (!kelpo::LoaderTakes(release)) continue;
    why += (why.empty() ? exe_path + " lacks the DOOM " : ", and the DOOM ") +
           std::string(release.name) + " anchor text \"" + std::string(release.anchor.text) +
           "\" at position " + std::to_string(release.anchor.position);
  }
  return why;
}

// Lists records even when the table is not sound: InspectTable keeps those before the failing one,
// which shows how far the reading got. Warnings leave the status at 0; a wrong header or an
// unsound table makes it kFailure.
int Show(const std::vector<std::string>& args) {
  if (args.size() != 1) Refuse("show wants TABLE");
  const std::string& path = args[0];
  TableReport r = InspectTable(path);
  if (!r.header_ok) {
    std::cerr << "kelpotab: " << path << ": not a string table: it does not begin with \""
              << kelpo::kTableHeader << "\"\n";
    return kFailure;
  }
  WarnHeaderEnd(path, r);
  if (r.verdict.sound) PrintSoundness(path, r);
  if (!r.records.empty()) {
    dos::PrintHostText(STDOUT_FILENO, "%6s %11s %6s  %s\n", "#", "position", "length", "data");
    for (const ListedRecord& l : r.records)
      dos::PrintHostText(STDOUT_FILENO, "%6d %11d %6d  \"%s\"\n", l.number, l.record.Position,
                         l.record.Length, Preview(l.record.Data, 40).c_str());
    // Sends the listing out before the messages below reach stderr, which keeps them in order when
    // both streams go to one terminal.
    std::fflush(stdout);
  }
  if (!r.verdict.sound) {
    WarnLayout(path, TableWarnings(path, r));
    std::cerr << "kelpotab: " << path << ": not sound: " << FailureText(r) << "\n"
              << "kelpotab: kelpo would write nothing and print \"" << LoaderMessage(r.verdict)
              << "\"\n";
    return kFailure;
  }
  std::cout.flush();
  WarnPartlyRead(path, r);
  WarnLayout(path, TableWarnings(path, r));
  return 0;
}

// Collects what speaks against the table and against the executable rather than stopping at the
// first, so one run can name both. Both files have to be readable, though: an error in reading
// either is thrown and ends the check in main.
int Check(const std::vector<std::string>& args, bool strict) {
  if (args.size() != 2) Refuse("check wants TABLE EXE");
  const std::string &table_path = args[0], &exe_path = args[1];
  const std::string exe = ReadInput(exe_path);
  TableReport r = InspectTable(table_path);

  std::vector<std::string> refusals;
  std::size_t warnings = 0;
  if (!r.header_ok) {
    refusals.push_back(table_path + " is not a string table (kelpo prints \"" +
                       dos::HostPathText(dos::HostPath(table_path).filename()) +
                       " is Not a string table\")");
  } else {
    warnings += WarnHeaderEnd(table_path, r) ? 1 : 0;
    if (r.verdict.sound)
      PrintSoundness(table_path, r);
    else
      refusals.push_back(table_path + " is not sound: " + FailureText(r));
    std::cout.flush();
    warnings += WarnPartlyRead(table_path, r);
    warnings += WarnLayout(table_path, TableWarnings(table_path, r));
    // A table that is not sound is not written at all, so what its records would do to the
    // executable matters only once it is sound.
    if (r.verdict.sound) {
      warnings += WarnPastTheEnd(exe_path, static_cast<std::int64_t>(exe.size()), r);
      warnings += WarnLayout(table_path, OverrunWarnings(table_path, r, exe));
    }
  }
  if (const doom::Release* taken = LoaderReleaseOf(exe))
    std::cout << exe_path << ": the DOOM " << taken->name << " anchor text is at position "
              << taken->anchor.position << "\n";
  else
    refusals.push_back(WhyRefused(exe_path, exe));

  if (!refusals.empty()) {
    for (const std::string& why : refusals) std::cerr << "kelpotab: " << why << "\n";
    std::cerr << "kelpotab: kelpo would refuse " << table_path << " for " << exe_path << "\n";
    return kFailure;
  }
  std::cout << "kelpo would accept " << table_path << " for " << exe_path << "\n";
  // With no refusals the table is sound, so r.records is complete. Where records overlap, the
  // comparison takes the last one's bytes, so a byte written twice is counted once at most.
  ImageDifference d = DifferenceFrom(r.records, exe);
  if (d.bytes == 0) {
    std::cout << exe_path << " already holds the bytes of the table\n";
  } else {
    std::cout << exe_path << " does not hold the bytes of the table yet: kelpo would change "
              << Plural(d.bytes, "byte") << " (" << d.records << " of "
              << Plural(static_cast<std::int64_t>(r.records.size()), "record") << ")\n";
    // Asked only when there is something to write, and told as a note: it is not added to the
    // warnings and does not make --strict fail.
    if (::access(exe_path.c_str(), W_OK) != 0)
      std::cerr << "kelpotab: note: " << exe_path
                << " cannot be written; kelpo would stop at its first write\n";
  }
  if (strict && warnings > 0) {
    std::cout.flush();
    std::cerr << "kelpotab: check --strict fails on "
              << Plural(static_cast<std::int64_t>(warnings), "warning") << "\n";
    return kFailure;
  }
  return 0;
}

// Lists the records whose texts would run into the next string of the
// original; whether there are any.
bool RunIntoNextString(const std::vector<Record>& records, const std::string& original,
                       const std::string& original_path, const std::string& modified_path) {
  std::size_t overruns = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    // The strings are measured in the original, since that is the file the table is to be written
    // into.
    std::string overrun = StringOverrun(records[k].position, records[k].data, original);
    // The empty test comes first, so ++overruns counts only records that gave a message. With 12
    // of them, 10 are listed and the line below still says 12.
    if (overrun.empty() || ++overruns > kWarningsListed) continue;
    std::cerr << "kelpotab: " << modified_path << ": record " << k + 1 << ": " << overrun << "\n";
  }
  if (overruns == 0) return false;
  std::cerr << "kelpotab: " << Plural(static_cast<std::int64_t>(overruns), "record")
            << " would run into the next string of " << original_path
            << " (check --strict refuses them); no table written\n";
  return true;
}

// The checks that can refuse all come before ReplaceFiles, so a refused request leaves the files
// on disk as they were.
int Make(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) Refuse("make wants ORIGINAL MODIFIED TABLE [UNDO]");
  const std::string &original_path = args[0], &modified_path = args[1], &table_path = args[2];
  std::optional<std::string> undo_path;
  if (args.size() == 4) undo_path = args[3];
  // From index 2 on stand the files to be written. Without this test a slip in the order of the
  // arguments could replace an executable with a table.
  for (std::size_t i = 2; i < args.size(); ++i)
    if (SameFile(args[i], original_path) || SameFile(args[i], modified_path))
      Refuse(args[i] + " is one of the executables; name another file for the table");
  if (undo_path && SameFile(table_path, *undo_path)) Refuse("TABLE and UNDO name the same file");

  const std::string original = ReadInput(original_path);
  const std::string modified = ReadInput(modified_path);
  // Apart from the rule in the message, the byte loop near the end indexes both strings with one
  // counter and needs them equally long.
  if (original.size() != modified.size()) {
    std::cerr << "kelpotab: " << original_path << " and " << modified_path << " differ in size ("
              << original.size() << " and " << modified.size()
              << " bytes); a string table cannot change the size of a file\n";
    return kFailure;
  }
  // What check --strict would refuse of the table, made refuses to write: a
  // table for a release kelpo does not write into, and texts that run into
  // the next string.
  const doom::Release* probed = ProbedRelease(original);
  // Refuses only a release the probes can name. When they name none, probed is null and the
  // comparison goes on.
  if (probed != nullptr && !kelpo::LoaderTakes(*probed)) {
    std::cerr << "kelpotab: " << WhyRefused(original_path, original)
              << ": kelpo would refuse the table; no table written\n";
    return kFailure;
  }
  const std::vector<Span> spans = ChangedSpans(original, modified);
  // Tested before any record is built, because the count in a table is read as a signed 16-bit
  // number, which ends at 32767.
  if (spans.size() > kMaxRecords) {
    std::cerr << "kelpotab: the changes need " << spans.size()
              << " records, and a string table holds at most " << kMaxRecords
              << "; no table written\n";
    return kFailure;
  }
  const std::vector<Record> records = RecordsOf(spans, modified);
  if (RunIntoNextString(records, original, original_path, modified_path)) return kFailure;
  const std::string table = FormatTable(records);
  std::string undo;
  std::vector<OutputFile> outputs = {{table_path, table}};
  if (undo_path) {
    // The spans are the same and only the bytes come from the other file, so the undo records
    // match the table's one for one in position and length.
    undo = FormatTable(RecordsOf(spans, original));
    outputs.push_back({*undo_path, undo});
  }
  ReplaceFiles(outputs);

  std::int64_t changed = 0, written = 0;
  // The two counts may differ, because a span can take in unchanged bytes between close runs. Two
  // runs of 3 bytes with 5 unchanged ones between them in one span give 6 changed and 11 written.
  for (std::size_t i = 0; i < original.size(); ++i) changed += original[i] != modified[i];
  for (const Span& s : spans) written += static_cast<std::int64_t>(s.length);
  std::cout << table_path << ": " << Plural(static_cast<std::int64_t>(spans.size()), "record")
            << ", " << Plural(changed, "changed byte") << " (" << written << " written)\n";
  if (undo_path)
    std::cout << *undo_path << ": the same records with the bytes of " << original_path << "\n";
  return 0;
}

// Options may stand before or after the command, and -- makes the rest plain arguments, so a file
// whose name begins with a dash can be named.
int Run(int argc, char** argv) {
  std::vector<std::string> args;
  bool options = true, strict = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a == "--strict") {
      strict = true;
    } else if (options && a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here; the size test lets it pass as an argument.
      Refuse("unknown option " + a);
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) Refuse("no command given");
  // A copy, not a reference, since the erase below removes the element it comes from.
  const std::string command = args[0];
  args.erase(args.begin());
  if (strict && command != "check") Refuse("--strict goes with check only");
  if (command == "make") return Make(args);
  if (command == "show") return Show(args);
  if (command == "check") return Check(args, strict);
  Refuse("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  // Declared outside the try block, so that it is destroyed only after the handlers have printed
  // their message.
  dos::ConsoleHeldAtEnd hold;  // a double-click's window stays until a key
  try {
    // Has to come before Run, which would refuse --help and --version as unknown options.
    if (dos::AnswerStandardOption(argc, argv, "kelpotab", PrintHelp)) return 0;
    return Run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "kelpotab: " << e.message << "\n" << kUsage << "Try 'kelpotab --help'.\n";
    return kUsageError;
  } catch (const dos::RunTimeFault& e) {
    std::cerr << "kelpotab: " << e.what() << "\n";
  } catch (const std::exception& e) {
    std::cerr << "kelpotab: " << e.what() << "\n";
  }
  return kFailure;
}
