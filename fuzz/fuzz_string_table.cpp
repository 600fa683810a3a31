// The string-table reader over a real file: the table check that kelpo makes
// before it writes anything must agree with the pass that applies the table.
// When the check calls a table sound, the applying pass reads every record in
// full, with a position it can write at; when it names a failing record, the
// applying pass fails at that record in the same way. The input is the table
// after its header line.

#include <cstdint>
#include <string>
#include <string_view>

#include "dos_services.h"
#include "fuzz_support.h"
#include "string_table.h"

namespace {

constexpr int kCorrupt = -1;  // a wrong marker, or data cut short by the end of the file

struct Failure {
  int record = 0;  // 0: none
  int code = 0;    // kCorrupt or the run-time error number
};

// The applying pass, as kelpo makes it, and what stops it first. Each record
// is also read a second time the way the check reads it (data passed over),
// which must end at the same place with the same fields.
Failure ApplyingPass(std::int16_t& count) {
  using namespace dos;
  kelpo::StringRecord record, skipped;
  int k = 0;
  try {
    count = kelpo::RoundToInt16(kelpo::NumberValue(kelpo::ReadUntil(1, '\n')));
    for (k = 1; k <= count; ++k) {
      std::int64_t start = ChannelPosition(1);
      kelpo::RecordRead read = kelpo::ReadRecord(1, record, true);
      std::int64_t end = ChannelPosition(1);
      ReadAt(1, start, 0);
      kelpo::RecordRead skip = kelpo::ReadRecord(1, skipped, false);
      FUZZ_EXPECT(ChannelPosition(1) == end);
      FUZZ_EXPECT(skip.marker_ok == read.marker_ok && skip.complete == read.complete);
      FUZZ_EXPECT(skipped.Position == record.Position && skipped.Length == record.Length);
      FUZZ_EXPECT(skipped.Data.empty());

      if (!read.marker_ok) return {k, kCorrupt};
      FUZZ_EXPECT(record.Data.size() ==
                  static_cast<std::size_t>(record.Length > 0 ? record.Length : 0));
      // The first write fails before the missing data matters.
      if (record.Length > 0) {
        if (record.Position < 1) return {k, kBadRecordNumber};
        if (static_cast<std::int64_t>(record.Position) + record.Length - 1 > INT32_MAX)
          return {k, kOverflow};
      }
      if (!read.complete) return {k, kCorrupt};
    }
  } catch (const RunTimeFault& fault) {
    return {k, fault.number};
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string table = std::string(kelpo::kTableHeader) + "\r\n";
  table.append(reinterpret_cast<const char*>(data), size);
  FUZZ_EXPECT(fuzzsupport::WriteScratchFile("T.STR", table));

  dos::OpenBinary(fuzzsupport::ScratchDir() + "/T.STR", 1);
  FUZZ_EXPECT(dos::ReadNext(1, 25) == kelpo::kTableHeader);
  dos::ReadNext(1, 2);
  std::int64_t records_start = dos::ChannelPosition(1);
  kelpo::TableVerdict verdict = kelpo::CheckTable(1);

  dos::ReadAt(1, records_start, 0);
  std::int16_t count = 0;
  Failure failure = ApplyingPass(count);
  dos::CloseFile(1);

  if (verdict.sound) {
    FUZZ_EXPECT(failure.record == 0 && failure.code == 0);
    FUZZ_EXPECT(count == verdict.record_count);
  } else {
    int code = verdict.error_number != 0 ? verdict.error_number : kCorrupt;
    FUZZ_EXPECT(failure.record == verdict.failed_record);
    FUZZ_EXPECT(failure.code == code);
    FUZZ_EXPECT(!verdict.reason.empty());
  }
  return 0;
}
