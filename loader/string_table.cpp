#include "string_table.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ascii.h"
#include "dos_services.h"

namespace kelpo {

namespace {

bool Skippable(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
using dos::UpperAscii;

// A whole number as the type marks % and & see it.
bool IsWhole(double v) {
  return std::floor(v) == v;
}

// After a number: "#" and "!" pass, "%" wants a 16-bit whole number, "&" a
// 32-bit one.
void CheckTypeMark(std::string_view s, std::size_t i, double v) {
  if (i >= s.size()) return;
  if (s[i] == '%' && !(IsWhole(v) && v >= -32768 && v <= 32767))
    dos::RunTimeError(dos::kTypeMismatch);
  if (s[i] == '&' && !(IsWhole(v) && v >= -2147483648.0 && v <= 2147483647.0))
    dos::RunTimeError(dos::kTypeMismatch);
}

// After a number: how far a type mark it stands before is read.
std::size_t PastTypeMark(std::string_view s, std::size_t i) {
  return i < s.size() && (s[i] == '#' || s[i] == '!' || s[i] == '%' || s[i] == '&') ? i + 1 : i;
}

// `read` is set to where the number, with a type mark after it, ends in s.
double RadixValue(std::string_view s, std::size_t i, std::size_t& read) {
  ++i;  // the "&"
  int radix = 8;
  if (i < s.size() && UpperAscii(s[i]) == 'H') {
    radix = 16;
    ++i;
  } else if (i < s.size() && UpperAscii(s[i]) == 'O') {
    ++i;
  }
  bool minus = false;
  if (i < s.size() && s[i] == '-') {
    minus = true;
    ++i;
  }
  std::uint64_t value = 0;
  for (; i < s.size(); ++i) {
    char c = UpperAscii(s[i]);
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (d >= radix) break;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull) dos::RunTimeError(dos::kOverflow);
  }
  if (minus && value != 0) dos::RunTimeError(dos::kOverflow);
  double v = value < 65536 ? static_cast<double>(static_cast<std::int16_t>(value))
                           : static_cast<double>(static_cast<std::int32_t>(value));
  CheckTypeMark(s, i, v);
  read = PastTypeMark(s, i);
  return v;
}

// The next significant character of s from i on, or -1: blanks and carriage
// returns inside a number are passed over.
int NextSignificant(std::string_view s, std::size_t& i) {
  while (i < s.size() && (Skippable(s[i]) || s[i] == '\r')) ++i;
  return i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
}

// The digits of a decimal number, with a point among them: the first 19
// significant digits in `mantissa`, the power of ten to apply to it in
// `exponent`.
struct Decimal {
  std::uint64_t mantissa = 0;
  int significant = 0;
  long long exponent = 0;
  bool digits = false;
};

// Reads the digits and the point from i on; returns the character after them.
int ReadDigits(std::string_view s, std::size_t& i, Decimal& d) {
  bool point = false;
  int c = NextSignificant(s, i);
  for (; c != -1; c = NextSignificant(s, i)) {
    if (c >= '0' && c <= '9') {
      d.digits = true;
      if (d.mantissa == 0 && c == '0') {
        if (point) --d.exponent;
      } else if (d.significant < 19) {
        d.mantissa = d.mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        ++d.significant;
        if (point) --d.exponent;
      } else if (!point) {
        ++d.exponent;  // later digits count as zeros
      }
      ++i;
    } else if (c == '.' && !point) {
      point = true;
      ++i;
    } else {
      break;
    }
  }
  return c;
}

// The exponent after an "E" or "D" (at i), its sign and digits.
long long ReadExponent(std::string_view s, std::size_t& i) {
  ++i;
  bool eneg = false;
  int c = NextSignificant(s, i);
  if (c == '+' || c == '-') {
    eneg = c == '-';
    ++i;
  }
  long long e = 0;
  for (c = NextSignificant(s, i); c >= '0' && c <= '9'; c = NextSignificant(s, i)) {
    if (e < 100000) e = e * 10 + (c - '0');
    ++i;
  }
  return eneg ? -e : e;
}

// The value of the digits read; Overflow past the range of a double.
double DecimalValue(const Decimal& d) {
  if (d.mantissa != 0 && d.exponent == 0)
    return static_cast<double>(static_cast<long double>(d.mantissa));  // a plain whole number
  if (d.mantissa == 0) return 0.0;
  long double x =
      static_cast<long double>(d.mantissa) * std::pow(10.0L, static_cast<long double>(d.exponent));
  if (!(x <= static_cast<long double>(DBL_MAX))) dos::RunTimeError(dos::kOverflow);
  return static_cast<double>(x);
}

// NumberValue, and in `read` the bytes of the text it took: up to the end of
// the number, with the blanks it passed over and a type mark after it.
double ReadNumber(std::string_view text, std::size_t& read) {
  std::string_view s = text;
  std::size_t lead = 0;
  if (s.size() >= 128) {
    while (lead < s.size() && Skippable(s[lead])) ++lead;
    s = s.substr(lead, 128);
  }
  std::size_t i = 0;
  while (i < s.size() && Skippable(s[i])) ++i;
  if (i < s.size() && s[i] == '&') {
    double v = RadixValue(s, i, read);
    read += lead;
    return v;
  }
  bool negative = false;
  int c = NextSignificant(s, i);
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++i;
  }
  Decimal d;
  c = ReadDigits(s, i, d);
  if (d.digits && c != -1 &&
      (UpperAscii(static_cast<char>(c)) == 'E' || UpperAscii(static_cast<char>(c)) == 'D'))
    d.exponent += ReadExponent(s, i);
  double v = DecimalValue(d);
  if (negative) v = -v;
  NextSignificant(s, i);
  CheckTypeMark(s, i, v);
  read = lead + PastTypeMark(s, i);
  return v;
}

}  // namespace

