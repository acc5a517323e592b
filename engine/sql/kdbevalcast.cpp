// CAST and its format options. Without options, or for a target that is not a text, CAST assigns the
// source to a value of the target type by the value conversions (code 1011 on failure). For a text
// target with options, dates, times, timestamps, numbers and Booleans are formatted first:
//   date format     components D or DD (day), M or MM (month), YY, YYY or YYYY (year), any case;
//                   every other character is copied; default "yyyy-mm-dd".
//   time format     H or HH (hour), M or MM (minute), optional S or SS (second), optional Z (the
//                   milliseconds without padding) or ZZZ, and the optional 12-hour marker A, written
//                   once, where the AM or PM literal goes; default "hh:mm:ss.zzz".
//   timestamps      the date format, a blank, the time format.
//   decimal char    replaces the decimal point of Float and Decimal texts.
//   Boolean         the TRUE and FALSE literals.
// A bad format raises code 1400 with the reason.
#include <cctype>

#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "sql/kdbevalfuncs.h"
#include "sql/kdbevaluator.h"
#include "sql/kdbtypefuncs.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

constexpr std::string_view kDefaultDateFormat = "yyyy-mm-dd";
constexpr std::string_view kDefaultTimeFormat = "hh:mm:ss.zzz";

[[noreturn]] void RaiseFormat(std::string_view format, std::string_view reason) {
  RaiseError(emFormatString, {"'" + std::string(format) + "'", reason});
}

// One run of the same letter (any case) in a format, or a single separator character.
struct TFormatRun {
  char letter;  // upper-case letter of a component, 0 for a separator
  size_t length;
};

// Calls `visit` for each run of the format; `letters` are the component letters (upper case).
template <typename Visit>
void ForEachRun(std::string_view format, std::string_view letters, Visit visit) {
  size_t i = 0;
  while (i < format.size()) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(format[i])));
    if (letters.find(upper) == std::string_view::npos) {
      visit(TFormatRun{0, 1}, i);
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < format.size() && std::toupper(static_cast<unsigned char>(format[end])) == upper) ++end;
    visit(TFormatRun{upper, end - i}, i);
    i = end;
  }
}

void AppendNumber(std::string& out, int64_t value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  out += digits;
}

std::string OptionText(const TKDBExprToken& node, size_t index, std::string_view fallback) {
  const TKDBExprToken* option = node.Child(index);
  return option != nullptr ? option->Text() : std::string(fallback);
}

}  // namespace

void CheckDateFormat(std::string_view format) {
  bool seen_day = false, seen_month = false, seen_year = false;
  ForEachRun(format, "DMY", [&](const TFormatRun& run, size_t) {
    if (run.letter == 0) return;
    bool* seen = run.letter == 'D' ? &seen_day : run.letter == 'M' ? &seen_month : &seen_year;
    if (*seen) RaiseFormat(format, "Too many date components");
    if (run.letter == 'D' && run.length > 2) RaiseFormat(format, "Invalid day (d) component");
    if (run.letter == 'M' && run.length > 2) RaiseFormat(format, "Invalid month (m) component");
    if (run.letter == 'Y' && (run.length < 2 || run.length > 4)) RaiseFormat(format, "Invalid year (y) component");
    *seen = true;
  });
  if (!seen_day || !seen_month || !seen_year) {
    RaiseFormat(format, "Missing year (y), month (m), or day (d) component");
  }
}

void CheckTimeFormat(std::string_view format) {
  bool seen_hour = false, seen_minute = false, seen_second = false, seen_ms = false, seen_marker = false;
  ForEachRun(format, "HMSZA", [&](const TFormatRun& run, size_t) {
    bool* seen = nullptr;
    switch (run.letter) {
      case 'H':
        seen = &seen_hour;
        break;
      case 'M':
        seen = &seen_minute;
        break;
      case 'S':
        seen = &seen_second;
        break;
      case 'Z':
        seen = &seen_ms;
        break;
      case 'A':
        seen = &seen_marker;
        break;
      default:
        return;
    }
    if (*seen) RaiseFormat(format, "Too many time components");
    if (run.letter == 'H' && run.length > 2) RaiseFormat(format, "Invalid hour (h) component");
    if (run.letter == 'M' && run.length > 2) RaiseFormat(format, "Invalid minute (m) component");
    if (run.letter == 'S' && run.length > 2) RaiseFormat(format, "Invalid second (s) component");
    if (run.letter == 'Z' && run.length != 1 && run.length != 3) {
      RaiseFormat(format, "Invalid millisecond (z) component");
    }
    if (run.letter == 'A' && run.length != 1) RaiseFormat(format, "Invalid 12-hour (a) component");
    *seen = true;
  });
  if (!seen_hour || !seen_minute) RaiseFormat(format, "Missing hour (h) or minute (m) component");
}

