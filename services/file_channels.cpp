#include "file_channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dos_names.h"
#include "run_errors.h"
#include "whole_file.h"

namespace dos {

namespace {
// Reads go through a small window (a table read a few bytes at a time, with
// jumps over data, costs a small read per jump); transfers of a window or
// more go straight between the file and the caller. Writes collect up to
// kPendingSize before they go out.
constexpr std::size_t kWindowSize = 4 * 1024;
constexpr std::size_t kPendingSize = 64 * 1024;

[[noreturn]] void RaiseErrno(int err) {
  RunTimeError(ErrorFromErrno(err));
}

// Opens without waiting: a FIFO with nobody at its other end must not hold the
// program forever (a write-only open then fails at once). Reads and writes
// block as usual afterwards.
int OpenNoWait(const std::string& path, int flags, mode_t mode = 0) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd >= 0) {
    int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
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

  std::vector<char> window;
  std::int64_t window_start = 0;
  std::size_t window_len = 0;  // bytes of the file held in the window

  std::vector<char> pending;
  std::int64_t pending_start = 0;

  // An output file is written as a whole file (whole_file.h): the target is
  // the old file or the new one, never a part of the new one.
  std::unique_ptr<WholeFile> whole;

  ~Channel() {
    if (fd >= 0 && !whole) ::close(fd);
  }

  void WriteAll(const char* p, std::size_t n, std::int64_t at) {
    while (n > 0) {
      ssize_t w = ::pwrite(fd, p, n, at);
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
      ssize_t r = ::pread(fd, p + got, n - got, at + static_cast<std::int64_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        RaiseErrno(errno == EBADF ? EACCES : errno);
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  void Flush() {
    if (pending.empty()) return;
    std::vector<char> out;
    out.swap(pending);
    WriteAll(out.data(), out.size(), pending_start);
  }

  bool PendingOverlaps(std::int64_t at, std::size_t n) const {
    return !pending.empty() && at < pending_start + static_cast<std::int64_t>(pending.size()) &&
           pending_start < at + static_cast<std::int64_t>(n);
  }

  // Copies n bytes at `at` into out; returns how many the file holds.
  std::size_t Read(char* out, std::size_t n, std::int64_t at) {
    if (!can_read) RaiseErrno(EACCES);
    std::size_t held =
        at >= size ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(n, size - at));
    std::memset(out + held, 0, n - held);
    if (held == 0) return 0;
    if (PendingOverlaps(at, held)) Flush();
    if (held >= kWindowSize) {
      std::size_t got = ReadAll(out, held, at);
      std::memset(out + got, 0, held - got);
      return held;
    }
    std::size_t done = 0;
    while (done < held) {
      std::int64_t p = at + static_cast<std::int64_t>(done);
      if (p < window_start || p >= window_start + static_cast<std::int64_t>(window_len)) {
        Flush();  // the window must see every write made so far
        window.resize(kWindowSize);
        window_start = p;
        window_len = ReadAll(window.data(), kWindowSize, p);
        if (window_len == 0) {  // the file is shorter than we believed
          std::memset(out + done, 0, held - done);
          return held;
        }
      }
      std::size_t off = static_cast<std::size_t>(p - window_start);
      std::size_t take = std::min(held - done, window_len - off);
      std::memcpy(out + done, window.data() + off, take);
      done += take;
    }
    return held;
  }

  void Write(const char* data, std::size_t n, std::int64_t at) {
    if (!can_write) RaiseErrno(EACCES);
    if (n == 0) return;
    // Keep the read window true to the file.
    std::int64_t wend = window_start + static_cast<std::int64_t>(window_len);
    if (at < wend && window_start < at + static_cast<std::int64_t>(n)) {
      std::int64_t lo = std::max(at, window_start),
                   hi = std::min(at + static_cast<std::int64_t>(n), wend);
      std::memcpy(window.data() + (lo - window_start), data + (lo - at),
                  static_cast<std::size_t>(hi - lo));
    }
    std::int64_t pend = pending_start + static_cast<std::int64_t>(pending.size());
    bool joins = !pending.empty() && at >= pending_start && at <= pend;
    if (!joins) Flush();
    if (n >= kWindowSize && pending.empty()) {
      WriteAll(data, n, at);
    } else {
      if (pending.empty()) pending_start = at;
      std::size_t off = static_cast<std::size_t>(at - pending_start);
      if (pending.size() < off + n) pending.resize(off + n);
      std::memcpy(pending.data() + off, data, n);
      if (pending.size() >= kPendingSize) Flush();
    }
    size = std::max(size, at + static_cast<std::int64_t>(n));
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
  auto it = open_.find(channel);
  if (it == open_.end()) RunTimeError(kBadFileNameOrNumber);
  return *it->second;
}

void FileChannels::Insert(int channel, std::unique_ptr<Channel> ch) {
  struct stat st;
  if (::fstat(ch->fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) RunTimeError(kPathFileAccessError);
    ch->size = S_ISREG(st.st_mode) ? st.st_size : 0;
  }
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
  struct stat st;
  // A link is replaced like a file and never followed; only a device or a
  // pipe itself at the name is written in place.
  bool in_place = f.exists && ::lstat(f.path.c_str(), &st) == 0 &&
                  (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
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

void FileChannels::OpenHostFile(const std::string& host_path, int channel) {
  CheckFree(channel);
  auto ch = std::make_unique<Channel>();
  ch->fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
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

void FileChannels::Reserve(int channel, std::vector<FileSpan> spans) {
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

  // Overlapping and touching spans become one range, so that a table of many
  // small records costs few calls.
  std::sort(spans.begin(), spans.end(),
            [](const FileSpan& a, const FileSpan& b) { return a.position < b.position; });
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // 0-based [begin, end)
  for (const FileSpan& s : spans) {
    if (s.count <= 0) continue;
    std::int64_t begin = s.position - 1, end = begin + s.count;
    if (!ranges.empty() && begin <= ranges.back().second)
      ranges.back().second = std::max(ranges.back().second, end);
    else
      ranges.emplace_back(begin, end);
  }
  for (const auto& [begin, end] : ranges) {
    int err;
    do {
      err = ::posix_fallocate(ch.fd, begin, end - begin);
    } while (err == EINTR);
    if (err == 0) continue;
    if (err == EOPNOTSUPP || err == ENOSYS) break;  // no way to reserve here
    struct stat now;
    if (::fstat(ch.fd, &now) == 0 && now.st_size != old_length) {
      int ignored = ::ftruncate(ch.fd, old_length);
      (void)ignored;
    }
    RaiseErrno(err == EBADF ? EACCES : err);
  }
  if (::fstat(ch.fd, &st) == 0) ch.size = std::max<std::int64_t>(ch.size, st.st_size);
}

void FileChannels::Close(int channel) {
  auto it = open_.find(channel);
  if (it == open_.end()) RunTimeError(kBadFileNameOrNumber);
  std::unique_ptr<Channel> ch = std::move(it->second);
  open_.erase(it);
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