double NumberValue(std::string_view text) {
  std::size_t read = 0;
  return ReadNumber(text, read);
}

std::size_t NumberTextRead(std::string_view text) {
  std::size_t read = 0;
  ReadNumber(text, read);
  return read;
}

std::int16_t RoundToInt16(double x) {
  double r = std::nearbyint(x);
  if (!(r >= -32768.0 && r <= 32767.0)) dos::RunTimeError(dos::kOverflow);
  return static_cast<std::int16_t>(r);
}

std::int32_t RoundToInt32(double x) {
  double r = std::nearbyint(x);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) dos::RunTimeError(dos::kOverflow);
  return static_cast<std::int32_t>(r);
}

std::string ReadUntil(int channel, char stop) {
  // As reading one byte at a time would: the end of the file before the stop
  // byte is error 62, and the 32768th byte that is not the stop byte error 5,
  // whichever comes first.
  std::string text;
  for (;;) {
    std::string_view piece = dos::PeekNext(channel, 512);
    if (piece.empty()) dos::RunTimeError(dos::kInputPastEnd);
    std::size_t at = piece.find(stop);
    std::size_t take = at == std::string_view::npos ? piece.size() : at;
    if (text.size() + take > kMaxText) {
      dos::SkipNext(channel, kMaxText + 1 - text.size());
      dos::RunTimeError(dos::kIllegalFunctionCall);
    }
    text.append(piece.substr(0, take));
    dos::SkipNext(channel, at == std::string_view::npos ? take : take + 1);
    if (at != std::string_view::npos) return text;
  }
}

RecordRead ReadRecord(int channel, StringRecord& record, bool keep_data) {
  RecordRead result;
  record = StringRecord{};
  // The marker compared as ReadNext of 3 bytes would compare it.
  std::string_view marker = dos::PeekNext(channel, kRecordMarker.size());
  dos::SkipNext(channel, kRecordMarker.size());
  if (marker.substr(0, kRecordMarker.size()) != kRecordMarker) return result;
  result.marker_ok = true;
  record.Position = RoundToInt32(NumberValue(ReadUntil(channel, ',')));
  record.Length = RoundToInt16(NumberValue(ReadUntil(channel, '\n')));
  std::size_t want = record.Length > 0 ? static_cast<std::size_t>(record.Length) : 0;
  std::size_t held = want;
  result.data_at = dos::ChannelPosition(channel);
  if (keep_data) {
    std::int64_t left = dos::ChannelLength(channel) - dos::ChannelPosition(channel) + 1;
    record.Data = dos::ReadNext(channel, want);
    held = static_cast<std::size_t>(
        std::max<std::int64_t>(0, std::min<std::int64_t>(left, static_cast<std::int64_t>(want))));
  } else {
    held = dos::SkipNext(channel, want);
  }
  result.complete = held == want;
  dos::SkipNext(channel, 2);  // record end, not examined
  return result;
}