std::string FormatDateWith(int32_t day_number, std::string_view format) {
  int32_t year = 0, month = 0, day = 0;
  DecodeDayNumber(day_number, year, month, day);
  std::string out;
  ForEachRun(format, "DMY", [&](const TFormatRun& run, size_t at) {
    switch (run.letter) {
      case 'D':
        AppendNumber(out, day, run.length);
        break;
      case 'M':
        AppendNumber(out, month, run.length);
        break;
      case 'Y':
        AppendNumber(out, run.length == 4 ? year : year % (run.length == 3 ? 1000 : 100), run.length);
        break;
      default:
        out += format[at];
        break;
    }
  });
  return out;
}

std::string FormatTimeWith(int32_t milliseconds, std::string_view format, std::string_view am, std::string_view pm) {
  bool twelve_hour = false;
  ForEachRun(format, "HMSZA", [&](const TFormatRun& run, size_t) { twelve_hour = twelve_hour || run.letter == 'A'; });
  const int32_t hour = milliseconds / 3600000;
  std::string out;
  ForEachRun(format, "HMSZA", [&](const TFormatRun& run, size_t at) {
    switch (run.letter) {
      case 'H':
        AppendNumber(out, twelve_hour ? (hour % 12 == 0 ? 12 : hour % 12) : hour, run.length);
        break;
      case 'M':
        AppendNumber(out, milliseconds / 60000 % 60, run.length);
        break;
      case 'S':
        AppendNumber(out, milliseconds / 1000 % 60, run.length);
        break;
      case 'Z':
        AppendNumber(out, milliseconds % 1000, run.length);
        break;
      case 'A':
        out += hour < 12 ? am : pm;
        break;
      default:
        out += format[at];
        break;
    }
  });
  return out;
}

void TKDBExprEvaluator::FnCast(TKDBExprToken& node) {
  const TKDBValue* source = Arg(node, kCastValue);
  TKDBValue& result = *node.Value();
  bool has_options = false;
  for (size_t i = kCastDateFormat; i <= kCastFalseLiteral; ++i) has_options = has_options || node.Child(i) != nullptr;
  const bool text_target =
      result.DataType() == TypeCharacter || (result.DataType() == TypeLob && result.Subtype() == SubtypeClob);
  if (source->GetIsNull() || !has_options || !text_target) {
    result.Assign(*source);
    return;
  }
  const std::string date_format = OptionText(node, kCastDateFormat, kDefaultDateFormat);
  const std::string time_format = OptionText(node, kCastTimeFormat, kDefaultTimeFormat);
  const std::string am = OptionText(node, kCastAmLiteral, "AM");
  const std::string pm = OptionText(node, kCastPmLiteral, "PM");
  std::string text;
  switch (source->DataType()) {
    case TypeDate:
      text = FormatDateWith(source->GetInteger(), date_format);
      break;
    case TypeTime:
      text = FormatTimeWith(source->GetInteger(), time_format, am, pm);
      break;
    case TypeTimestamp: {
      const int64_t timestamp = source->GetBigInt();
      text = FormatDateWith(static_cast<int32_t>(timestamp / kMillisecondsPerDay), date_format) + " " +
             FormatTimeWith(static_cast<int32_t>(timestamp % kMillisecondsPerDay), time_format, am, pm);
      break;
    }
    case TypeFloat:
    case TypeDecimal: {
      text = source->AsString();
      const std::string decimal_char = OptionText(node, kCastDecimalChar, ".");
      const size_t point = text.find('.');
      if (point != std::string::npos && !decimal_char.empty()) text[point] = decimal_char[0];
      break;
    }
    case TypeBoolean:
      text = source->GetBoolean() ? OptionText(node, kCastTrueLiteral, "TRUE")
                                  : OptionText(node, kCastFalseLiteral, "FALSE");
      break;
    default:
      text = source->AsString();
      break;
  }
  result.SetAsString(text);
}

}  // namespace kdb
