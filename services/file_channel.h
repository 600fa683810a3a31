// One open file of the numbered channels (file_channels.h): what the
// channel knows of it and the pieces that keep its system calls few. Only
// file_channels.cpp includes this; it is apart so that each file stays one a
// reader can hold.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "file_channels.h"
#include "file_io.h"
#include "file_room.h"
#include "file_state.h"
#include "file_window.h"
#include "host_file.h"
#include "mapped_writes.h"
#include "run_errors.h"
#include "whole_file.h"
#include "write_behind.h"

namespace dos {

// One open file: the descriptor and what the channel knows of it, with the
// three pieces that keep system calls few: reads go through a window of the
// file (file_window.h), writes collect in a run held back (write_behind.h),
// and short runs inside the file go out through a mapping (mapped_writes.h).
// Every operation keeps them invisible: a read sees every write made before
// it, and what goes out reaches the file in the order it was written.
struct FileChannels::Channel {
  int fd = -1;
  ChannelMode mode = ChannelMode::kBinary;
  bool can_read = false, can_write = false;
  std::int64_t pos = 0;   // 0-based offset of the next byte
  std::int64_t size = 0;  // length of the file including pending writes
  struct stat opened {};  // the file as it was when the channel was opened
  // The length the file has at least, unless another program cut it short:
  // its length when opened, the room reserved, the end of every write.
  std::int64_t least = 0;
  bool cut = false;  // a write through the descriptor found the file cut short

  FileWindow window;
  WriteBehind pending;
  MappedWrites mapped;
  std::int64_t copied_end = -1;  // where the last short copy into the file ended

  // Large copies go out gathered: a source's bytes are read a window at a
  // time into its stream, and a destination's copies that follow one another
  // wait as pieces of that stream, written by one pwritev a window, with no
  // copy of their bytes and a read a window where each record took one. A
  // stream is handed out shared: the pieces of a destination keep theirs as
  // it was read, though the source reads on or is closed.
  struct Stream {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0, length = 0;
    std::int64_t start = 0;
    bool HoldsAll(std::int64_t at, std::size_t n) const {
      return at >= start &&
             at + static_cast<std::int64_t>(n) <= start + static_cast<std::int64_t>(length);
    }
  };
  static constexpr std::size_t kStreamWindow = 1024 * 1024;
  std::shared_ptr<Stream> stream;               // as a source
  std::shared_ptr<const Stream> gathered_from;  // as a destination
  std::vector<WritePiece> gathered;
  std::int64_t gathered_start = 0, gathered_end = 0;

  // An output file is written as a whole file (whole_file.h): the target is
  // the old file or the new one, never a part of the new one.
  std::unique_ptr<WholeFile> whole;

  // Opens path for reading and writing (following a link, or refusing one
  // with ELOOP); when the system refuses that, write-only and then
  // read-only: 0, or the errno of the last try.
  int OpenReadWriteOrLess(const std::string& path, bool follow) {
    struct {
      int flags;
      bool read, write;
    } const tries[] = {{O_RDWR, true, true}, {O_WRONLY, false, true}, {O_RDONLY, true, false}};
    int err = 0;
    for (const auto& t : tries) {
      fd = follow ? OpenNoWait(path, t.flags) : OpenNotFollowing(path, t.flags);
      if (fd >= 0) {
        can_read = t.read;
        can_write = t.write;
        return 0;
      }
      err = errno;
      if (err != EACCES && err != EPERM && err != EROFS && err != ETXTBSY) break;
    }
    return err;
  }

  ~Channel() {
    mapped.Release();
    if (fd >= 0 && !whole) ::close(fd);
  }

  void FlushGathered() {
    if (gathered.empty()) return;
    std::shared_ptr<const Stream> keep = std::move(gathered_from);
    std::vector<WritePiece> pieces;
    pieces.swap(gathered);
    try {
      NoteCut(gathered_start, gathered_end - gathered_start);
      WritePiecesFully(fd, pieces.data(), pieces.size(), gathered_start);
      least = std::max(least, gathered_end);
    } catch (...) {
      pieces.clear();
      gathered.swap(pieces);  // keeps the room for the next run
      throw;
    }
    pieces.clear();
    gathered.swap(pieces);
  }

  // Writes out what is held back: the gathered pieces or the pending run
  // (never both at once: either is written out before the other begins).
  void Flush() {
    if (!gathered.empty()) FlushGathered();
    if (pending.Empty()) return;
    WriteBehind::Run run = pending.Take();
    if (mapped.Store(run.start, run.data, run.length)) return;
    Out(run.data, run.length, run.start);
  }

