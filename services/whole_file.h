// Writing a whole file so that its name shows the old file or the new one,
// never a part of the new one, and never anything outside its directory: the
// bytes go to a temporary created exclusively beside the target (a link there
// makes the creation fail, it is never followed), are synced, and the
// temporary is renamed over the target. A link to a file at the target is
// replaced as a name, never followed; a dangling one does not make its
// destination appear. A device or a pipe at the target, or a link to one, is
// written through in place, and nothing is ever renamed over one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace dos {

// A temporary of the writer is named ".~", the target's name, this mark and
// six letters or digits, a name no DOS program and no user gives a file.
inline constexpr const char* kTemporaryMark = ".~vk";

class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();  // abandons a file not committed
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // Creates the temporary for `target`. Returns 0 or an errno: EACCES when
  // the target is a file that may not be written (no write permission, or
  // read-only mode bits, as a truncating open on DOS refuses it), EISDIR for
  // a directory. A new file gets 0666 less the umask, or that with execute
  // wherever it may be read when `executable`; an existing file keeps its
  // mode, owner, group, access ACL and user.* extended attributes (POSIX).
  // Where the writer may not give it its owner and group, it becomes the
  // writer's and loses set-user-ID, set-group-ID and sticky; an ACL or
  // attribute that cannot be given it refuses the write with its errno,
  // NotKept() naming what. EAGAIN when a device at the name turned into
  // something else while it was opened.
  int Begin(const std::string& target, bool executable = false);
  int fd() const { return fd_; }
  // What Begin could not keep ("ACL", "extended attribute user.x"), or "".
  const std::string& NotKept() const { return not_kept_; }
  // Syncs, closes and renames the temporary over the target; 0 or an errno.
  // On failure before the rename the temporary is gone and the target is as
  // it was; a failed sync of the directory after it (EIO) is a failure too,
  // with the new file at the name. EEXIST when a device or a pipe has been
  // put at the name since Begin: it is left there. In place, only closes.
  int Commit();
  // Closes and removes the temporary; the target is left as it was.
  void Abandon() noexcept;

 private:
  int fd_ = -1;
  bool in_place_ = false;  // fd_ is the device or pipe at the name itself
  std::string temp_, target_, not_kept_;
};

// A file that grows at its end, such as a journal: each Add goes after what
// is there, and Sync makes everything added so far last through a crash. Open
// takes an existing regular file only: it creates nothing and follows no link.
class AppendingFile {
 public:
  AppendingFile() = default;
  ~AppendingFile();
  AppendingFile(const AppendingFile&) = delete;
  AppendingFile& operator=(const AppendingFile&) = delete;

  // 0 or an errno (ELOOP for a link, EINVAL for anything but a file).
  int Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Every byte or an errno; on an error part of the bytes may be there.
  int Add(std::string_view bytes);
  // The bytes added, and the length they give the file, on the disk.
  int Sync();
  void Close() noexcept;

 private:
  int fd_ = -1;
};

// The whole file at once; 0 or an errno, as Begin and Commit give them.
int WriteWholeFile(const std::string& target, std::string_view bytes, bool executable = false);

// Every byte of a file. `error` is 0, or the errno of the open (`opened`
// false) or of the reading (`opened` true, EIO when the library gives none).
struct WholeRead {
  std::string bytes;
  int error = 0;
  bool opened = false;
};
WholeRead ReadWholeFile(const std::string& path);
// Every byte of a file open for reading (`opened` true), read from its start;
// fd stays open.
WholeRead ReadWholeOpenFile(int fd);

}  // namespace dos
