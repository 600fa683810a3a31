/*
 * Maps numbered channels with 1-based positions onto host file descriptors. An open checks that
 * the number is free, finds the host file, opens it and hands the new Channel to Insert, which
 * puts it in the table. Later calls fetch it through Get, check its mode where that matters, and
 * turn the position into a 0-based offset for Channel's reads and writes. The channel's pos
 * carries from one call to the next. Writes may stay in memory, so Reserve, Sync and Close flush
 * before they touch the file itself.
 */
#include "file_channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "dos_names.h"
#include "file_channel.h"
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

// Channel is incomplete in the header, and the table's pointers need its full type to be
// destroyed, so constructor and destructor are defined here.
FileChannels::FileChannels() = default;
// Channel's own destructor closes the descriptor but writes nothing out, so held-back writes reach
// their files only through Close.
FileChannels::~FileChannels() {
  CloseAll();
}

// Runs before an open touches any file: a number already in use must not cost an existing file its
// contents.
void FileChannels::CheckFree(int channel) const {
  if (channel < 1 || channel > kMaxChannel) RunTimeError(kBadFileNameOrNumber);
  if (channels_[channel]) RunTimeError(kFileAlreadyOpen);
}

// The range is tested before the table is indexed, so 0, 256 or a negative number raises the same
// error as a channel not open.
FileChannels::Channel& FileChannels::Get(int channel) {
  Channel* ch = channel >= 1 && channel <= kMaxChannel ? channels_[channel].get() : nullptr;
  if (!ch) RunTimeError(kBadFileNameOrNumber);
  return *ch;
}

// Takes over the opened channel and is the last step of an open. Opening a directory read-only
// succeeds on POSIX, so directories are turned away here; the channel's destructor then closes the
// descriptor. A device or a pipe starts with size 0.
void FileChannels::Insert(int channel, std::unique_ptr<Channel> ch) {
  struct stat st;
  if (::fstat(ch->fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) RunTimeError(kPathFileAccessError);
    ch->size = S_ISREG(st.st_mode) ? st.st_size : 0;
    ch->opened = st;
    ch->least = ch->size;
  }
  // Writing through a mapping of the file needs a descriptor open for both reading and writing.
  if (ch->can_read && ch->can_write) ch->mapped.Allow(ch->fd);
  channels_[channel] = std::move(ch);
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
    // The descriptor remains the WholeFile's: Channel's destructor does not close it while whole
    // is set.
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
    // With O_EXCL, a file that appears between the look-up and this open makes the open fail
    // instead of being taken for a new one.
    ch->fd = OpenNoWait(f.path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (ch->fd < 0) RaiseErrno(errno);
    ch->can_read = ch->can_write = true;
  } else {
    if (int err = ch->OpenReadWriteOrLess(f.path, true)) RaiseErrno(err);
  }
  Insert(channel, std::move(ch));
}

bool FileChannels::OpenBinaryOfItsOwn(std::string_view name, int channel) {
  CheckFree(channel);
  HostFile f = ResolveFile(name);
  if (!f.exists) RunTimeError(kFileNotFound);
  auto ch = std::make_unique<Channel>();
  ch->mode = ChannelMode::kBinary;
  // Opened without following a link, so a link at the name shows as ELOOP, which is answered with
  // false and not raised.
  int err = ch->OpenReadWriteOrLess(f.path, false);
  if (ch->fd < 0 && err == ELOOP) return false;
  if (ch->fd < 0 && err == ENOENT) RunTimeError(kFileNotFound);
  if (ch->fd < 0) RaiseErrno(err);
  if (OpenFileLinked(ch->fd)) {
    ::close(ch->fd);
    return false;
  }
  Insert(channel, std::move(ch));
  return true;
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

// In a 10-byte file, position 9 with count 4 gives two bytes and two zero bytes, and pos becomes 8
// + 2 = 10. A start past the end moves pos there all the same, with nothing held.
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
  // pos can lie past the end after such a read; without the first test the negative difference
  // would become a huge unsigned count.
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
  // CopyFrom chooses by size and by what the source's window holds: straight from the window,
  // gathered for one large write, or through the pending run. With 60 bytes in the source,
  // from_position 5 and count 100 copy 60 - 4 = 56 bytes.
  std::size_t held = dst.CopyFrom(src, from_position - 1, count, to_position - 1);
  src.pos = from_position - 1 + static_cast<std::int64_t>(held);
  dst.pos = to_position - 1 + static_cast<std::int64_t>(held);
  return held;
}

