#include "key_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace dos {

namespace {

// DOS scan codes of the extended keys.
constexpr int kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65, kF8 = 66,
              kF9 = 67, kF10 = 68, kF11 = 133, kF12 = 134;
constexpr int kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
              kPgDn = 81, kIns = 82, kDel = 83, kShiftTab = 15;
// A sequence this decoder does not know: still a key press, so that it ends a
// wait for any key, but with a scan code that no DOS key has and that the
// programs therefore never act on.
constexpr int kUnknown = 0xFF;

// What DOS gives for Alt held with the key that sends this byte (PC layout),
// or 0 when DOS has no Alt code for it.
int AltScan(std::uint8_t byte) {
  static constexpr char kTopRow[] = "qwertyuiop[]", kHomeRow[] = "asdfghjkl;'`",
                        kBottomRow[] = "\\zxcvbnm,./";
  if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte - 'A' + 'a');
  if (byte >= '1' && byte <= '9') return 0x78 + (byte - '1');
  switch (byte) {
    case '0':
      return 0x81;
    case '-':
      return 0x82;
    case '=':
      return 0x83;
    case 27:
      return 0x01;
    case '\b':
    case 127:
      return 0x0E;
    case '\t':
      return 0xA5;
    case '\r':
    case '\n':
      return 0x1C;
    default:
      break;
  }
  for (int i = 0; kTopRow[i] != '\0'; ++i)
    if (kTopRow[i] == byte) return 0x10 + i;
  for (int i = 0; kHomeRow[i] != '\0'; ++i)
    if (kHomeRow[i] == byte) return 0x1E + i;
  for (int i = 0; kBottomRow[i] != '\0'; ++i)
    if (kBottomRow[i] == byte) return 0x2B + i;
  return 0;
}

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
    case 'Z':
      return kShiftTab;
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

int KeyDecoder::EscapeDelayOf(const char* value) {
  if (!value || *value < '0' || *value > '9') return 1000;
  long ms = std::strtol(value, nullptr, 10);
  return static_cast<int>(std::clamp(ms, 0L, 60'000L));
}

int KeyDecoder::EscapeDelayMs() {
  static const int delay = EscapeDelayOf(std::getenv("ESCDELAY"));
  return delay;
}

void KeyDecoder::Feed(std::uint8_t byte) {
  if (mouse_left_ > 0) {
    --mouse_left_;  // button and position of a mouse report: no key
    return;
  }
  if (dropping_) {
    // Parameter and intermediate bytes of the cut sequence, then its final
    // byte; anything else is a key again.
    if (byte >= 0x20 && byte <= 0x3F) return;
    dropping_ = false;
    if (byte >= 0x40 && byte <= 0x7E) return;
  }
  if (seq_.empty()) {
    FeedKey(byte);
  } else if (seq_.size() == 1) {
    FeedAfterEscape(byte);
  } else {
    FeedSequence(byte);
  }
}

// A byte outside any sequence: a key, or the escape that may start one.
void KeyDecoder::FeedKey(std::uint8_t byte) {
  if (byte == 27) {
    seq_.push_back(27);
  } else if (byte == 127) {
    keys_.push_back(std::string(1, '\b'));  // the Backspace key sends DEL
  } else {
    keys_.push_back(std::string(1, static_cast<char>(byte)));
  }
}

// The byte after an escape: a sequence's introducer, or a key of its own.
void KeyDecoder::FeedAfterEscape(std::uint8_t byte) {
  if (byte == '[' || byte == 'O') {
    seq_.push_back(static_cast<char>(byte));
    return;
  }
  seq_.clear();
  if (byte == 27) {
    // Escape pressed twice: the first is a key of its own, the second may
    // start a sequence.
    keys_.push_back(std::string(1, '\x1b'));
    seq_.push_back(27);
    return;
  }
  // Escape followed at once by another byte is how terminals send Alt with
  // that key: one extended key, as DOS gives it.
  int scan = AltScan(byte);
  PushExtended(scan != 0 ? scan : kUnknown);
}

// A byte of a sequence begun by ESC [ or ESC O, up to its final byte.
void KeyDecoder::FeedSequence(std::uint8_t byte) {
  // An overlong sequence keeps only its start and its final byte.
  if (seq_.size() < kLongest) {
    seq_.push_back(static_cast<char>(byte));
  } else {
    seq_.back() = static_cast<char>(byte);
    overlong_ = true;
  }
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
  // An X10 mouse report: ESC [ M and three bytes of any value.
  if (seq_.size() == 3 && byte == 'M') {
    seq_.clear();
    mouse_left_ = 3;
    return;
  }
  // rxvt ends modified keys with "$" (Shift+Home ESC [ 7 $), "^" or "@".
  if (byte == '$' && seq_.size() > 3) {
    FinishSequence();
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E) FinishSequence();  // CSI final byte
}

void KeyDecoder::FinishSequence() {
  std::string s = seq_;
  seq_.clear();
  if (overlong_) {
    overlong_ = false;
    PushExtended(kUnknown);
    return;
  }
  char final = s.back();
  if (s[1] == 'O') {
    int scan = ScanForLetter(final);
    PushExtended(scan != 0 && final != 'Z' ? scan : kUnknown);
    return;
  }
  if (s.size() == 4 && s[2] == '[') {
    PushExtended(final >= 'A' && final <= 'E' ? kF1 + (final - 'A') : kUnknown);
    return;
  }
  std::string_view params(s.data() + 2, s.size() - 3);
  // Mouse reports (SGR "ESC [ < b;x;y M" or "m", urxvt "ESC [ b;x;y M") are
  // no keys: a program that left reporting on does not press any.
  if ((!params.empty() && params[0] == '<' && (final == 'M' || final == 'm')) ||
      (final == 'M' && std::count(params.begin(), params.end(), ';') == 2))
    return;
  int first = std::atoi(std::string(params.substr(0, params.find(';'))).c_str());
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    int scan = ScanForTilde(first);
    PushExtended(scan != 0 ? scan : kUnknown);
    return;
  }
  // Anything else (mouse, focus, keys this table lacks) is one key that
  // nothing acts on.
  int scan = ScanForLetter(final);
  PushExtended(scan != 0 ? scan : kUnknown);
}

void KeyDecoder::Timeout() {
  if (seq_.empty()) {
    dropping_ = false;  // a whole delay since the cut: keys again
    return;
  }
  std::string s = seq_;
  seq_.clear();
  overlong_ = false;
  // A lone Escape is the Escape key. Escape and one more byte ("[" or "O")
  // is Alt with that key; a sequence cut short later is a key nothing acts on.
  if (s.size() == 1)
    keys_.push_back(std::string(1, '\x1b'));
  else if (s.size() == 2)
    PushExtended(AltScan(static_cast<std::uint8_t>(s[1])));
  else
    PushExtended(kUnknown);
  // A control sequence cut short: its remainder, should it come after all,
  // is no keys (the digits of "ESC [ 2 ~" are not the menu's).
  if (s[1] == '[') dropping_ = true;
}

std::string KeyDecoder::TakeKey() {
  if (keys_.empty()) return {};
  std::string k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace dos