  // Writes through the descriptor: the file is at least as long from then on.
  // A write that reaches the length the file must have would make a cut by
  // another program invisible in the length, so that is looked at first.
  void Out(const char* data, std::size_t n, std::int64_t at) {
    NoteCut(at, static_cast<std::int64_t>(n));
    WriteFully(fd, data, n, at);
    least = std::max(least, at + static_cast<std::int64_t>(n));
  }
  void NoteCut(std::int64_t at, std::int64_t n) {
    struct stat st;
    if (at + n >= least && least > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size < least)
      cut = true;
  }

  bool GatheredOverlaps(std::int64_t at, std::size_t n) const {
    return !gathered.empty() && at < gathered_end &&
           gathered_start < at + static_cast<std::int64_t>(n);
  }

  // How many of n bytes at `at` the file holds, as the channel believes.
  std::size_t Held(std::int64_t at, std::size_t n) const {
    return at >= size ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(n, size - at));
  }

  // Reads `want` bytes from `at` on into the window, which must see every
  // write made so far.
  bool Fill(std::int64_t at, std::size_t want) {
    Flush();
    // No further than the file's end as the channel knows it (a read that
    // only finds the end would cost a system call of its own), and the rest
    // of a small file at once: every later look at it then costs nothing.
    if (at < size) {
      const auto rest = static_cast<std::size_t>(size - at);
      want =
          size <= static_cast<std::int64_t>(FileWindow::kSmallFile) ? rest : std::min(want, rest);
    }
    return window.Fill(fd, at, want);
  }

  // Copies n bytes at `at` into out; returns how many the file holds. A
  // file found shorter than it was (another program cut it) counts only the
  // bytes actually read; the rest of out is zero bytes.
  std::size_t Read(char* out, std::size_t n, std::int64_t at) {
    if (!can_read) RaiseErrno(EACCES);
    std::size_t held = Held(at, n);
    if (held < n) std::memset(out + held, 0, n - held);
    if (held == 0) return 0;
    if (pending.Overlaps(at, held) || GatheredOverlaps(at, held)) Flush();
    if (held >= FileWindow::kSize) {
      std::size_t got = ReadFully(fd, out, held, at);
      // Writes held back, run or gathered pieces, may lengthen the file.
      if (got < held && (!pending.Empty() || !gathered.empty())) {
        Flush();
        got = ReadFully(fd, out, held, at);
      }
      if (got < held) {
        std::memset(out + got, 0, held - got);
        size = at + static_cast<std::int64_t>(got);
      }
      return got;
    }
    std::size_t done = 0;
    while (done < held) {
      std::int64_t p = at + static_cast<std::int64_t>(done);
      if (!window.Holds(p) && !Fill(p, window.ReadFill(p))) {  // shorter than we believed
        std::memset(out + done, 0, held - done);
        size = p;
        return done;
      }
      std::size_t take = std::min(held - done, static_cast<std::size_t>(window.end() - p));
      CopyShort(out + done, window.At(p), take);
      done += take;
    }
    return held;
  }

  // The window's bytes from `at` on, at least n of them where the file has
  // them.
  std::string_view View(std::int64_t at, std::size_t n) {
    if (!can_read) RaiseErrno(EACCES);
    std::size_t held = Held(at, n);
    if (held == 0) return {};
    if (pending.Overlaps(at, held) || GatheredOverlaps(at, held)) Flush();
    if (!window.HoldsAll(at, held)) Fill(at, window.PeekFill(at, held));
    if (!window.Holds(at)) return {};
    return window.From(at);
  }

  // Room for n bytes at `at` in the pending run, which is written out first
  // when the bytes do not join it. The caller fills the room.
  char* PendingRoom(std::int64_t at, std::size_t n) {
    if (!pending.Joins(at)) {
      Flush();
      mapped.Prefetch(at);  // a short run goes out through the mapping
    }
    return pending.Room(at, n);
  }

  void Write(const char* data, std::size_t n, std::int64_t at) {
    if (!can_write) RaiseErrno(EACCES);
    if (n == 0) return;
    if (stream) stream.reset();  // it no longer shows the file
    window.Sees(data, n, at);
    if (!pending.Joins(at) && n >= FileWindow::kSize) {
      Flush();
      Out(data, n, at);
    } else {
      std::memcpy(PendingRoom(at, n), data, n);
      if (pending.Full()) Flush();
    }
    size = std::max(size, at + static_cast<std::int64_t>(n));
  }

