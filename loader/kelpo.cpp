// KELPO: the Doom string table loader. Writes the records of a string table
// into DOOM.EXE (version 1.2), after checking the table from end to end.

#include <cstdint>
#include <string>

#include "dos_services.h"
#include "string_table.h"

using namespace dos;
using kelpo::AnchorPosition;
using kelpo::AnchorText;
using kelpo::ReadRecord;
using kelpo::ReadUntil;
using kelpo::StringRecord;

namespace {

std::string ErrorText;
std::string TableName;
std::int16_t RecordCount = 0;

void Trap(int /*number*/) {
  PrintLine(ErrorText);
  EndRun();
}

std::int16_t ReadRecordCount() {
  return kelpo::RoundToInt16(kelpo::NumberValue(ReadUntil(1, '\n')));
}

void Kelpo() {
  SetErrorTrap(Trap);
  ClearScreen();
  TableName = CommandTail();
  if (TableName.empty()) {
    PrintLine("EXAMPLE:  C:\\Kelpo mine.str");
    PrintLine("this program takes a string table file name as it's");
    PrintLine("argument, to make a string table use KelpoTab");
    EndRun();
  }

  ErrorText = "String Table file not found";
  OpenInput(TableName, 1);
  CloseFile(1);
  OpenBinary(TableName, 1);

  ErrorText = "DOOM.EXE not found";
  OpenInput("DOOM.exe", 2);
  CloseFile(2);
  OpenBinary("doom.exe", 2);

  if (ReadNext(1, 25) != kelpo::kTableHeader) {
    PrintLine(TableName + " is Not a string table");
    EndRun();
  }
  ReadNext(1, 2);

  OpenBinary("Doom.exe", 4);
  std::string anchor;
  for (int i = 0; i <= 32; ++i) anchor += ReadAt(4, AnchorPosition + i, 1);
  CloseFile(4);
  if (anchor != AnchorText) {
    PrintLine("The DOOM exe is not string compatible with this program's");
    PrintLine("string table, it is probably not DOOM Ver1.2 - this is the");
    PrintLine("version you should be using.");
    EndRun();
  }

  ClearScreen();
  PrintLine("Doom String Table loader by Pelmarsh");
  PrintLine("Inserting Strings");

  std::int64_t records_start = ChannelPosition(1);
  // The whole table is read and checked before the first byte is written, so
  // that a bad table never leaves DOOM.EXE half patched.
  kelpo::TableVerdict verdict = kelpo::CheckTable(1);
  if (!verdict.sound) {
    if (verdict.error_number != 0) RunTimeError(verdict.error_number);
    PrintLine("String table is corrupt");
    EndRun();
  }

  // Disk space for every record, before the first byte is written: a disk too
  // full for the table (or a file size limit) fails here and leaves DOOM.EXE
  // as it was, length included.
  ReserveSpace(2, verdict.spans);

  ReadAt(1, records_start, 0);
  RecordCount = ReadRecordCount();
  StringRecord record;
  for (std::int16_t k = 1; k <= RecordCount && k > 0; ++k) {
    ReadRecord(1, record, true);
    if (record.Length > 0) WriteAt(2, record.Position, record.Data);
    MoveCursor(2, 19);
    PrintLine(FormatNumber(k));
    if (k == INT16_MAX) break;
  }
  CloseFile(1);
  CloseFile(2);
  EndRun();
}

}  // namespace

int main(int argc, char** argv) {
  return RunProgram(argc, argv, "KELPO", Kelpo);
}