// pos moves only after Write returns, so a write that raises leaves it alone. Empty bytes move pos
// but do not lengthen the file.
void FileChannels::WriteAt(int channel, std::int64_t position, std::string_view bytes) {
  Channel& ch = Get(channel);
  if (ch.mode != ChannelMode::kBinary) RunTimeError(kBadFileMode);
  if (position < 1) RunTimeError(kBadRecordNumber);
  ch.Write(bytes.data(), bytes.size(), position - 1);
  ch.pos = position - 1 + static_cast<std::int64_t>(bytes.size());
}

// Text and line end go out as one write at pos, which starts at 0: "AB" moves it by 4.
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
  // Held-back writes go out first, so that the length the file has on disk includes them when room
  // is set aside.
  ch.Flush();
  if (int err = ReserveSpans(ch.fd, spans)) RaiseErrno(err == EBADF ? EACCES : err);
  if (::fstat(ch.fd, &st) == 0) {
    ch.size = std::max<std::int64_t>(ch.size, st.st_size);
    // The reserved room now counts as length the file must keep, so a later shorter length shows
    // as a cut in Shortened.
    ch.least = std::max<std::int64_t>(ch.least, st.st_size);
  }
}

bool FileChannels::Lock(int channel) {
  return LockWithin(Get(channel).fd);
}

std::int64_t FileChannels::SolidLength(int channel) {
  return SolidLengthOf(Get(channel).fd);
}

// least does not count writes still held back, so these never look like a cut. Opened at 100 bytes
// and written through the descriptor up to 150, a file found at 120 is shortened.
bool FileChannels::Shortened(int channel) {
  Channel& ch = Get(channel);
  // A store through the mapping that met a page gone, or a file shorter than
  // it was and than what was written to it, or a write through the
  // descriptor that found it so before it made it long again.
  return ch.cut || ch.mapped.Cut() || ShortenedSince(ch.fd, ch.least);
}

bool FileChannels::ChangedSinceOpen(int channel) {
  return ChangedSince(Get(channel).fd, Get(channel).opened);
}

// Goes by channel number; a failure is raised at once, and the channels after it keep what they
// hold.
void FileChannels::FlushWrites() {
  for (auto& ch : channels_)
    if (ch) ch->Flush();
}

void FileChannels::Sync(int channel) {
  Channel& ch = Get(channel);
  if (ch.mode != ChannelMode::kBinary) RunTimeError(kBadFileMode);
  // Syncing reaches only bytes already handed to the system, so the flush has to come first.
  ch.Flush();
  if (!RegularFile(ch.fd)) return;  // a device or a pipe keeps nothing
  if (int err = ch.mapped.Sync(ch.fd)) RaiseErrno(err);
}

void FileChannels::Close(int channel) {
  if (channel < 1 || channel > kMaxChannel || !channels_[channel])
    RunTimeError(kBadFileNameOrNumber);
  // Taken out of the table before anything can fail, so the number is free again even when the
  // flush, commit or close raises.
  std::unique_ptr<Channel> ch = std::move(channels_[channel]);
  ch->Flush();  // on failure the channel goes, and a whole file is abandoned
  if (ch->whole) {
    ch->fd = -1;
    if (int err = ch->whole->Commit()) RaiseErrno(err);
    return;
  }
  int fd = ch->fd;
  // Cleared before the close, so that the destructor does not close the same number a second time.
  ch->fd = -1;
  if (::close(fd) != 0 && errno != EINTR) RaiseErrno(errno);
}

// Each channel has its own try, so one failure does not keep the rest from closing, and nothing
// escapes into the destructor that calls this.
void FileChannels::CloseAll() noexcept {
  for (int channel = 1; channel <= kMaxChannel; ++channel) {
    if (!channels_[channel]) continue;
    try {
      Close(channel);
    } catch (...) {
      // the run is ending; what could not be written is lost either way
    }
  }
}

std::int64_t FileChannels::Position(int channel) {
  return Get(channel).pos + 1;
}
// For a device or a pipe this counts from 0 and grows only with what the channel writes.
std::int64_t FileChannels::Length(int channel) {
  return Get(channel).size;
}

}  // namespace dos