  // Copies a table's record, short and held in the source's window (which
  // sees every write to its file), straight from there: a lone one inside the
  // file into the mapping, others into the pending run. One that begins where
  // the last copy ended joins or begins a run instead, so that records one
  // after another go out together. False when the window does not hold it.
  bool CopyFromWindow(const Channel& from, std::int64_t from_at, std::size_t n, std::int64_t at) {
    if (n == 0 || n >= FileWindow::kSize || !from.window.HoldsAll(from_at, n) ||
        from_at + static_cast<std::int64_t>(n) > from.size)
      return false;
    const char* bytes = from.window.At(from_at);
    char* place = nullptr;
    if (!pending.Joins(at) && at != copied_end && (place = mapped.Place(at, n)) != nullptr) {
      Flush();
      // A file cut short under the mapping: the bytes go out as any others.
      if (!mapped.Put(place, bytes, n)) CopyShort(PendingRoom(at, n), bytes, n);
    } else {
      CopyShort(PendingRoom(at, n), bytes, n);
    }
    copied_end = at + static_cast<std::int64_t>(n);
    window.Sees(bytes, n, at);
    size = std::max(size, at + static_cast<std::int64_t>(n));
    if (pending.Full()) Flush();
    return true;
  }

  // A large copy (under a window) as a piece of the source's stream, read
  // on a window from the copy's first byte where the stream does not hold it
  // all. Returns how many bytes the source holds.
  std::size_t CopyGathered(Channel& from, std::int64_t from_at, std::size_t n, std::int64_t at) {
    std::size_t held = from.Held(from_at, n);
    if (held == 0) return 0;
    bool joins = !gathered.empty() && at == gathered_end && gathered_from == from.stream &&
                 from.stream->HoldsAll(from_at, held) &&
                 gathered.size() < static_cast<std::size_t>(kMaxWritePieces);
    if (!joins) Flush();
    if (!from.stream || !from.stream->HoldsAll(from_at, held)) {
      // The source's writes held back, where they touch the window, first.
      std::size_t want = std::max(held, from.Held(from_at, kStreamWindow));
      if (from.pending.Overlaps(from_at, want) || from.GatheredOverlaps(from_at, want))
        from.Flush();
      if (!from.stream || from.stream.use_count() > 1) from.stream = std::make_shared<Stream>();
      Stream& s = *from.stream;
      s.length = 0;
      if (s.capacity < want) {
        s.bytes.reset(new char[want]);
        s.capacity = want;
      }
      s.start = from_at;
      s.length = ReadFully(from.fd, s.bytes.get(), want, from_at);
      if (s.length < held) {  // shorter than we believed: another program cut it
        from.size = from_at + static_cast<std::int64_t>(s.length);
        held = s.length;
        if (held == 0) return 0;
      }
    }
    const char* bytes = from.stream->bytes.get() + (from_at - from.stream->start);
    if (gathered.empty()) {
      gathered_from = from.stream;
      gathered_start = at;
    }
    gathered.push_back({bytes, held});
    gathered_end = at + static_cast<std::int64_t>(held);
    window.Sees(bytes, held, at);
    size = std::max(size, gathered_end);
    return held;
  }

  // As Read from `from` and then Write, without a copy in between where the
  // bytes can go straight into the pending run. Returns how many bytes the
  // source holds.
  std::size_t CopyFrom(Channel& from, std::int64_t from_at, std::size_t n, std::int64_t at) {
    if (!can_write) RaiseErrno(EACCES);
    if (!from.can_read) RaiseErrno(EACCES);
    if (stream) stream.reset();  // it no longer shows the file
    if (CopyFromWindow(from, from_at, n, at)) return n;
    if (n >= FileWindow::kSize && n <= kStreamWindow) return CopyGathered(from, from_at, n, at);
    return CopyThroughPending(from, from_at, n, at);
  }

  // The rest of CopyFrom, out of line: a table of short records then pays
  // for a short call, not for this one's frame.
  [[gnu::noinline]] std::size_t CopyThroughPending(Channel& from, std::int64_t from_at,
                                                   std::size_t n, std::int64_t at) {
    std::size_t held = 0;
    while (n > 0) {
      std::size_t piece = std::min(n, WriteBehind::kRunSize);
      // Only bytes actually read are written: a source cut short ends the copy.
      std::size_t got = 0;
      if (pending.Inside(at)) {  // over bytes still pending: through a buffer of its own
        std::vector<char> bytes(piece);
        got = from.Read(bytes.data(), piece, from_at);
        Write(bytes.data(), got, at);
      } else {
        char* room = PendingRoom(at, piece);
        std::size_t before = pending.length() - piece;  // the room began where the run ended
        try {
          got = from.Read(room, piece, from_at);
        } catch (...) {
          pending.CutTo(before);  // what was there before
          throw;
        }
        pending.CutTo(before + got);
        window.Sees(room, got, at);
        if (got > 0) size = std::max(size, at + static_cast<std::int64_t>(got));
        if (pending.Full()) Flush();
      }
      held += got;
      if (got < piece) break;
      n -= piece;
      at += static_cast<std::int64_t>(piece);
      from_at += static_cast<std::int64_t>(piece);
    }
    return held;
  }
};

}  // namespace dos
