#include "key_decoder.h"

#include <cstdlib>
#include <string_view>

namespace dos {

namespace {

// DOS scan codes of the extended keys.
constexpr int kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66,
              kF9 = 67, kF10 = 68, kF11 = 133, kF12 = 134;
constexpr int kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
              kPgDn = 81, kIns = 82, kDel = 83;

// Final letter of CSI or SS3 sequences such as ESC [ A or ESC O P.
int ScanForLetter(char final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF2;
    case 'R':
      return kF3;
    case 'S':
      return kF4;
    default:
      return 0;
  }
}

// ESC [ n ~ sequences.
int ScanForTilde(int n) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 11:
      return kF1;
    case 12:
      return kF2;
    case 13:
      return kF3;
    case 14:
      return kF4;
    case 15:
      return kF5;
    case 17:
      return kF6;
    case 18:
      return kF7;
    case 19:
      return kF8;
    case 20:
      return kF9;
    case 21:
      return kF10;
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      return 0;
  }
}

}  // namespace

void KeyDecoder::Feed(std::uint8_t byte) {
  if (seq_.empty()) {
    if (byte == 27) {
      seq_.push_back(27);
    } else if (byte == 127) {
      keys_.push_back(std::string(1, '\b'));  // the Backspace key sends DEL
    } else {
      keys_.push_back(std::string(1, static_cast<char>(byte)));
    }
    return;
  }
  if (seq_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      seq_.push_back(static_cast<char>(byte));
      return;
    }
    // Escape followed by something else: the Escape was a key of its own.
    seq_.clear();
    keys_.push_back(std::string(1, '\x1b'));
    Feed(byte);
    return;
  }
  seq_.push_back(static_cast<char>(byte));
  if (seq_[1] == 'O') {
    FinishSequence();  // SS3 sequences are three bytes
    return;
  }
  // Linux console function keys: ESC [ [ A .. E
  if (seq_.size() == 3 && byte == '[') return;
  if (seq_.size() == 4 && seq_[2] == '[') {
    FinishSequence();
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E)
    FinishSequence();  // CSI final byte
  else if (seq_.size() > 32)
    seq_.clear();  // runaway: drop it
}

void KeyDecoder::FinishSequence() {
  std::string s = seq_;
  seq_.clear();
  char final = s.back();
  if (s[1] == 'O') {
    if (int scan = ScanForLetter(final)) PushExtended(scan);
    return;
  }
  if (s.size() == 4 && s[2] == '[') {
    if (final >= 'A' && final <= 'E') PushExtended(kF1 + (final - 'A'));
    return;
  }
  std::string_view params(s.data() + 2, s.size() - 3);
  int first = std::atoi(std::string(params.substr(0, params.find(';'))).c_str());
  if (final == '~') {
    if (int scan = ScanForTilde(first)) PushExtended(scan);
    return;
  }
  if (final == 'R' && params.find(';') != std::string_view::npos) {
    // Cursor position report. F3 with a modifier has the same shape; such a
    // press is taken for a report and so ignored.
    int col = std::atoi(std::string(params.substr(params.find(';') + 1)).c_str());
    report_ = CursorReport{first, col};
    return;
  }
  if (int scan = ScanForLetter(final)) PushExtended(scan);
  // Anything else (mouse, focus, unknown) is dropped whole.
}

void KeyDecoder::Timeout() {
  if (seq_.empty()) return;
  std::string s = seq_;
  seq_.clear();
  // A lone Escape is a key. A sequence cut short was not one: its Escape is
  // a key press and the bytes after it are taken as typed.
  keys_.push_back(std::string(1, '\x1b'));
  for (std::size_t i = 1; i < s.size(); ++i) Feed(static_cast<std::uint8_t>(s[i]));
}

std::string KeyDecoder::TakeKey() {
  if (keys_.empty()) return {};
  std::string k = keys_.front();
  keys_.pop_front();
  return k;
}

std::optional<CursorReport> KeyDecoder::TakeCursorReport() {
  auto r = report_;
  report_.reset();
  return r;
}

}  // namespace dos
