#include "file_channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "dos_names.h"
#include "host_file.h"
#include "run_errors.h"
#include "whole_file.h"

namespace dos {

namespace {
// Reads go through a window of the file (a table read a few bytes at a time,
// with jumps over data, costs a small read per jump); transfers of a window or
// more go straight between the file and the caller. Writes collect in one
// pending run of adjacent bytes of up to kPendingSize before they go out.
constexpr std::size_t kWindowSize = 8 * 1024;
constexpr std::size_t kPendingSize = 1024 * 1024;
// A pending run shorter than this that lies inside the file goes out through a
// mapping of the file: scattered small writes then cost no system call each.
constexpr std::size_t kMappedRun = 4 * 1024;
// What a peek after a jump reads, and what a peek that reads on reads: a table
// of short records is peeked at from end to end, a few system calls a megabyte.
constexpr std::size_t kJumpWindow = 1024;
constexpr std::size_t kReadOnWindow = 64 * 1024;
// How long a lock held by another process is waited for.
constexpr auto kLockWait = std::chrono::seconds(2);

[[noreturn]] void RaiseErrno(int err) {
  RunTimeError(ErrorFromErrno(err));
}

// Copies a few bytes by hand and more through memcpy. A table of one-byte
// records makes several copies of a byte or two for each record, and there the
// library call costs more than everything else a record takes.
void CopyShort(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}
}  // namespace

// One open file. Reads go through a window of the file; writes collect in a
// contiguous pending run that is written out when it is full, when a write
// elsewhere starts, or when the channel closes.
struct FileChannels::Channel {
  int fd = -1;
  ChannelMode mode = ChannelMode::kBinary;
  bool can_read = false, can_write = false;
  std::int64_t pos = 0;   // 0-based offset of the next byte
  std::int64_t size = 0;  // length of the file including pending writes
  struct stat opened {};  // the file as it was when the channel was opened

  std::vector<char> window;
  std::int64_t window_start = 0;
  std::size_t window_len = 0;  // bytes of the file held in the window

  // Not a vector: growing the run must not fill it with zero bytes first.
  std::unique_ptr<char[]> pending;
  std::size_t pending_len = 0, pending_cap = 0;
  std::int64_t pending_start = 0;

  // A shared mapping of the file's first map_len bytes, made the first time a
  // short run goes out (map_tried), for writes only.
  char* map = nullptr;
  std::size_t map_len = 0;
  bool map_tried = false;

  // An output file is written as a whole file (whole_file.h): the target is
  // the old file or the new one, never a part of the new one.
  std::unique_ptr<WholeFile> whole;

  ~Channel() {
    if (map) Unmap(map, map_len);
    if (fd >= 0 && !whole) ::close(fd);
  }

  void WriteAll(const char* p, std::size_t n, std::int64_t at) {
    while (n > 0) {
      std::int64_t w = WriteAtOffset(fd, p, n, at);
      if (w < 0) {
        if (errno == EINTR) continue;
        RaiseErrno(errno == EBADF ? EACCES : errno);
      }
      if (w == 0) RaiseErrno(ENOSPC);
      p += w;
      at += w;
      n -= static_cast<std::size_t>(w);
    }
  }

