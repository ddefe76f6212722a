// The text and number rules of the records' fields, as BBS files write them:
// numbers read the way the BBSes' own BASIC read them, blanks trimmed,
// ASCII capitals. Every layer above the platform uses them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Numeric value of a text: leading blanks skipped, optional sign, the longest
// decimal number with fraction and exponent, rounded half to even; 0 when the
// text does not start with a number. The field variants saturate at the
// field's limits (a BBS that grants "unlimited" time writes 99999 minutes).
double NumericValue(std::string_view text);
std::int16_t NumericValue16(std::string_view text);
std::int32_t NumericValue32(std::string_view text);

// Minute of the day of an hh:mm text: value of its first two characters * 60
// plus value of its last two.
std::int16_t MinuteOfDayText(std::string_view hhmm);

// A time of day as BBSes write it: h:mm or hh:mm (any one character between
// hours and minutes), hours below 24 and minutes below 60.
bool IsTimeOfDay(std::string_view text);

// Blanks removed at both ends.
std::string TrimBlanks(std::string_view text);
std::string UpperCase(std::string_view text);

// A number as written in a line file: plain form ("100", "-5") or signed form
// (" 100", "-5").
std::string PlainNumber(std::int64_t value);
std::string SignedNumber(std::int64_t value);

// A text that holds only decimal digits (at least one).
bool IsPlainNumber(std::string_view text);
