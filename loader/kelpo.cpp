// KELPO: the Doom string table loader. Writes the records of a string table
// into DOOM.EXE (version 1.2), after checking the table from end to end.

#include <cstdint>
#include <cstdio>
#include <string>

#include "directory_owner.h"
#include "dos_services.h"
#include "host_text.h"
#include "kelpo_main.h"
#include "release_check.h"
#include "standard_options.h"
#include "string_table.h"

using namespace dos;

namespace {

std::string ErrorText;
std::string TableName;
std::int16_t RecordCount = 0;
std::int16_t g_records_written = 0;  // records applied so far
std::int16_t g_records_shown = 0;    // the number on the screen

// The number of records applied, after "Inserting Strings" on line 2.
void ShowRecordsWritten() {
  MoveCursor(2, 19);
  PrintLine(FormatNumber(g_records_written));
  g_records_shown = g_records_written;
}

// A message that ends the run follows the exact number.
void CatchUpRecordsShown() {
  if (g_records_written != g_records_shown) ShowRecordsWritten();
}

// The exit status of a run that ends on a message of failure.
constexpr int kFailed = 1;

void Trap(int /*number*/) {
  CatchUpRecordsShown();
  PrintLine(ErrorText);
  EndRun(kFailed);
}

// DOOM.EXE cut short by another program while the table was applied: the
// records written after it would leave zeros where its code was.
[[noreturn]] void DoomExeShortened() {
  CatchUpRecordsShown();
  PrintLine("DOOM.EXE was cut short by another program while the table was applied.");
  PrintLine("DOOM.EXE is partly changed: put back a whole copy and apply the table again.");
  EndRun(kFailed);
}

// The table changed while it was applied: what was written so far stays.
[[noreturn]] void TableChanged() {
  CatchUpRecordsShown();
  PrintLine("The string table changed while it was applied: DOOM.EXE is partly");
  PrintLine("changed. Apply the table again to finish.");
  EndRun(kFailed);
}

void PrintHelp() {
  dos::PrintHostText(
      STDOUT_FILENO,
      "Usage: kelpo TABLE\n"
      "Writes the records of the string table TABLE (a DOS file name) into DOOM.EXE\n"
      "(DOOM 1.2) in the current directory, after checking the whole table.\n"
      "Exit status: 0 when the whole table was applied or the usage was shown;\n"
      "1 after any message of failure. See kelpo(1).\n");
}

// No table named: the example of the command line.
void ShowUsage() {
  PrintLine("EXAMPLE:  C:\\Kelpo mine.str");
  PrintLine("this program takes a string table file name as it's");
  PrintLine("argument, to make a string table use KelpoTab");
  EndRun();
}

void OpenTable() {
  ErrorText = "String Table file not found";
  OpenInput(TableName, 1);
  CloseFile(1);
  OpenBinary(TableName, 1);
}

void OpenDoomExe() {
  ErrorText = "DOOM.EXE not found";
  OpenInput("DOOM.exe", 2);
  CloseFile(2);
  // Written through a link, the file it leads to would change, outside the
  // DOOM directory or under another name. The file is opened once, without
  // following a link, and checked, locked, read and written through that one
  // opening: a name swapped for a link after the check changes nothing.
  if (!OpenBinaryOfItsOwn("doom.exe", 2)) {
    PrintLine("DOOM.EXE is a link; nothing was changed");
    EndRun(kFailed);
  }
  // One kelpo at a time on a DOOM.EXE: two at once would leave a mix of both
  // tables. The lock lasts until the run ends.
  if (!LockChannel(2)) {
    PrintLine("DOOM.EXE is in use by another program; nothing was changed");
    EndRun(kFailed);
  }
}

void ReadTableHeader() {
  if (ReadNext(1, 25) != kelpo::kTableHeader) {
    PrintLine(TableName + " is Not a string table");
    EndRun(kFailed);
  }
  ReadNext(1, 2);
}

void CheckDoomRelease() {
  // The anchor is read from the one opening of DOOM.EXE.
  const doom::Release* release = kelpo::AcceptedRelease([](std::int64_t position, std::size_t n) {
    std::string anchor;
    for (std::size_t i = 0; i < n; ++i)
      anchor += ReadAt(2, position + static_cast<std::int64_t>(i), 1);
    return anchor;
  });
  if (release == nullptr) {
    PrintLine("The DOOM exe is not string compatible with this program's");
    PrintLine("string table, it is probably not DOOM Ver1.2 - this is the");
    PrintLine("version you should be using.");
    EndRun(kFailed);
  }
}

void ShowTitle() {
  ClearScreen();
  PrintLine("Doom String Table loader by Pelmarsh");
  PrintLine("Inserting Strings");
}

// The whole table is read and checked before the first byte is written, so
// that a bad table never leaves DOOM.EXE half patched. The check notes where
// each record's data lies; applying the table then reads only the data, so
// every record is applied as it was checked.
kelpo::TableVerdict CheckWholeTable() {
  kelpo::TableVerdict verdict = kelpo::CheckTable(1, SolidLength(2));
  if (!verdict.sound) {
    if (verdict.error_number != 0) RunTimeError(verdict.error_number);
    PrintLine("String table is corrupt");
    EndRun(kFailed);
  }
  // A table changed while it was checked may not be what was checked.
  if (ChannelChanged(1)) {
    PrintLine("The string table changed while it was read; nothing was changed");
    EndRun(kFailed);
  }
  return verdict;
}

void ApplyRecords(const kelpo::TableVerdict& verdict) {
  RecordCount = verdict.record_count;
  for (std::int16_t k = 1; k <= RecordCount && k > 0; ++k) {
    const auto& record = verdict.records[static_cast<std::size_t>(k - 1)];
    if (record.Length > 0) {
      std::size_t length = static_cast<std::size_t>(record.Length);
      // A table cut short since the check no longer holds the data: only the
      // bytes read were written.
      if (CopyBytes(1, record.data_at, length, 2, record.Position) != length) TableChanged();
    }
    g_records_written = k;
    // Drawn when the screen shows it, and at the end.
    if (k == RecordCount || k == INT16_MAX || ScreenDue()) {
      ShowRecordsWritten();
      if (ChannelShortened(2)) DoomExeShortened();
    }
    if (k == INT16_MAX) break;
  }
}

// The main sequence, with one error trap: every run-time error of a step
// ends the run with the ErrorText of the step reached.
void Kelpo() {
  SetErrorTrap(Trap);
  ClearScreen();
  TableName = CommandTail();
  if (TableName.empty()) ShowUsage();
  OpenTable();
  OpenDoomExe();
  ReadTableHeader();
  CheckDoomRelease();
  ShowTitle();
  kelpo::TableVerdict verdict = CheckWholeTable();
  // Disk space for every record, before the first byte is written: a disk too
  // full for the table (or a file size limit) fails here and leaves DOOM.EXE
  // as it was, length included.
  ReserveSpace(2, verdict.spans);
  ApplyRecords(verdict);
  // What was written lasts through a power cut before the run reports it
  // done: the installer records the table as applied on the exit status.
  // The writes held back go out here, so the file is looked at once more.
  SyncChannel(2);
  if (ChannelShortened(2)) DoomExeShortened();
  // Changed under us while it was applied, some records may be another
  // table's.
  if (ChannelChanged(1)) TableChanged();
  CloseFile(1);
  CloseFile(2);
  EndRun();
}

}  // namespace

int kelpo::KelpoMain(int argc, char** argv) {
  if (AnswerStandardOption(argc, argv, "kelpo", PrintHelp)) return 0;
  if (!ActAsDirectoryOwner("kelpo")) return kFailed;
  return RunProgram(argc, argv, "KELPO", Kelpo);
}
