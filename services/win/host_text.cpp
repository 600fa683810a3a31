// The programs' lines on Windows: to a console as characters
// (WriteConsoleW), so that its code page neither matters nor changes; to a
// file or a pipe in the code page a console would show them in. std::cout
// and std::cerr take the same way, in whole lines.
#include "host_text.h"

#include <io.h>
#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>

#include "win_text.h"

namespace dos {

namespace {

void WriteBytes(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

// The text as the code page has it, "?" for a character it lacks (no
// look-alike taken for it).
std::string InCodePage(const std::wstring& wide, UINT cp) {
  BOOL lacked = FALSE;
  int size = static_cast<int>(wide.size());
  int n =
      WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, "?", &lacked);
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  if (n <= 0) {  // a code page that takes no flags
    flags = 0;
    n = WideCharToMultiByte(cp, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  }
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(cp, flags, wide.data(), size, out.data(), n, flags ? "?" : nullptr,
                      flags ? &lacked : nullptr);
  return out;
}

void Emit(int fd, std::string_view utf8) {
  if (utf8.empty()) return;
  HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return;
  DWORD mode;
  if (GetConsoleMode(out, &mode)) {
    std::wstring wide = dos_win::Wide(utf8);
    std::wstring_view left = wide;
    while (!left.empty()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 8192));
      if (!WriteConsoleW(out, left.data(), chunk, &written, nullptr) || written == 0) return;
      left.remove_prefix(written);
    }
    return;
  }
  UINT cp = GetConsoleOutputCP();
  if (cp == 0) cp = GetOEMCP();
  if (cp == CP_UTF8) {
    WriteBytes(out, utf8);
    return;
  }
  WriteBytes(out, InCodePage(dos_win::Wide(utf8), cp));
}

// How much of the text ends with a whole UTF-8 character: a character cut
// by a flush waits for the rest.
std::size_t WholeCharacters(std::string_view text) {
  std::size_t end = text.size();
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) end = text.size() - back;
    break;
  }
  return end;
}

class HostTextBuffer : public std::streambuf {
 public:
  explicit HostTextBuffer(int fd) : fd_(fd) {}

  int sync() override {
    std::fflush(stdout);
    std::fflush(stderr);
    std::size_t whole = WholeCharacters(pending_);
    Emit(fd_, std::string_view(pending_).substr(0, whole));
    pending_.erase(0, whole);
    return 0;
  }

 protected:
  int_type overflow(int_type ch) override {
    if (ch == traits_type::eof()) return traits_type::not_eof(ch);
    pending_ += traits_type::to_char_type(ch);
    if (ch == '\n') sync();
    return ch;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (pending_.find('\n') != std::string::npos) sync();
    return n;
  }

 private:
  int fd_;
  std::string pending_;
};

// Set at start-up and never taken down: the streams are flushed at exit
// after the objects of this file are gone.
struct StreamsToHost {
  StreamsToHost() {
    std::cout.rdbuf(new HostTextBuffer(1));
    std::cerr.rdbuf(new HostTextBuffer(2));
  }
  ~StreamsToHost() {
    std::cout.flush();
    std::cerr.flush();
  }
};
const StreamsToHost kStreamsToHost;

}  // namespace

void WriteHostText(int fd, std::string_view utf8) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  Emit(fd, utf8);
}

}  // namespace dos
