// File channels on real files: 1-based positions, reads past the end, growth,
// buffering, the open modes and their errors.

#include "file_channels.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "file_room.h"
#include "scratch_dir.h"
#include "support.h"

using dos::FileChannels;
using testsupport::ReadFile;
using testsupport::WriteFile;
using unit::ErrorOf;
using unit::Printable;
using namespace std::string_literals;

namespace {

// Drives numbered file channels against real files in a scratch directory. Single operations are
// checked against tables of bytes, positions and error numbers; long random runs are checked
// against copies of the files kept in memory. Channel positions count from 1 and string indexes
// from 0, so the two differ by one wherever they meet. File contents are read back only after the
// channel is closed, since writes may be held back until then. The random runs use fixed seeds, so
// a failure can be repeated.
std::vector<std::string> Entries() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  // The directory iterator promises no order, so the names are sorted to compare with a fixed
  // list. Capitals sort before small letters: DOOM.BAT comes before out.txt.
  std::sort(names.begin(), names.end());
  return names;
}

class Channels : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the channels are closed before this directory
  // object goes.
  testsupport::ScratchCurrentDir dir_;
  FileChannels ch_;
};

TEST_F(Channels, ReadAtCountsFromOneAndFillsPastTheEndWithZeroBytes) {
  WriteFile("abc.bin", "abcde");
  ch_.OpenBinary("ABC.BIN", 1);
  EXPECT_EQ(ch_.Position(1), 1);
  // A read moves the position past the bytes that exist, not past those asked for. Reading 4 at
  // position 4 of "abcde" gives "de" and two zero bytes and ends at 6, not 8. A read that begins
  // beyond the end finds nothing and leaves the position where it began, as 10 stays 10.
  struct Case {
    std::int64_t position;
    std::size_t count;
    std::string bytes;
    std::int64_t position_after;
  } const cases[] = {
      {1, 5, "abcde", 6},   {2, 1, "b", 3},       {5, 1, "e", 6}, {4, 4, "de\0\0"s, 6},
      {6, 3, "\0\0\0"s, 6}, {10, 2, "\0\0"s, 10}, {3, 0, "", 3},  {1, 0, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ReadAt " << c.position << ", " << c.count);
    EXPECT_EQ(Printable(ch_.ReadAt(1, c.position, c.count)), Printable(c.bytes));
    EXPECT_EQ(ch_.Position(1), c.position_after);
  }
  // Reads past the end must not have made the file longer.
  EXPECT_EQ(ch_.Length(1), 5);
}

TEST_F(Channels, ReadNextGoesOnFromTheLastByteThatExists) {
  WriteFile("abc.bin", "abcde");
  ch_.OpenBinary("abc.bin", 1);
  EXPECT_EQ(ch_.ReadNext(1, 2), "ab");
  EXPECT_EQ(ch_.ReadNext(1, 2), "cd");
  EXPECT_EQ(Printable(ch_.ReadNext(1, 2)), Printable("e\0"s));
  EXPECT_EQ(ch_.Position(1), 6);
  EXPECT_EQ(Printable(ch_.ReadNext(1, 2)), Printable("\0\0"s));
  EXPECT_EQ(ch_.Position(1), 6);
  // The write fills position 6 and leaves the channel at 7, beyond the six bytes now held, so the
  // next read gives a zero byte instead of "f".
  ch_.WriteAt(1, 6, "f");
  EXPECT_EQ(ch_.ReadNext(1, 1), "\0"s) << "the position stays after the write";
  EXPECT_EQ(ch_.ReadAt(1, 5, 2), "ef");
}

TEST_F(Channels, WritingPastTheEndExtendsTheFileWithZeroBytes) {
  WriteFile("abc.bin", "abc");
  ch_.OpenBinary("ABC.BIN", 1);
  // The file holds 3 bytes, so positions 4 and 5 become zero bytes and "XY" takes 6 and 7. That
  // makes the length 7 and the next position 8.
  ch_.WriteAt(1, 6, "XY");
  EXPECT_EQ(ch_.Position(1), 8);
  EXPECT_EQ(ch_.Length(1), 7);
  // The eighth byte is only the filling of a read past the end. It must not show up in the file,
  // which the comparison after Close confirms.
  EXPECT_EQ(Printable(ch_.ReadAt(1, 1, 8)), Printable("abc\0\0XY\0"s));
  ch_.Close(1);
  EXPECT_EQ(Printable(ReadFile("abc.bin")), Printable("abc\0\0XY"s));
}

TEST_F(Channels, PositionsBelowOneAndChannelsNotOpenAreErrors) {
  WriteFile("abc.bin", "abc");
  ch_.OpenBinary("ABC.BIN", 1);
  // Channel 1 is open throughout. Channel 2 is never opened, and the opens on channel 3 all have
  // to fail, so no row depends on what an earlier one left behind.
  struct Case {
    const char* what;
    std::function<void()> op;
    int error;
  } const cases[] = {
      {"ReadAt 0", [&] { ch_.ReadAt(1, 0, 1); }, 63},
      {"ReadAt -1", [&] { ch_.ReadAt(1, -1, 1); }, 63},
      {"WriteAt 0", [&] { ch_.WriteAt(1, 0, "x"); }, 63},
      {"WriteAt very negative", [&] { ch_.WriteAt(1, INT32_MIN, "x"); }, 63},
      {"ReadAt on a closed channel", [&] { ch_.ReadAt(2, 1, 1); }, 52},
      {"ReadNext on a closed channel", [&] { ch_.ReadNext(2, 1); }, 52},
      {"WriteAt on a closed channel", [&] { ch_.WriteAt(2, 1, "x"); }, 52},
      {"WriteTextLine on a closed channel", [&] { ch_.WriteTextLine(2, "x"); }, 52},
      {"Close of a closed channel", [&] { ch_.Close(2); }, 52},
      {"channel 0", [&] { ch_.OpenBinary("ABC.BIN", 0); }, 52},
      {"OpenInput of a missing file", [&] { ch_.OpenInput("NONE.TXT", 3); }, 53},
      {"a directory that does not exist", [&] { ch_.OpenBinary("NODIR\\X.BIN", 3); }, 76},
      {"a file taken for a directory", [&] { ch_.OpenBinary("ABC.BIN\\X.BIN", 3); }, 76},
      {"a bad name", [&] { ch_.OpenBinary("A+B.BIN", 3); }, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.op), c.error) << c.what;
  EXPECT_EQ(ch_.ReadAt(1, 1, 3), "abc") << "the failures leave channel 1 alone";
  // OpenBinary creates a missing file, so a failing call has to be shown to leave nothing in the
  // directory.
  EXPECT_EQ(Entries(), std::vector<std::string>{"abc.bin"}) << "no file was created";
}

TEST_F(Channels, OpenBinaryOfAMissingNameCreatesItEmptyInCapitals) {
  // The name is asked for in small letters but created in capitals. A file that already exists
  // keeps the spelling it has, as the next test shows.
  ch_.OpenBinary("new.bin", 1);
  EXPECT_EQ(ch_.Length(1), 0);
  EXPECT_EQ(Printable(ch_.ReadAt(1, 1, 2)), Printable("\0\0"s));
  ch_.Close(1);
  EXPECT_EQ(Entries(), std::vector<std::string>{"NEW.BIN"});
  EXPECT_EQ(ReadFile("NEW.BIN"), "");
}

// DOS names ignore case: the loader reaches one DOOM.EXE under three spellings.
TEST_F(Channels, AnySpellingOfANameReachesTheExistingFile) {
  WriteFile("doom.exe", "0123456789");
  ch_.OpenInput("DOOM.exe", 2);
  ch_.Close(2);
  ch_.OpenBinary("doom.exe", 2);
  // Two channels are open on one file here. Channel 4 reads and closes before channel 2 writes, so
  // the test does not depend on one channel seeing what another still holds.
  ch_.OpenBinary("Doom.exe", 4);
  EXPECT_EQ(ch_.ReadAt(4, 4, 3), "345");
  ch_.Close(4);
  // Position 4 is index 3, so "abc" replaces "345" and the rest of the file stays.
  ch_.WriteAt(2, 4, "abc");
  ch_.Close(2);
  EXPECT_EQ(Entries(), std::vector<std::string>{"doom.exe"});
  EXPECT_EQ(ReadFile("doom.exe"), "012abc6789");
}

TEST_F(Channels, OutputChannelsTruncateAndWriteLinesEndedByCrLf) {
  // The old text has 38 bytes and the new lines come to 21, so an open that did not truncate would
  // leave old text behind them.
  WriteFile("out.txt", "old contents, longer than the new ones");
  ch_.OpenOutput("OUT.TXT", 1);
  ch_.WriteTextLine(1, "first");
  ch_.WriteTextLine(1, "");
  ch_.WriteTextLine(1, "third line");
  ch_.Close(1);
  EXPECT_EQ(ReadFile("out.txt"), "first\r\n\r\nthird line\r\n");

  // Opening for output is enough to create the file, even when no line is written.
  ch_.OpenOutput("doom.bat", 1);
  ch_.Close(1);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"DOOM.BAT", "out.txt"}));
  EXPECT_EQ(ReadFile("DOOM.BAT"), "");
}