namespace {

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// The head of a record as a writer writes it ("##,", up to 10 digits, ",", up
// to 5 digits, carriage return, line feed) with numbers in range, read
// straight from the bytes at hand: NumberValue gives exactly these integers.
// Anything else is left to ReadRecord.
bool PlainHead(std::string_view s, std::int32_t& position, std::int16_t& length,
               std::size_t& used) {
  if (s.size() < 8 || s.substr(0, 3) != kRecordMarker) return false;
  // Read through a pointer: this runs for every record of a table.
  const char* const end = s.data() + s.size();
  const char* c = s.data() + 3;
  const char* const digits = c;
  std::int64_t p = 0;
  for (const char* stop = std::min(end, digits + 10); c < stop && Digit(*c); ++c)
    p = p * 10 + (*c - '0');
  if (c == digits || c >= end || *c != ',' || p > INT32_MAX) return false;
  const char* const first = ++c;
  std::int32_t l = 0;
  for (const char* stop = std::min(end, first + 5); c < stop && Digit(*c); ++c)
    l = l * 10 + (*c - '0');
  if (c == first || end - c < 2 || c[0] != '\r' || c[1] != '\n' || l > 32767) return false;
  position = static_cast<std::int32_t>(p);
  length = static_cast<std::int16_t>(l);
  used = static_cast<std::size_t>(c + 2 - s.data());
  return true;
}

// A record that will be applied: where it writes, and where its data is. A
// span that touches the one before joins it: adjacent records cost one span.
void NoteRecord(TableVerdict& v, const StringRecord& rec, std::int64_t data_at,
                std::int64_t solid) {
  if (rec.Length > 0 && static_cast<std::int64_t>(rec.Position) + rec.Length - 1 > solid) {
    if (!v.spans.empty() && rec.Position == v.spans.back().position + v.spans.back().count)
      v.spans.back().count += rec.Length;
    else
      v.spans.push_back({rec.Position, rec.Length});
  }
  v.records.push_back({rec.Position, rec.Length, data_at});
}

// The bytes at hand: the next bytes of the table from `base` on, of which the
// records so far took `off`. A plain record that they hold whole is taken
// straight from them, with no call on the channel; any other record is read
// from the channel, and the bytes at hand are taken afresh after it.
struct BytesAtHand {
  int channel;
  std::string_view view;
  std::int64_t base = 0;
  std::size_t off = 0;
};

void TakeAfresh(BytesAtHand& at) {
  if (at.off > 0) dos::SkipNext(at.channel, at.off);
  at.view = dos::PeekNext(at.channel, 32);
  at.base = dos::ChannelPosition(at.channel);
  at.off = 0;
}

// The next record's head and where its data is: as a writer writes it, read
// straight from the bytes (NumberValue would give the same integers), or as
// ReadRecord reads any head.
RecordRead NextRecord(BytesAtHand& at, StringRecord& record) {
  RecordRead r;
  std::size_t used = 0, want = 0;
  auto plain = [&] {
    if (!PlainHead(at.view.substr(at.off), record.Position, record.Length, used)) return false;
    want = record.Length > 0 ? static_cast<std::size_t>(record.Length) : 0;
    return true;
  };
  bool is_plain = plain();
  if (at.off > 0 && (!is_plain || at.off + used + want + 2 > at.view.size())) {
    TakeAfresh(at);
    is_plain = plain();
  }
  if (!is_plain) {
    r = ReadRecord(at.channel, record, false);
    TakeAfresh(at);
  } else if (at.off + used + want + 2 <= at.view.size()) {
    r.marker_ok = r.complete = true;
    r.data_at = at.base + static_cast<std::int64_t>(at.off + used);
    at.off += used + want + 2;
  } else {
    dos::SkipNext(at.channel, used);
    r.marker_ok = true;
    r.data_at = at.base + static_cast<std::int64_t>(used);
    r.complete = dos::SkipNext(at.channel, want) == want;
    dos::SkipNext(at.channel, 2);  // record end, not examined
    at.off = 0;
    TakeAfresh(at);
  }
  return r;
}

// The same checks for every record, however its head was read: false, with
// the verdict's failure filled in, for a record the loader would not apply.
bool RecordHolds(TableVerdict& v, int k, const StringRecord& record, const RecordRead& r) {
  if (!r.marker_ok) {
    v.failed_record = k;
    v.reason = "the record does not begin with \"##,\"";
    return false;
  }
  // A record's writes fail before the end of the file matters: a record
  // cut short at a bad position is the bad position.
  if (record.Length > 0) {
    if (record.Position < 1) dos::RunTimeError(dos::kBadRecordNumber);
    if (static_cast<std::int64_t>(record.Position) + record.Length - 1 > INT32_MAX)
      dos::RunTimeError(dos::kOverflow);
  }
  if (!r.complete) {
    v.failed_record = k;
    v.reason = "the file ends inside the record's data";
    return false;
  }
  return true;
}

// What a run-time error met while checking a table means, for people.
std::string FaultReason(int number) {
  return number == dos::kInputPastEnd          ? "the file ends inside a number"
         : number == dos::kBadRecordNumber     ? "a position below 1"
         : number == dos::kIllegalFunctionCall ? "a text longer than 32767 bytes"
         : number == dos::kOverflow            ? "a number out of range"
                                               : dos::ErrorMessage(number);
}

}  // namespace

TableVerdict CheckTable(int channel, std::int64_t solid) {
  TableVerdict v;
  int k = 0;
  try {
    v.record_count = RoundToInt16(NumberValue(ReadUntil(channel, '\n')));
    if (v.record_count > 0) v.records.reserve(static_cast<std::size_t>(v.record_count));
    StringRecord record;
    BytesAtHand at{channel, {}};
    TakeAfresh(at);
    for (k = 1; k <= v.record_count; ++k) {
      RecordRead r = NextRecord(at, record);
      if (!RecordHolds(v, k, record, r)) return v;
      NoteRecord(v, record, r.data_at, solid);
    }
    if (at.off > 0) dos::SkipNext(channel, at.off);
  } catch (const dos::RunTimeFault& fault) {
    v.failed_record = k;
    v.error_number = fault.number;
    v.reason = FaultReason(fault.number);
    return v;
  }
  v.sound = true;
  return v;
}

}  // namespace kelpo
