// Numbered file channels with 1-based positions, as the DOS programs use them:
// input, output (text) and binary. Each channel keeps a buffer, so a program
// that reads or writes one byte at a time does not make a system call per byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum class ChannelMode { kInput, kOutput, kBinary };

// Bytes of a file that writes are about to fill: from the 1-based position on.
struct FileSpan {
  std::int64_t position;
  std::int64_t count;
};

class FileChannels {
 public:
  static constexpr int kMaxChannel = 255;

  FileChannels();
  ~FileChannels();
  FileChannels(const FileChannels&) = delete;
  FileChannels& operator=(const FileChannels&) = delete;

  // Error 53 when the file does not exist.
  void OpenInput(std::string_view name, int channel);
  // Creates the file, or empties an existing one.
  void OpenOutput(std::string_view name, int channel);
  // Read and write; when the system refuses that, write-only and then
  // read-only are tried. A missing file is created empty.
  void OpenBinary(std::string_view name, int channel);
  // Read only, on an existing file: error 53 when it does not exist; nothing
  // is created.
  void OpenBinaryToRead(std::string_view name, int channel);
  // As OpenBinary on an existing file (error 53 when there is none), but
  // only on a file of its own: false, and no channel, when the name is a
  // link (followed by no open) or the file opened has a second name. Every
  // later read, write, lock and mapping goes to the file opened, whatever
  // the name comes to hold.
  bool OpenBinaryOfItsOwn(std::string_view name, int channel);
  // A binary channel, read-only, on a file named by its host path as it
  // stands (no DOS name mapping), for tools that take host paths from their
  // command line. Error 53 when it does not exist, 75 when it is a directory.
  void OpenHostFile(const std::string& host_path, int channel);

  // count bytes from the 1-based position; bytes past the end of the file come
  // back as zero bytes, and the position moves only over the bytes that exist.
  std::string ReadAt(int channel, std::int64_t position, std::size_t count);
  std::string ReadNext(int channel, std::size_t count);
  // Moves the position over count bytes without handing them out; returns how
  // many of them the file holds.
  std::size_t SkipNext(int channel, std::size_t count);
  // Up to count bytes from the channel's position on, as they stand in the
  // file (fewer only at its end), without moving the position. The view holds
  // until the next operation on the channel.
  std::string_view Peek(int channel, std::size_t count);
  // As ReadAt(from, from_position, count) and then WriteAt(to, to_position,
  // what was read), without the copy in between, but only the bytes the file
  // of `from` actually holds are written (none of the zero bytes past its
  // end); both positions move over them. Returns how many there were.
  std::size_t Copy(int from, std::int64_t from_position, std::size_t count, int to,
                   std::int64_t to_position);
  // Writing past the end extends the file.
  void WriteAt(int channel, std::int64_t position, std::string_view bytes);
  void WriteTextLine(int channel, std::string_view text);
  // Has the file system set aside, before any of them is made, the disk space
  // that writes of these spans need, so that a full disk fails here and not
  // halfway through the writes. The file grows to the end of the furthest span,
  // as the writes would make it grow; gaps between spans take no space
  // (except gaps under 64 KiB, reserved with the spans around them, so that
  // many records cost one call), and spans inside a file without holes ask
  // for none. All or nothing: when the
  // space cannot be had, the file gets its old length and modification time
  // back and the error is raised (Disk full for a full disk or a file size
  // limit).
  void Reserve(int channel, const std::vector<FileSpan>& spans);
  // An exclusive lock on the channel's file (host_file.h), held until the channel
  // closes, so that two programs do not patch one file at once. Waits a
  // moment for a lock held elsewhere; false when it is still held then.
  bool Lock(int channel);
  // The length of the file when it has no holes (every byte has its room on
  // the disk), else 0.
  std::int64_t SolidLength(int channel);
  // Whether another program cut the channel's file short: it is shorter than
  // when it was opened or than what was written to it, or a store through
  // its mapping found the pages gone (writes within its old length never
  // shorten it).
  bool Shortened(int channel);
  // Whether the file has changed (length, contents, identity) since the
  // channel was opened.
  bool ChangedSinceOpen(int channel);
  // Writes out what every channel holds back.
  void FlushWrites();
  // Writes out what the channel holds back, and makes everything written to
  // its file last through a power cut (fsync, and msync of its mapping).
  void Sync(int channel);
  // Buffered output is written first; a failure to write it is raised after
  // the channel is closed.
  void Close(int channel);
  // Closes everything, ignoring failures (the end of a run).
  void CloseAll() noexcept;

  // 1-based position of the next byte, and the file's length including
  // buffered writes.
  std::int64_t Position(int channel);
  std::int64_t Length(int channel);

 private:
  struct Channel;
  Channel& Get(int channel);
  void Insert(int channel, std::unique_ptr<Channel> ch);
  void CheckFree(int channel) const;

  // The open channels by number (0 is never one), for a look-up that costs
  // nothing: a program that reads a table a few bytes at a time asks for them
  // again and again.
  std::unique_ptr<Channel> channels_[kMaxChannel + 1];
};

}  // namespace dos
