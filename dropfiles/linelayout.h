// Line layouts of the text drop files: one table per format says, line by line,
// which caller-record field a line fills and how it is written back, so that a
// reader and its writer cannot drift apart.
#pragma once

#include <cstdint>
#include <string>

#include "callerrecord.h"
#include "fieldtext.h"

struct LineRule {
  enum class Form : std::uint8_t {
    Text,    // the line as it stands
    Number,  // numeric value; written in plain form ("100")
    Signed,  // numeric value; written in signed form (" 100")
    Switch,  // "Y" is -1, anything else 0; written "Y" or "N"
    YesNo,   // "Y" is 1, anything else 0; written "Y" or "N"
    Custom,  // the format's own functions
  };
  Form form = Form::Text;
  std::string CallerRecord::*text = nullptr;
  std::int16_t CallerRecord::*number16 = nullptr;
  std::int32_t CallerRecord::*number32 = nullptr;
  void (*read)(const std::string& line) = nullptr;
  std::string (*write)() = nullptr;
};

constexpr LineRule TextLine(std::string CallerRecord::*field) {
  return {.form = LineRule::Form::Text, .text = field};
}
constexpr LineRule NumberLine(std::int16_t CallerRecord::*field) {
  return {.form = LineRule::Form::Number, .number16 = field};
}
constexpr LineRule NumberLine(std::int32_t CallerRecord::*field) {
  return {.form = LineRule::Form::Number, .number32 = field};
}
constexpr LineRule SignedLine(std::int16_t CallerRecord::*field) {
  return {.form = LineRule::Form::Signed, .number16 = field};
}
constexpr LineRule SignedLine(std::int32_t CallerRecord::*field) {
  return {.form = LineRule::Form::Signed, .number32 = field};
}
constexpr LineRule SwitchLine(std::int16_t CallerRecord::*field) {
  return {.form = LineRule::Form::Switch, .number16 = field};
}
constexpr LineRule YesNoLine(std::int16_t CallerRecord::*field) {
  return {.form = LineRule::Form::YesNo, .number16 = field};
}
constexpr LineRule CustomLine(void (*read)(const std::string&), std::string (*write)()) {
  return {.form = LineRule::Form::Custom, .read = read, .write = write};
}

// The caller's name: read into UserName, written back as the BBS gave it.
void ReadUserNameText(const std::string& line);
std::string WriteUserNameText();
constexpr LineRule UserNameLine() { return CustomLine(ReadUserNameText, WriteUserNameText); }

// The field a number rule fills, as the key of CallerInfo.NumbersAsRead.
inline const void* NumberField(const LineRule& rule) {
  CallerRecord& c = CallerInfo;
  return rule.number16 ? static_cast<const void*>(&(c.*rule.number16))
                       : static_cast<const void*>(&(c.*rule.number32));
}

// Converts one read (already trimmed) line into CallerInfo by its rule.
inline void ReadByRule(const LineRule& rule, const std::string& line) {
  CallerRecord& c = CallerInfo;
  switch (rule.form) {
    case LineRule::Form::Text: c.*rule.text = line; break;
    case LineRule::Form::Number:
    case LineRule::Form::Signed:
      if (rule.number16) c.*rule.number16 = NumericValue16(line);
      else c.*rule.number32 = NumericValue32(line);
      if (rule.form == LineRule::Form::Number) c.NumbersAsRead[NumberField(rule)] = line;
      break;
    case LineRule::Form::Switch: c.*rule.number16 = line == "Y" ? -1 : 0; break;
    case LineRule::Form::YesNo: c.*rule.number16 = line == "Y" ? 1 : 0; break;
    case LineRule::Form::Custom: rule.read(line); break;
  }
}

// The text that a rule writes back from CallerInfo.
inline std::string WriteByRule(const LineRule& rule) {
  const CallerRecord& c = CallerInfo;
  switch (rule.form) {
    case LineRule::Form::Text: return c.*rule.text;
    case LineRule::Form::Number: {
      const std::int32_t value = rule.number16 ? c.*rule.number16 : c.*rule.number32;
      // A number the door left alone goes back with the value the BBS
      // wrote, also one beyond what the field holds (which only numbers the
      // door computes are held to).
      const auto read = c.NumbersAsRead.find(NumberField(rule));
      if (read != c.NumbersAsRead.end() &&
          (rule.number16 ? NumericValue16(read->second) : NumericValue32(read->second)) == value) {
        const double wrote = NumericValue(read->second);
        if (wrote != value && wrote > -1e18 && wrote < 1e18) {
          return PlainNumber(static_cast<std::int64_t>(wrote));
        }
      }
      return PlainNumber(value);
    }
    case LineRule::Form::Signed:
      return SignedNumber(rule.number16 ? c.*rule.number16 : c.*rule.number32);
    case LineRule::Form::Switch: return c.*rule.number16 == -1 ? "Y" : "N";
    case LineRule::Form::YesNo: return c.*rule.number16 == 1 ? "Y" : "N";
    case LineRule::Form::Custom: return rule.write();
  }
  return {};
}
