// Binary file channels against a model: a sequence of reads, peeks, writes,
// copies from another file, skips, reservations and reopenings decoded from the input must leave
// the channel and, in the end, the file on disk exactly as a plain byte string says. The
// string-table reader and kelpo's writes rely on the window and the pending
// writes of the channel being invisible.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "file_channels.h"
#include "fuzz_support.h"
#include "run_errors.h"

namespace {

// With a 1-based start of at most 150000 and at most 20000 bytes, the channel file stays within
// 149999 + 20000 = 169999 bytes.
constexpr std::int64_t kMaxPosition = 150000;
constexpr std::size_t kMaxCount = 20000;

// Positions here count from 0 while the channel counts from 1, hence the "- 1" on the way in and
// the "+ 1" where positions are compared.
struct Model {
  std::string bytes;
  std::int64_t pos = 0;  // 0-based

  // The result has `count` bytes, zero-filled past the end of the file, but `pos` advances only
  // over bytes the file holds. With 10 bytes, Read(8, 5) gives two bytes and three zeros and
  // leaves `pos` at 10; Read(20, 5) gives five zeros and leaves it at 20.
  std::string Read(std::int64_t at, std::size_t count) {
    std::string out(count, '\0');
    std::int64_t size = static_cast<std::int64_t>(bytes.size());
    std::size_t held =
        at >= size ? 0 : std::min<std::size_t>(count, static_cast<std::size_t>(size - at));
    // The guard matters when `at` lies past the end: `replace` would throw for a source offset
    // beyond `bytes`.
    if (held > 0) out.replace(0, held, bytes, static_cast<std::size_t>(at), held);
    pos = at + static_cast<std::int64_t>(held);
    return out;
  }
  // A gap before the data becomes zeros: on a 4-byte file, Write(6, "ab") gives 8 bytes with zeros
  // at offsets 4 and 5. Empty data still moves `pos`.
  void Write(std::int64_t at, const std::string& data) {
    std::size_t end = static_cast<std::size_t>(at) + data.size();
    if (!data.empty()) {  // writing nothing does not extend the file
      if (bytes.size() < end) bytes.resize(end, '\0');
      bytes.replace(static_cast<std::size_t>(at), data.size(), data);
    }
    pos = at + static_cast<std::int64_t>(data.size());
  }
};

// Both ranges start at -1, so the invalid 1-based positions -1 and 0 are tried too.
std::int64_t Position(FuzzedDataProvider& in) {
  // Mostly near the start, where reads and writes meet; sometimes anywhere.
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(-1, 9000)
                          : in.ConsumeIntegralInRange<std::int64_t>(-1, kMaxPosition);
}

// Reads through a stream of its own, so call it only after the channel is closed; until then
// writes may still be pending.
std::string FileOnDisk(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string name = fuzzsupport::ScratchDir() + "/C.BIN";
  Model model;
  model.bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 9000));
  FUZZ_EXPECT(fuzzsupport::WriteScratchFile("C.BIN", model.bytes));

  // A second file, only read: the source of copies.
  Model source;
  source.bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 9000));
  FUZZ_EXPECT(fuzzsupport::WriteScratchFile("S.BIN", source.bytes));

  dos::FileChannels channels;
  channels.OpenBinary(name, 3);
  channels.OpenBinary(fuzzsupport::ScratchDir() + "/S.BIN", 4);
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    // 6 has no branch of its own and falls to the final else, which closes and reopens the
    // channel.
    int op = in.ConsumeIntegralInRange(0, 8);
    try {
      if (op == 0 || op == 1) {
        std::int64_t at = Position(in);
        // Op 1 writes a run of one letter, so a few input bytes are enough for a long write.
        std::string bytes =
            op == 0 ? in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, kMaxCount))
                    : std::string(in.ConsumeIntegralInRange<std::size_t>(0, kMaxCount), 'w');
        bool ok = at >= 1;
        try {
          channels.WriteAt(3, at, bytes);
        } catch (const dos::RunTimeFault& f) {
          // A refused write leaves the model as it was; `continue` also skips this step's position
          // and length checks.
          FUZZ_EXPECT(!ok && f.number == dos::kBadRecordNumber);
          continue;
        }
        FUZZ_EXPECT(ok);
        model.Write(at - 1, bytes);
      } else if (op == 2) {
        std::int64_t at = Position(in);
        std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxCount);
        std::string got;
        try {
          got = channels.ReadAt(3, at, count);
        } catch (const dos::RunTimeFault& f) {
          FUZZ_EXPECT(at < 1 && f.number == dos::kBadRecordNumber);
          continue;
        }
        FUZZ_EXPECT(at >= 1);
        // The model's read is needed for its side effect as well: it moves `model.pos` to where
        // the channel should now stand.
        FUZZ_EXPECT(got == model.Read(at - 1, count));
      } else if (op == 3) {
        std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxCount);
        FUZZ_EXPECT(channels.ReadNext(3, count) == model.Read(model.pos, count));
      } else if (op == 4) {
        std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxCount);
        std::int64_t length = static_cast<std::int64_t>(model.bytes.size());
        std::size_t held =
            model.pos >= length
                ? 0
                : std::min<std::size_t>(count, static_cast<std::size_t>(length - model.pos));
        // A skip stops at the end of the file. With 100 bytes, position 90 and count 30, it passes
        // 10.
        FUZZ_EXPECT(channels.SkipNext(3, count) == held);
        model.pos += static_cast<std::int64_t>(held);
      } else if (op == 5) {
        std::vector<dos::FileSpan> spans;
        for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n)
          spans.push_back({in.ConsumeIntegralInRange<std::int64_t>(1, kMaxPosition),
                           in.ConsumeIntegralInRange<std::int64_t>(-1, kMaxCount)});
        // Reserving zero-fills up to the furthest span end and moves no position: position 11 with
        // count 5 makes the file at least 15 bytes long. Counts of -1 and 0 reserve nothing.
        channels.Reserve(3, spans);
        for (const dos::FileSpan& s : spans)
          if (s.count > 0 &&
              model.bytes.size() < static_cast<std::size_t>(s.position - 1 + s.count))
            model.bytes.resize(static_cast<std::size_t>(s.position - 1 + s.count), '\0');
      } else if (op == 7) {
        // A peek shows the bytes at the position and moves nothing.
        std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxCount);
        std::string_view seen = channels.Peek(3, count);
        std::int64_t at = model.pos;
        std::string want = model.Read(at, count);
        // Model::Read has advanced the position, so it is put back.
        model.pos = at;
        std::size_t held =
            static_cast<std::int64_t>(model.bytes.size()) <= at
                ? 0
                : std::min<std::size_t>(count, model.bytes.size() - static_cast<std::size_t>(at));
        // The view may be longer than the bytes asked for, or shorter than `count` at the end of
        // the file; only the first `held` bytes are compared.
        FUZZ_EXPECT(seen.size() >= held);
        FUZZ_EXPECT(seen.substr(0, held) == std::string_view(want).substr(0, held));
      } else if (op == 8) {
        // The range reaches past the source's 9000-byte limit, so some copies find nothing to
        // read. The position in the target still moves to `at` then.
        std::int64_t from = in.ConsumeIntegralInRange<std::int64_t>(1, 12000);
        std::int64_t at = in.ConsumeIntegralInRange<std::int64_t>(1, kMaxPosition);
        std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMaxCount);
        std::size_t held = channels.Copy(4, from, count, 3, at);
        std::string bytes = source.Read(from - 1, count);
        // Read left `source.pos` after the last byte held, so the difference is the number copied:
        // with 100 source bytes, `from` 91 and count 30, it is 100 - 90 = 10.
        FUZZ_EXPECT(held == static_cast<std::size_t>(source.pos - (from - 1)));
        // Only the bytes the source holds are written.
        model.Write(at - 1, bytes.substr(0, held));
      } else {
        // Closing comes first so that pending writes reach the disk before the comparison.
        // Reopening must keep the contents and start at the first byte.
        channels.Close(3);
        FUZZ_EXPECT(FileOnDisk(name) == model.bytes);
        channels.OpenBinary(name, 3);
        model.pos = 0;
      }
    } catch (const dos::RunTimeFault&) {
      // The expected bad-position errors are caught inside their own branches, so one that arrives
      // here is a failure.
      FUZZ_EXPECT(false && "unexpected run-time error");
    }
    FUZZ_EXPECT(channels.Position(3) == model.pos + 1);
    FUZZ_EXPECT(channels.Length(3) == static_cast<std::int64_t>(model.bytes.size()));
  }
  channels.Close(3);
  FUZZ_EXPECT(FileOnDisk(name) == model.bytes);
  return 0;
}