TEST_F(Channels, ClosingWritesWhatIsBuffered) {
  struct Case {
    const char* how;
    std::function<void(FileChannels&)> close;
  } const cases[] = {
      {"Close", [](FileChannels& c) { c.Close(1); }},
      {"CloseAll", [](FileChannels& c) { c.CloseAll(); }},
      {"destructor", [](FileChannels&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    WriteFile("data.bin", std::string(100, '.'));
    {
      // The inner block ends the life of the channels before the file is read. For the destructor
      // row, whose function does nothing, that end is the only thing that closes the channel.
      FileChannels channels;
      channels.OpenBinary("DATA.BIN", 1);
      for (int i = 0; i < 10; ++i) channels.WriteAt(1, 11 + i, std::string(1, char('a' + i)));
      // The file has 100 bytes, so positions 101 to 199 become the 99 zero bytes expected below,
      // and "end" brings the length to 202.
      channels.WriteAt(1, 200, "end");
      c.close(channels);
    }
    EXPECT_EQ(Printable(ReadFile("data.bin")),
              Printable(std::string(10, '.') + "abcdefghij" + std::string(80, '.') +
                        std::string(99, '\0') + "end"));
  }
}

// Runs f with the effective user id of "nobody" when the tests run as root, who
// would otherwise pass every permission check. Returns false when that fails.
template <class F>
bool AsOrdinaryUser(F&& f) {
  bool root = ::geteuid() == 0;
  // Only the effective user id changes. The saved id is still root's, which is what allows the
  // switch back below.
  if (root && ::seteuid(65534) != 0) return false;
  f();
  // If root cannot be regained, later tests would run under the wrong user without notice, so the
  // whole run ends here.
  if (root && ::seteuid(0) != 0) std::abort();
  return true;
}

TEST_F(Channels, OpenBinaryFallsBackToTheAccessTheFileAllows) {
  ASSERT_EQ(::chmod(".", 0777), 0);
  WriteFile("ro.bin", "read only");
  WriteFile("wo.bin", "write only");
  ASSERT_EQ(::chmod("ro.bin", 0444), 0);
  ASSERT_EQ(::chmod("wo.bin", 0222), 0);
  std::string read_back;
  int write_error = 0, wo_error = 0;
  bool ran = AsOrdinaryUser([&] {
    ch_.OpenBinary("RO.BIN", 1);
    read_back = ch_.ReadAt(1, 1, 9);
    write_error = ErrorOf([&] { ch_.WriteAt(1, 1, "X"); });
    ch_.Close(1);
    wo_error = ErrorOf([&] {
      ch_.OpenBinary("WO.BIN", 2);
      ch_.WriteAt(2, 1, "W");
      ch_.Close(2);
    });
  });
  if (!ran) GTEST_SKIP() << "running as root and cannot take another user id";
  EXPECT_EQ(read_back, "read only");
  EXPECT_EQ(write_error, 70);
  EXPECT_EQ(ReadFile("ro.bin"), "read only");
  EXPECT_EQ(wo_error, 0);
  // Read back by its owner, who may read it once the mode allows (only root
  // reads a file of mode 0222 as it is).
  ASSERT_EQ(::chmod("wo.bin", 0644), 0);
  EXPECT_EQ(ReadFile("wo.bin"), "Write only");
}

// Reads and writes of a few bytes at scattered places, mixed with large ones,
// compared with the file kept in memory: every read must see the latest
// bytes, whatever the buffering does.
TEST_F(Channels, ReadsSeeEveryEarlierWrite) {
  struct Start {
    unsigned seed;
    std::size_t size;
  } const starts[] = {{1, 0}, {2, 100}, {3, 65536}, {4, 150000}, {5, 150000}, {6, 300000}};
  for (const Start& s : starts) {
    SCOPED_TRACE(testing::Message() << "seed " << s.seed << ", size " << s.size);
    std::mt19937 rng(s.seed);
    // Gives a number from 0 to n - 1. n must not be 0, which is why sizes that may be 0 have
    // something added before they are passed in.
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string model(s.size, '\0');
    for (char& c : model) c = static_cast<char>(rng());
    WriteFile("model.bin", model);
    FileChannels channels;
    channels.OpenBinary("MODEL.BIN", 1);
    // The position the channel should have, updated after each operation by the same rules the
    // channel follows.
    std::int64_t last = 1;
    // Stops the run at the first difference, because later ones would mostly be its consequences.
    bool failed = false;
    for (int op = 0; op < 6000 && !failed; ++op) {
      std::size_t roll = below(100);
      // About 70 in 100 operations take a single byte, 25 take up to 300 and 5 take up to 140000,
      // so short and very long requests follow one another.
      std::size_t count = roll < 70 ? 1 : roll < 95 ? 1 + below(300) : 1 + below(140000);
      std::int64_t pos;
      // The four ways to pick a place are within about 300 bytes of the last position, exactly
      // there, anywhere up to the byte after the end, and up to 70000 bytes beyond the size. The
      // first is held at 1 or above, since lower positions are errors.
      switch (below(4)) {
        case 0:
          pos = std::max<std::int64_t>(1, last + static_cast<std::int64_t>(below(600)) - 300);
          break;
        case 1:
          pos = last;
          break;
        case 2:
          pos = 1 + static_cast<std::int64_t>(below(model.size() + 1));
          break;
        default:
          pos = 1 + static_cast<std::int64_t>(below(model.size() + 70000));
          break;
      }
      bool next = below(6) == 0;  // ReadNext, from the current position
      // ReadNext takes no position, so the model has to read where the channel already stands.
      if (next) pos = last;
      std::size_t at = static_cast<std::size_t>(pos - 1);
      const char* what;
      if (!next && below(2) == 0) {
        std::string bytes(count, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        channels.WriteAt(1, pos, bytes);
        // Growing the model with zero bytes first covers a gap before the write: with 100 bytes
        // held and a write at position 151, indexes 100 to 149 stay zero.
        if (model.size() < at + count) model.resize(at + count, '\0');
        model.replace(at, count, bytes);
        last = pos + static_cast<std::int64_t>(count);
        what = "WriteAt";
      } else {
        std::string got = next ? channels.ReadNext(1, count) : channels.ReadAt(1, pos, count);
        std::string want(count, '\0');
        // Counts the requested bytes that exist. With 100 bytes held, reading 10 at position 96
        // finds 5; the other 5 are expected as zero bytes and the position becomes 101.
        std::size_t held = at >= model.size() ? 0 : std::min(count, model.size() - at);
        if (held > 0) model.copy(want.data(), held, at);
        if (got != want) {
          ADD_FAILURE() << "op " << op << ": read of " << count << " at " << pos << " differs";
          failed = true;
        }
        last = pos + static_cast<std::int64_t>(held);
        what = next ? "ReadNext" : "ReadAt";
      }
      // Position and length are compared after reads and writes alike, so a wrong one shows at the
      // operation that caused it.
      if (channels.Position(1) != last ||
          channels.Length(1) != static_cast<std::int64_t>(model.size())) {
        ADD_FAILURE() << "op " << op << " (" << what << " of " << count << " at " << pos
                      << "): position " << channels.Position(1) << " want " << last << ", length "
                      << channels.Length(1) << " want " << model.size();
        failed = true;
      }
    }
    channels.Close(1);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both contents, which can be
    // hundreds of thousands of bytes long.
    EXPECT_TRUE(ReadFile("model.bin") == model) << "file differs after Close";
  }
}

// Copies between two files, as a loader makes them (short records scattered
// or one after another, now and then a long one), mixed with writes to both
// files and reads that move their windows, compared with both files kept in
// memory: a copy takes the source's latest bytes, and what it writes is seen
// by later reads and reaches the file in order, whether it went out through
// the pending run, the mapping or straight.
TEST_F(Channels, CopiesSeeEveryEarlierWrite) {
  struct Start {
    unsigned seed;
    std::size_t source_size, target_size;
  } const starts[] = {
      {11, 0, 0}, {12, 5000, 100}, {13, 150000, 720000}, {14, 720000, 3000}, {15, 300000, 300000}};
  for (const Start& s : starts) {
    SCOPED_TRACE(testing::Message() << "seed " << s.seed);
    std::mt19937 rng(s.seed);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto random_bytes = [&](std::size_t n) {
      std::string bytes(n, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      return bytes;
    };
    // Index 0 is the source on channel 1 and index 1 the target on channel 2, so a channel is the
    // file index plus one.
    std::string model[2] = {random_bytes(s.source_size), random_bytes(s.target_size)};
    WriteFile("source.bin", model[0]);
    WriteFile("target.bin", model[1]);
    FileChannels channels;
    channels.OpenBinary("SOURCE.BIN", 1);
    channels.OpenBinary("TARGET.BIN", 2);
    auto write = [&](int file, std::size_t at, const std::string& bytes) {
      if (bytes.empty()) return;  // writing nothing does not extend the file
      if (model[file].size() < at + bytes.size()) model[file].resize(at + bytes.size(), '\0');
      model[file].replace(at, bytes.size(), bytes);
    };
    // Gives only the bytes that exist, without filling. The size test comes first because substr
    // throws when it starts beyond the end.
    auto held = [&](int file, std::size_t at, std::size_t count) {
      return at >= model[file].size()
                 ? std::string()
                 : model[file].substr(at, std::min(count, model[file].size() - at));
    };
    std::size_t from = 0, to = 0;  // where the loader's next record would be
    bool failed = false;
    for (int op = 0; op < 4000 && !failed; ++op) {
      std::size_t roll = below(100);
      if (roll < 60) {
        std::size_t count = below(10) == 0 ? 1 + below(40000) : 1 + below(120);
        // One copy in three jumps to a new source place, which may lie past the end. Such a copy
        // finds nothing, returns 0 and must leave the target's length alone.
        if (below(3) == 0) from = below(model[0].size() + 200);
        // Half of the copies jump to a new target place up to 5000 bytes past the end, so gaps of
        // zero bytes arise too.
        if (below(2) == 0) to = below(model[1].size() + 5000);
        std::string expected = held(0, from, count);
        std::size_t copied = channels.Copy(1, static_cast<std::int64_t>(from) + 1, count, 2,
                                           static_cast<std::int64_t>(to) + 1);
        write(1, to, expected);
        if (copied != expected.size()) {
          ADD_FAILURE() << "op " << op << ": copy of " << count << " from " << from << " to " << to
                        << " says " << copied;
          failed = true;
        }
        // The next source record begins 2 to 21 bytes after this one. In the target, at least half
        // of the records follow directly on the last, so both joined and separate writes occur.
        from += copied + 2 + below(20);
        to += copied + (below(2) == 0 ? 0 : below(50));
      } else if (roll < 80) {
        // Either file may be written, so a later copy may need source bytes that have not yet
        // reached the disk.
        int file = static_cast<int>(below(2));
        std::size_t at = below(model[file].size() + 1000);
        std::string bytes = random_bytes(1 + below(below(8) == 0 ? 20000 : 30));
        channels.WriteAt(file + 1, static_cast<std::int64_t>(at) + 1, bytes);
        write(file, at, bytes);
      } else {
        int file = static_cast<int>(below(2));
        std::size_t at = below(model[file].size() + 100), count = 1 + below(3000);
        std::string want = held(file, at, count);
        // ReadAt fills up to the requested count with zero bytes, unlike Copy, so the expected
        // bytes are filled here.
        want.resize(count, '\0');
        if (channels.ReadAt(file + 1, static_cast<std::int64_t>(at) + 1, count) != want) {
          ADD_FAILURE() << "op " << op << ": read of " << count << " at " << at << " of file "
                        << file << " differs";
          failed = true;
        }
      }
      // Both lengths are checked after each operation, which also catches a copy that changes the
      // length of its source.
      for (int file = 0; file < 2 && !failed; ++file) {
        if (channels.Length(file + 1) != static_cast<std::int64_t>(model[file].size())) {
          ADD_FAILURE() << "op " << op << ": file " << file << " length "
                        << channels.Length(file + 1) << " want " << model[file].size();
          failed = true;
        }
      }
    }
    channels.CloseAll();
    EXPECT_TRUE(ReadFile("source.bin") == model[0]) << "source differs after closing";
    EXPECT_TRUE(ReadFile("target.bin") == model[1]) << "target differs after closing";
  }
}

// A short copy over bytes written just before and still held back, once
// scattered copies have the file written through its mapping: the copy's
// bytes are the ones that stay, wherever it begins.
TEST_F(Channels, ACopyOverBytesJustWrittenIsTheLastWord) {
  struct Case {
    const char* what;
    std::int64_t copy_to;  // the write covers positions 1001-1010
    // The copies cover positions 995-1004, 990-1019, 1005-1014 and 1001-1004, so they meet the
    // written range from both sides, around it and at its first byte.
    std::size_t count;
  } const cases[] = {
      {"ending inside them", 995, 10},
      {"covering them", 990, 30},
      {"beginning inside them", 1005, 10},
      {"beginning where they begin", 1001, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string target(4000, 't'), source = "0123456789abcdefghijklmnopqrstuvwxyz";
    WriteFile("target.bin", target);
    WriteFile("source.bin", source);
    FileChannels channels;
    channels.OpenBinary("SOURCE.BIN", 1);
    channels.OpenBinary("TARGET.BIN", 2);
    for (std::int64_t at : {100, 2000, 3000}) {  // lone short copies
      channels.Copy(1, 1, 1, 2, at);
      target[static_cast<std::size_t>(at - 1)] = '0';
    }
    channels.WriteAt(2, 1001, "WWWWWWWWWW");
    target.replace(1000, 10, "WWWWWWWWWW");
    // Nothing is read or closed between the write and this copy, so the written bytes may still be
    // waiting when the copy arrives.
    EXPECT_EQ(channels.Copy(1, 1, c.count, 2, c.copy_to), c.count);
    target.replace(static_cast<std::size_t>(c.copy_to - 1), c.count, source.substr(0, c.count));
    // Positions 981 to 1030 take in the ranges of all four rows. Reading them before closing
    // checks what the channel shows; the comparison after CloseAll checks what reached the file.
    EXPECT_EQ(channels.ReadAt(2, 981, 50), target.substr(980, 50));
    channels.CloseAll();
    EXPECT_TRUE(ReadFile("target.bin") == target) << "the file differs after closing";
  }
}

}  // namespace

// Reserve is all or nothing: when the room for a later span cannot be had
// (here past a file size limit, which fails as a full disk does), the room
// already set aside for the earlier spans is given back, and the file has its
// old length, bytes and modification time again.
TEST_F(Channels, ReserveThatFailsGivesBackTheLengthItHadGrown) {
  const std::string bytes(100, 'd');
  WriteFile("doom.exe", bytes);
  // A fixed time far in the past, so a modification time changed by Reserve and not put back is
  // sure to show.
  const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "doom.exe", old_times, 0), 0);
  ch_.OpenBinary("DOOM.EXE", 1);

  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const struct rlimit before = limit;
  // Only the soft limit is lowered, to 1048576 bytes, so it can be raised again afterwards.
  limit.rlim_cur = 1 << 20;
  // By default this signal ends the process when a file would pass the limit. Ignored, it lets the
  // call fail with an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The first span ends at 300, well under the limit, while the second begins at 2097152, above
  // it. The failure therefore comes after room for the first could be had.
  const int failed = ErrorOf([&] { ch_.Reserve(1, {{201, 100}, {2 << 20, 100}}); });
  struct stat after_failure {};
  ::stat("doom.exe", &after_failure);
  // Asks for the first span alone under the same limit. Its success shows that the failure above
  // was due to the second span, and that there was growth to give back.
  const int reserved = ErrorOf([&] { ch_.Reserve(1, {{201, 100}}); });
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The limit and the signal handling are put back before the checks below, which may leave the
  // test early.
  std::signal(SIGXFSZ, old_handler);

  struct stat after_success {};
  ::stat("doom.exe", &after_success);
  // No error and an unchanged length mean that no room was set aside, so there is nothing to test
  // here.
  if (reserved == 0 && after_success.st_size == 100)
    GTEST_SKIP() << "this file system cannot reserve room";
  ASSERT_EQ(reserved, 0);
  EXPECT_EQ(after_success.st_size, 300) << "the first span alone grows the file";
  EXPECT_EQ(failed, 61);
  EXPECT_EQ(after_failure.st_size, 100);
  EXPECT_EQ(after_failure.st_mtim.tv_sec, 1000000000);
  ch_.Close(1);
  EXPECT_EQ(ReadFile("doom.exe").substr(0, 100), bytes);
}

// A source cut short by another program after it was opened: a copy writes
// only the bytes it actually read (never zero bytes in place of the rest)
// and says how many there were, for copies small and large.
TEST(ChannelCopy, WritesOnlyTheBytesTheSourceStillHolds) {
  for (std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    testsupport::ScratchCurrentDir dir;
    FileChannels ch;
    // The target is 10 bytes longer than the source, so bytes on both sides of the copy must come
    // through unchanged.
    std::string source(size, 's'), target(size + 10, 't');
    WriteFile("from.bin", source);
    WriteFile("to.bin", target);
    ch.OpenBinary("FROM.BIN", 1);
    ch.OpenBinary("TO.BIN", 2);
    std::size_t kept = size * 2 / 5;
    // The file is shortened by name, without the channel's part, after the channel was opened.
    ASSERT_EQ(::truncate("from.bin", static_cast<off_t>(kept)), 0);
    EXPECT_EQ(ch.Copy(1, 1, size, 2, 6), kept);
    ch.Close(1);
    ch.Close(2);
    std::string after = ReadFile("to.bin");
    ASSERT_EQ(after.size(), target.size());
    // Position 6 is index 5. With 100 bytes, 40 are kept, so "s" fills indexes 5 to 44 and "t"
    // goes on from 45 to the end; a zero byte written for the missing part would break the last
    // check.
    EXPECT_EQ(after.find_first_not_of('t'), 5u);
    EXPECT_EQ(after.find_first_not_of('s', 5), 5 + kept);
    EXPECT_EQ(after.find_first_not_of('t', 5 + kept), std::string::npos);
  }
}

// Large records copied one after another, as the loader applies a table: a
// head of a few bytes between records in the source, the records adjacent in
// the target. The source is read in windows and the records go out gathered,
// so the cases put a window's end inside a record, change the source between
// copies, and close the source before the target's writes are out: the
// target gets each record as the source held it at its copy.
TEST(ChannelCopy, LargeRecordsOneAfterAnotherLandAsCopied) {
  struct Case {
    const char* what;
    std::size_t record;  // bytes of each record's data
    int records;
    int overwrite_after;  // the source is written over after this copy (-1: never)
    bool close_source_first;
  } const cases[] = {
      {"a window's end inside a record", 20000, 120, -1, false},
      {"records of a window's size less one", (1u << 20) - 1, 3, -1, false},
      {"the source written over between copies", 9000, 300, 150, false},
      {"the source closed first", 30000, 70, -1, true},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchCurrentDir dir;
    constexpr std::size_t kHead = 7;
    std::string source;
    for (int r = 0; r < c.records; ++r) {
      source += std::string(kHead, 'h');
      for (std::size_t i = 0; i < c.record; ++i) source += static_cast<char>(rng());
    }
    std::string target(100 + c.record * static_cast<std::size_t>(c.records) / 2, 't');
    WriteFile("from.bin", source);
    WriteFile("to.bin", target);
    FileChannels ch;
    ch.OpenBinary("FROM.BIN", 1);
    ch.OpenBinary("TO.BIN", 2);
    for (int r = 0; r < c.records; ++r) {
      std::size_t from = static_cast<std::size_t>(r) * (kHead + c.record) + kHead;
      std::size_t to = 50 + static_cast<std::size_t>(r) * c.record;
      ASSERT_EQ(ch.Copy(1, static_cast<std::int64_t>(from) + 1, c.record, 2,
                        static_cast<std::int64_t>(to) + 1),
                c.record);
      if (target.size() < to + c.record) target.resize(to + c.record);
      target.replace(to, c.record, source, from, c.record);
      if (r == c.overwrite_after) {
        std::string over(source.size() - from, 'o');
        ch.WriteAt(1, static_cast<std::int64_t>(from) + 1, over);
        source.replace(from, over.size(), over);
      }
    }
    if (c.close_source_first) ch.Close(1);
    EXPECT_EQ(ch.ReadAt(2, 41, 100), target.substr(40, 100));
    ch.CloseAll();
    EXPECT_TRUE(ReadFile("to.bin") == target) << "the target differs after closing";
    EXPECT_TRUE(ReadFile("from.bin") == source) << "the source differs after closing";
  }
}

// The ranges reserved for a table's spans, in any order, are those of the
// spans sorted and joined where less than 64 KiB apart: spans close together,
// far apart (past the stretches of 64 KiB counted), overlapping, empty, and
// before the old end of a file with holes or without.
TEST(ReserveRanges, AreTheSortedSpansJoined) {
  auto reference = [](std::vector<dos::FileSpan> spans, std::int64_t old_length, bool holes) {
    std::vector<dos::ReserveRange> wanted, ranges;
    for (const auto& s : spans) {
      std::int64_t begin = s.position - 1, end = begin + s.count;
      if (!holes) begin = std::max(begin, old_length);
      if (s.count > 0 && begin < end) wanted.emplace_back(begin, end);
    }
    std::sort(wanted.begin(), wanted.end());
    for (const auto& [begin, end] : wanted) {
      if (!ranges.empty() && begin <= ranges.back().second + 64 * 1024)
        ranges.back().second = std::max(ranges.back().second, end);
      else
        ranges.emplace_back(begin, end);
    }
    return ranges;
  };
  std::mt19937_64 rng(11);
  const std::int64_t spreads[] = {100, 64 * 1024, 200 * 1024, 1 << 30, std::int64_t{1} << 40};
  for (int round = 0; round < 400; ++round) {
    std::int64_t spread = spreads[round % 5];
    std::vector<dos::FileSpan> spans(1 + rng() % (round % 3 == 0 ? 3 : 300));
    for (auto& s : spans)
      s = {1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(spread)),
           static_cast<std::int64_t>(rng() % 5 == 0 ? 0 : rng() % 70000)};
    std::int64_t old_length = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(spread));
    bool holes = rng() % 2 == 0;
    ASSERT_EQ(dos::ReserveRangesOf(spans, old_length, holes), reference(spans, old_length, holes))
        << "round " << round;
  }
}

