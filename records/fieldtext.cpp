// The text and number rules of the records' fields.
#include "fieldtext.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Rounds to the nearest whole number, a half to the even neighbour, as the
// default rounding mode does. Adding and taking away 2^52 leaves no fraction
// bits in a double, so the hardware rounds for us; larger values are whole
// already. Done here rather than with nearbyint so the door needs no maths
// library, which every start would otherwise load.
double RoundHalfToEven(double value) {
  constexpr double whole = 4503599627370496.0;  // 2^52
  if (!(value < whole)) return value;
  return (value + whole) - whole;
}

}  // namespace

double NumericValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Only a plain decimal number counts (digits, a point, an exponent with
  // digits), and it ends where those do, which is what a BBS line such as
  // "12:30" or "2400 BPS" needs: no "inf", "nan" or hexadecimal spellings.
  const size_t start = i;
  size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return 0;  // no number at all (COM2, "", "-", ".")
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t e = i + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (e < text.size() && IsDigit(text[e])) {
      for (i = e; i < text.size() && IsDigit(text[i]); ++i) {
      }
    }
  }
  // strtod rounds correctly and saturates an overflow to infinity, which the
  // field widths then clamp; the door never changes the C locale's point.
  const double value = RoundHalfToEven(std::strtod(std::string(text.substr(start, i - start)).c_str(), nullptr));
  return negative ? -value : value;
}

namespace {

template <typename Int>
Int Saturate(double value) {
  constexpr double lo = std::numeric_limits<Int>::min();
  constexpr double hi = std::numeric_limits<Int>::max();
  if (value <= lo) return std::numeric_limits<Int>::min();
  if (value >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

}  // namespace

std::int16_t NumericValue16(std::string_view text) {
  return Saturate<std::int16_t>(NumericValue(text));
}

std::int32_t NumericValue32(std::string_view text) {
  return Saturate<std::int32_t>(NumericValue(text));
}

std::int16_t MinuteOfDayText(std::string_view hhmm) {
  std::string_view hours = hhmm.substr(0, 2);
  std::string_view minutes = hhmm.substr(hhmm.size() < 2 ? 0 : hhmm.size() - 2);
  return Saturate<std::int16_t>(NumericValue(hours) * 60 + NumericValue(minutes));
}

bool IsTimeOfDay(std::string_view text) {
  if (text.size() != 4 && text.size() != 5) return false;
  const std::string_view hours = text.substr(0, text.size() - 3);
  const std::string_view minutes = text.substr(text.size() - 2);
  const char separator = text[text.size() - 3];
  if (!IsPlainNumber(hours) || !IsPlainNumber(minutes) || (separator >= '0' && separator <= '9')) {
    return false;
  }
  return NumericValue(hours) < 24 && NumericValue(minutes) < 60;
}

std::string TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string PlainNumber(std::int64_t value) { return std::to_string(value); }

std::string SignedNumber(std::int64_t value) {
  return (value >= 0 ? " " : "") + std::to_string(value);
}

bool IsPlainNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}