  std::size_t ReadAll(char* p, std::size_t n, std::int64_t at) {
    std::size_t got = 0;
    while (got < n) {
      std::int64_t r = ReadAtOffset(fd, p + got, n - got, at + static_cast<std::int64_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        RaiseErrno(errno == EBADF ? EACCES : errno);
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  // Whether [at, at + n) can be written through the mapping, which is made
  // when it is first wanted.
  bool Mapped(std::int64_t at, std::size_t n) {
    if (!map_tried) {
      map_tried = true;
      struct stat st;
      if (can_read && can_write && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        map = MapShared(fd, static_cast<std::size_t>(st.st_size));
        if (map) map_len = static_cast<std::size_t>(st.st_size);
      }
    }
    return map && at >= 0 && static_cast<std::uint64_t>(at) + n <= map_len;
  }

  void Flush() {
    if (pending_len == 0) return;
    std::size_t n = pending_len;
    pending_len = 0;
    if (n < kMappedRun && Mapped(pending_start, n)) {
      CopyShort(map + pending_start, pending.get(), n);
      return;
    }
    WriteAll(pending.get(), n, pending_start);
  }

  bool PendingOverlaps(std::int64_t at, std::size_t n) const {
    return pending_len != 0 && at < pending_start + static_cast<std::int64_t>(pending_len) &&
           pending_start < at + static_cast<std::int64_t>(n);
  }

  // Copies n bytes at `at` into out; returns how many the file holds. A
  // file found shorter than it was (another program cut it) counts only the
  // bytes actually read; the rest of out is zero bytes.
  std::size_t Read(char* out, std::size_t n, std::int64_t at) {
    if (!can_read) RaiseErrno(EACCES);
    std::size_t held =
        at >= size ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(n, size - at));
    if (held < n) std::memset(out + held, 0, n - held);
    if (held == 0) return 0;
    if (PendingOverlaps(at, held)) Flush();
    if (held >= kWindowSize) {
      std::size_t got = ReadAll(out, held, at);
      if (got < held && pending_len != 0) {  // writes held back may lengthen the file
        Flush();
        got = ReadAll(out, held, at);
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
      if (p < window_start || p >= window_start + static_cast<std::int64_t>(window_len)) {
        if (!Fill(p, kWindowSize)) {  // the file is shorter than we believed
          std::memset(out + done, 0, held - done);
          size = p;
          return done;
        }
      }
      std::size_t off = static_cast<std::size_t>(p - window_start);
      std::size_t take = std::min(held - done, window_len - off);
      CopyShort(out + done, window.data() + off, take);
      done += take;
    }
    return held;
  }

  // Reads `want` bytes (or what the file holds) into the window, from `at` on.
  bool Fill(std::int64_t at, std::size_t want) {
    Flush();  // the window must see every write made so far
    if (window.size() < want) window.resize(want);
    window_start = at;
    window_len = ReadAll(window.data(), want, at);
    return window_len != 0;
  }

  // The window's bytes from `at` on, at least n of them where the file has
  // them.
  std::string_view View(std::int64_t at, std::size_t n) {
    if (!can_read) RaiseErrno(EACCES);
    std::size_t held =
        at >= size ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(n, size - at));
    if (held == 0) return {};
    if (PendingOverlaps(at, held)) Flush();
    std::int64_t wend = window_start + static_cast<std::int64_t>(window_len);
    if (at < window_start || at + static_cast<std::int64_t>(held) > wend) {
      // Reading on (from inside the window, or after a short step over data
      // past its end) takes a whole window; after a long jump (over a large
      // record's data) a little is enough for what comes next.
      bool reading_on = at >= window_start && at <= wend + static_cast<std::int64_t>(kWindowSize);
      std::size_t fill = reading_on ? kReadOnWindow : kJumpWindow;
      Fill(at, std::max(held, fill));
    }
    if (at < window_start || at >= window_start + static_cast<std::int64_t>(window_len)) return {};
    std::size_t off = static_cast<std::size_t>(at - window_start);
    return {window.data() + off, window_len - off};
  }

  // Room for n bytes at `at` in the pending run, which is written out first
  // when the bytes do not join it. The caller fills the room.
  char* PendingRoom(std::int64_t at, std::size_t n) {
    std::int64_t pend = pending_start + static_cast<std::int64_t>(pending_len);
    bool joins = pending_len != 0 && at >= pending_start && at <= pend;
    if (!joins) {
      Flush();
      pending_start = at;
      // A short run goes out through the mapping when the next write comes:
      // the place is fetched meanwhile, so that the copy then does not wait.
      if (map && static_cast<std::uint64_t>(at) < map_len) __builtin_prefetch(map + at, 1);
    }
    std::size_t off = static_cast<std::size_t>(at - pending_start);
    std::size_t len = std::max(pending_len, off + n);
    if (len > pending_cap) {
      // The first room holds the longest run that usually builds up (it goes
      // out once it reaches kPendingSize, and the piece that gets it there is
      // at most that long): pages that are never used cost nothing, and a run
      // that grows by copying would touch each page anew.
      std::size_t cap = std::max({len, 2 * pending_cap, 2 * kPendingSize});
      std::unique_ptr<char[]> grown(new char[cap]);
      if (pending_len != 0) std::memcpy(grown.get(), pending.get(), pending_len);
      pending = std::move(grown);
      pending_cap = cap;
    }
    pending_len = len;
    return pending.get() + off;
  }

  // Keeps the read window true to a write of [at, at + n) from data.
  void WindowSees(const char* data, std::size_t n, std::int64_t at) {
    std::int64_t wend = window_start + static_cast<std::int64_t>(window_len);
    if (at < wend && window_start < at + static_cast<std::int64_t>(n)) {
      std::int64_t lo = std::max(at, window_start),
                   hi = std::min(at + static_cast<std::int64_t>(n), wend);
      std::memcpy(window.data() + (lo - window_start), data + (lo - at),
                  static_cast<std::size_t>(hi - lo));
    }
  }

  void Write(const char* data, std::size_t n, std::int64_t at) {
    if (!can_write) RaiseErrno(EACCES);
    if (n == 0) return;
    WindowSees(data, n, at);
    std::int64_t pend = pending_start + static_cast<std::int64_t>(pending_len);
    bool joins = pending_len != 0 && at >= pending_start && at <= pend;
    if (!joins && n >= kWindowSize) {
      Flush();
      WriteAll(data, n, at);
    } else {
      std::memcpy(PendingRoom(at, n), data, n);
      if (pending_len >= kPendingSize) Flush();
    }
    size = std::max(size, at + static_cast<std::int64_t>(n));
  }

  // As Read from `from` and then Write, without a copy in between where the
  // bytes can go straight into the pending run. Returns how many bytes the
  // source holds.
  std::size_t CopyFrom(Channel& from, std::int64_t from_at, std::size_t n, std::int64_t at) {
    if (!can_write) RaiseErrno(EACCES);
    if (!from.can_read) RaiseErrno(EACCES);
    std::size_t held = 0;
    while (n > 0) {
      std::size_t piece = std::min(n, kPendingSize);
      bool inside = pending_len != 0 && at >= pending_start &&
                    at < pending_start + static_cast<std::int64_t>(pending_len);
      // Only bytes actually read are written: a source cut short ends the copy.
      std::size_t got = 0;
      if (inside) {  // over bytes still pending: through a buffer of its own
        std::vector<char> bytes(piece);
        got = from.Read(bytes.data(), piece, from_at);
        Write(bytes.data(), got, at);
      } else {
        char* room = PendingRoom(at, piece);
        std::size_t before = static_cast<std::size_t>(room - pending.get());
        try {
          got = from.Read(room, piece, from_at);
        } catch (...) {
          pending_len = before;  // what was there before
          throw;
        }
        pending_len = before + got;  // the room began where the run ended
        WindowSees(room, got, at);
        if (got > 0) size = std::max(size, at + static_cast<std::int64_t>(got));
        if (pending_len >= kPendingSize) Flush();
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

FileChannels::FileChannels() = default;
FileChannels::~FileChannels() {
  CloseAll();
}

void FileChannels::CheckFree(int channel) const {
  if (channel < 1 || channel > kMaxChannel) RunTimeError(kBadFileNameOrNumber);
  if (open_.count(channel)) RunTimeError(kFileAlreadyOpen);
}

FileChannels::Channel& FileChannels::Get(int channel) {
  Channel* ch = channel >= 1 && channel <= kMaxChannel ? by_number_[channel] : nullptr;
  if (!ch) RunTimeError(kBadFileNameOrNumber);
  return *ch;
}

void FileChannels::Insert(int channel, std::unique_ptr<Channel> ch) {
  struct stat st;
  if (::fstat(ch->fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) RunTimeError(kPathFileAccessError);
    ch->size = S_ISREG(st.st_mode) ? st.st_size : 0;
    ch->opened = st;
  }
  by_number_[channel] = ch.get();
  open_[channel] = std::move(ch);
}

void FileChannels::OpenInput(std::string_view name, int channel) {
  CheckFree(channel);
  HostFile f = ResolveFile(name);
  if (!f.exists) RunTimeError(kFileNotFound);
  auto ch = std::make_unique<Channel>();
  ch->fd = OpenNoWait(f.path, O_RDONLY);
  if (ch->fd < 0) RaiseErrno(errno);
  ch->mode = ChannelMode::kInput;
  ch->can_read = true;
  Insert(channel, std::move(ch));
}

void FileChannels::OpenOutput(std::string_view name, int channel) {
  CheckFree(channel);
  HostFile f = ResolveFile(name);
  auto ch = std::make_unique<Channel>();
  // A link is replaced like a file and never followed; only a device or a
  // pipe itself at the name is written in place.
  bool in_place = f.exists && DeviceAt(f.path);
  if (!in_place) {
    ch->whole = std::make_unique<WholeFile>();
    int err = ch->whole->Begin(f.path);
    if (err == EISDIR) RunTimeError(kPathFileAccessError);
    if (err != 0) RaiseErrno(err);
    ch->fd = ch->whole->fd();
  } else {
    ch->fd = OpenNoWait(f.path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (ch->fd < 0) RaiseErrno(errno);
  }
  ch->mode = ChannelMode::kOutput;
  ch->can_write = true;
  Insert(channel, std::move(ch));
}

void FileChannels::OpenBinary(std::string_view name, int channel) {
  CheckFree(channel);
  HostFile f = ResolveFile(name);
  auto ch = std::make_unique<Channel>();
  ch->mode = ChannelMode::kBinary;
  if (!f.exists) {
    ch->fd = OpenNoWait(f.path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (ch->fd < 0) RaiseErrno(errno);
    ch->can_read = ch->can_write = true;
  } else {
    struct {
      int flags;
      bool read, write;
    } const tries[] = {{O_RDWR, true, true}, {O_WRONLY, false, true}, {O_RDONLY, true, false}};
    int err = 0;
    for (const auto& t : tries) {
      ch->fd = OpenNoWait(f.path, t.flags);
      if (ch->fd >= 0) {
        ch->can_read = t.read;
        ch->can_write = t.write;
        break;
      }
      err = errno;
      if (err != EACCES && err != EPERM && err != EROFS && err != ETXTBSY) break;
    }
    if (ch->fd < 0) RaiseErrno(err);
  }
  Insert(channel, std::move(ch));
}

void FileChannels::OpenBinaryToRead(std::string_view name, int channel) {
  CheckFree(channel);
  HostFile f = ResolveFile(name);
  if (!f.exists) RunTimeError(kFileNotFound);
  auto ch = std::make_unique<Channel>();
  ch->fd = OpenNoWait(f.path, O_RDONLY);
  if (ch->fd < 0) RunTimeError(errno == ENOENT ? kFileNotFound : ErrorFromErrno(errno));
  ch->mode = ChannelMode::kBinary;
  ch->can_read = true;
  Insert(channel, std::move(ch));
}

void FileChannels::OpenHostFile(const std::string& host_path, int channel) {
  CheckFree(channel);
  auto ch = std::make_unique<Channel>();
  ch->fd = OpenToRead(host_path);
  if (ch->fd < 0) RunTimeError(errno == ENOENT ? kFileNotFound : ErrorFromErrno(errno));
  ch->mode = ChannelMode::kBinary;
  ch->can_read = true;
  Insert(channel, std::move(ch));
}

std::string FileChannels::ReadAt(int channel, std::int64_t position, std::size_t count) {
  Channel& ch = Get(channel);
  if (ch.mode != ChannelMode::kBinary) RunTimeError(kBadFileMode);
  if (position < 1) RunTimeError(kBadRecordNumber);
  std::string out(count, '\0');
  std::size_t held = ch.Read(out.data(), count, position - 1);
  ch.pos = position - 1 + static_cast<std::int64_t>(held);
  return out;
}

std::string FileChannels::ReadNext(int channel, std::size_t count) {
  Channel& ch = Get(channel);
  return ReadAt(channel, ch.pos + 1, count);
}

std::size_t FileChannels::SkipNext(int channel, std::size_t count) {
  Channel& ch = Get(channel);
  if (ch.mode != ChannelMode::kBinary) RunTimeError(kBadFileMode);
  std::size_t held =
      ch.pos >= ch.size ? 0
                        : static_cast<std::size_t>(std::min<std::int64_t>(count, ch.size - ch.pos));
  ch.pos += static_cast<std::int64_t>(held);
  return held;
}

std::string_view FileChannels::Peek(int channel, std::size_t count) {
  Channel& ch = Get(channel);
  if (ch.mode != ChannelMode::kBinary) RunTimeError(kBadFileMode);
  return ch.View(ch.pos, count);
}

std::size_t FileChannels::Copy(int from, std::int64_t from_position, std::size_t count, int to,
                               std::int64_t to_position) {
  Channel& src = Get(from);
  Channel& dst = Get(to);
  if (src.mode != ChannelMode::kBinary || dst.mode != ChannelMode::kBinary)
    RunTimeError(kBadFileMode);
  if (from_position < 1 || to_position < 1) RunTimeError(kBadRecordNumber);
  if (&src == &dst) {  // not needed by anyone; kept simple
    std::string bytes = ReadAt(from, from_position, count);
    WriteAt(to, to_position, bytes);
    return bytes.size();
  }
  std::size_t held = dst.CopyFrom(src, from_position - 1, count, to_position - 1);
  src.pos = from_position - 1 + static_cast<std::int64_t>(held);
  dst.pos = to_position - 1 + static_cast<std::int64_t>(held);
  return held;
}

void FileChannels::WriteAt(int channel, std::int64_t position, std::string_view bytes) {
  Channel& ch = Get(channel);
  if (ch.mode != ChannelMode::kBinary) RunTimeError(kBadFileMode);
  if (position < 1) RunTimeError(kBadRecordNumber);
  ch.Write(bytes.data(), bytes.size(), position - 1);
  ch.pos = position - 1 + static_cast<std::int64_t>(bytes.size());
}

void FileChannels::WriteTextLine(int channel, std::string_view text) {
  Channel& ch = Get(channel);
  if (ch.mode != ChannelMode::kOutput) RunTimeError(kBadFileMode);
  std::string line(text);
  line += "\r\n";
  ch.Write(line.data(), line.size(), ch.pos);
  ch.pos += static_cast<std::int64_t>(line.size());
}

void FileChannels::Reserve(int channel, const std::vector<FileSpan>& spans) {
  Channel& ch = Get(channel);
  if (ch.mode != ChannelMode::kBinary) RunTimeError(kBadFileMode);
  // Nothing to be written asks nothing of the file, not even write access.
  if (std::none_of(spans.begin(), spans.end(), [](const FileSpan& s) { return s.count > 0; }))
    return;
  if (!ch.can_write) RaiseErrno(EACCES);
  for (const FileSpan& s : spans)
    if (s.position < 1) RunTimeError(kBadRecordNumber);
  struct stat st;
  if (::fstat(ch.fd, &st) != 0) RaiseErrno(errno);
  if (!S_ISREG(st.st_mode)) return;  // a device or a pipe keeps nothing
  ch.Flush();
  if (::fstat(ch.fd, &st) != 0) RaiseErrno(errno);
  const off_t old_length = st.st_size;

  // Only what lies past the end of the file needs new room, unless the file
  // has holes (a sparse file), where writes need room too. Overlapping and
  // touching spans become one range, so that a table of many records costs a
  // call or a few.
  std::int64_t first_hole = FirstHole(ch.fd);
  const bool holes = first_hole >= 0 && first_hole < old_length;
  std::vector<std::pair<std::int64_t, std::int64_t>> wanted;  // 0-based [begin, end)
  for (const FileSpan& s : spans) {
    if (s.count <= 0) continue;
    std::int64_t begin = s.position - 1, end = begin + s.count;
    if (!holes) begin = std::max<std::int64_t>(begin, old_length);
    if (begin < end) wanted.emplace_back(begin, end);
  }
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (const auto& [begin, end] : wanted) {
    if (!ranges.empty() && begin <= ranges.back().second)
      ranges.back().second = std::max(ranges.back().second, end);
    else
      ranges.emplace_back(begin, end);
  }
  for (const auto& [begin, end] : ranges) {
    int err = ReserveRoom(ch.fd, begin, end - begin);
    if (err == 0) continue;
    if (err == EOPNOTSUPP) break;  // no way to reserve here
    // The file is given back as it was: its length and its modification time.
    struct stat now;
    if (::fstat(ch.fd, &now) == 0 && now.st_size != old_length) {
      int ignored = ::ftruncate(ch.fd, old_length);
      (void)ignored;
    }
    if (::fstat(ch.fd, &now) == 0 && TimesOf(now).modified_ns != TimesOf(st).modified_ns)
      SetModifiedTime(ch.fd, TimesOf(st).modified_ns);
    RaiseErrno(err == EBADF ? EACCES : err);
  }
  if (::fstat(ch.fd, &st) == 0) ch.size = std::max<std::int64_t>(ch.size, st.st_size);
}

bool FileChannels::Lock(int channel) {
  Channel& ch = Get(channel);
  auto give_up = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    int err = TryLockFile(ch.fd);
    // A file system without locks cannot say who else is at work.
    if (err != EWOULDBLOCK) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::int64_t FileChannels::SolidLength(int channel) {
  Channel& ch = Get(channel);
  struct stat st;
  if (::fstat(ch.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return FirstHole(ch.fd) == st.st_size ? st.st_size : 0;
}

bool FileChannels::ChangedSinceOpen(int channel) {
  Channel& ch = Get(channel);
  struct stat now;
  if (::fstat(ch.fd, &now) != 0) RaiseErrno(errno);
  const struct stat& then = ch.opened;
  return now.st_dev != then.st_dev || now.st_ino != then.st_ino || now.st_size != then.st_size ||
         TimesOf(now) != TimesOf(then);
}

void FileChannels::FlushWrites() {
  for (auto& [number, ch] : open_) ch->Flush();
}

void FileChannels::Close(int channel) {
  auto it = open_.find(channel);
  if (it == open_.end()) RunTimeError(kBadFileNameOrNumber);
  std::unique_ptr<Channel> ch = std::move(it->second);
  open_.erase(it);
  by_number_[channel] = nullptr;
  ch->Flush();  // on failure the channel goes, and a whole file is abandoned
  if (ch->whole) {
    ch->fd = -1;
    if (int err = ch->whole->Commit()) RaiseErrno(err);
    return;
  }
  int fd = ch->fd;
  ch->fd = -1;
  if (::close(fd) != 0 && errno != EINTR) RaiseErrno(errno);
}

void FileChannels::CloseAll() noexcept {
  while (!open_.empty()) {
    try {
      Close(open_.begin()->first);
    } catch (...) {
      // the run is ending; what could not be written is lost either way
    }
  }
}

std::int64_t FileChannels::Position(int channel) {
  return Get(channel).pos + 1;
}
std::int64_t FileChannels::Length(int channel) {
  return Get(channel).size;
}

}  // namespace dos