// A file cut short by another program while a channel writes into it (as
// DOOM.EXE while kelpo applies a table), on every way a write goes out: a
// short run stored through the shared mapping, a short record copied from a
// window into the mapping, a large write and a record past the end through
// the descriptor. Each write here ends at or past the old end, which makes
// the file long again, so only the write itself can tell. The program goes
// on (a store into a page that is gone would end it with SIGBUS), the bytes
// reach the file, and Shortened says so; without the cut, it says nothing.
TEST(ChannelCut, EveryWayOfWritingNoticesAFileCutShortUnderIt) {
  constexpr std::int64_t kOldSize = 64 * 1024;
  struct Case {
    const char* path;
    std::int64_t position;  // 1-based
    std::size_t count;
    bool copied;  // from another channel's window rather than written
  } const cases[] = {
      {"short run through the mapping", kOldSize - 1, 2, false},
      {"short record copied into the mapping", kOldSize - 2, 3, true},
      {"large write", kOldSize - 8191, 8192, false},
      {"large record copied, written gathered", kOldSize - 8999, 9000, true},
      {"record past the end", kOldSize + 11, 2, false},
  };
  for (const Case& c : cases) {
    for (bool cut : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.path << (cut ? ", cut short" : ", not cut"));
      testsupport::ScratchCurrentDir dir;
      WriteFile("doom.exe", std::string(static_cast<std::size_t>(kOldSize), 'd'));
      const std::string bytes(c.count, 'w');
      WriteFile("table.bin", bytes);
      FileChannels ch;
      ch.OpenBinary("DOOM.EXE", 1);
      ch.OpenBinary("TABLE.BIN", 2);
      ASSERT_EQ(ch.ReadAt(2, 1, c.count), bytes);  // into its window
      // Short runs apart from each other: the mapping is made.
      for (std::int64_t at : {101, 20001, 30001}) ch.WriteAt(1, at, "ab");
      ch.FlushWrites();
      if (cut) {
        ASSERT_EQ(::truncate("doom.exe", 1000), 0);
      }
      if (c.copied) {
        ASSERT_EQ(ch.Copy(2, 1, c.count, 1, c.position), c.count);
      } else {
        ch.WriteAt(1, c.position, bytes);
      }
      ch.FlushWrites();
      EXPECT_EQ(ch.Shortened(1), cut);
      ch.Close(1);
      ch.Close(2);
      const std::string after = ReadFile("doom.exe");
      ASSERT_GE(after.size(), static_cast<std::size_t>(c.position - 1) + c.count);
      EXPECT_EQ(after.substr(static_cast<std::size_t>(c.position - 1), c.count), bytes);
    }
  }
}
