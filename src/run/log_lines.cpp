/*
 * Builds and recognizes the lines that frame a run's log. LogStamp writes the 25-character stamp
 * that SplitLogLine parses back, and StartLine writes the first line that BeginsWithStartLine
 * checks through SplitLogLine. The stamp's shape, kShape, kStampChars and LogStamp's format must
 * therefore stay in step.
 */
#include "run/log_lines.h"

#include <cstdio>
#include <cwchar>

namespace {

const wchar_t kStartWords[] = L"r47flash ";
const wchar_t kStartProcess[] = L" started, process ";
// "YYYY-MM-DD hh:mm:ss.mmm" and two blanks, as LogStamp writes it.
constexpr size_t kStampChars = 25;

const wchar_t* OutcomeWords(const RunRecord& r) {
  switch (r.outcome) {
    case RunRecord::Outcome::NoUpdate:
      return L"no update";
    case RunRecord::Outcome::Running:
      // Running is worded by whether the transfer had begun. Stopped gets the same words as a
      // Running record whose transfer never started, and a value the switch does not list falls
      // through to "unknown".
      return r.transferStarted ? L"ended during the download" : L"ended during the pre-flight";
    case RunRecord::Outcome::Completed:
      return L"completed";
    case RunRecord::Outcome::Failed:
      return L"failed";
    case RunRecord::Outcome::Refused:
      return L"refused, nothing sent";
    case RunRecord::Outcome::Stopped:
      return L"ended during the pre-flight";
  }
  return L"unknown";
}

}  // namespace

std::wstring ClosingLine(const RunRecord& record) {
  return std::wstring(L"r47flash ends; outcome: ") + OutcomeWords(record);
}

std::wstring LogStamp(const SYSTEMTIME& t) {
  wchar_t stamp[32];
  std::swprintf(stamp, 32, L"%04u-%02u-%02u %02u:%02u:%02u.%03u  ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
  return stamp;
}

std::wstring StartLine(const std::wstring& version, DWORD processId) {
  return kStartWords + version + kStartProcess + std::to_wstring(processId);
}

bool BeginsWithStartLine(const std::wstring& text, SYSTEMTIME* started) {
  const std::wstring first = text.substr(0, text.find_first_of(L"\r\n"));
  std::wstring line;
  SYSTEMTIME time{};
  if (!SplitLogLine(first, &time, &line) || line.compare(0, wcslen(kStartWords), kStartWords) != 0) return false;
  // The version is whatever the version resource said, possibly nothing; the process
  // id follows, and after it at most a remark of its own.
  const size_t process = line.find(kStartProcess);
  if (process == std::wstring::npos) return false;
  size_t at = process + wcslen(kStartProcess), digits = 0;
  while (at < line.size() && line[at] >= L'0' && line[at] <= L'9') ++at, ++digits;
  // The id must be one to ten digits, which is the most a DWORD prints, followed by the line's end
  // or a ';' before a remark. For example "process 4120; x" passes, while "process 4120x" and
  // "process " do not.
  if (digits == 0 || digits > 10 || (at < line.size() && line[at] != L';')) return false;
  if (started) *started = time;
  return true;
}

bool SplitLogLine(const std::wstring& line, SYSTEMTIME* time, std::wstring* text) {
  // "YYYY-MM-DD hh:mm:ss.mmm  "
  if (line.size() < kStampChars) return false;
  static const wchar_t kShape[] = L"0000-00-00 00:00:00.000  ";
  unsigned fields[7] = {};
  int field = 0;
  // Digits fill the current field and each separator moves to the next one, except the two
  // trailing blanks at index 23 and 24. The seven fields are therefore year, month, day, hour,
  // minute, second and milliseconds.
  for (size_t i = 0; i < kStampChars; ++i) {
    const wchar_t c = line[i];
    if (kShape[i] == L'0') {
      if (c < L'0' || c > L'9') return false;
      fields[field] = fields[field] * 10 + static_cast<unsigned>(c - L'0');
    } else if (c != kShape[i]) {
      return false;
    } else if (i < 23) {
      ++field;
    }
  }
  // A second of 60 is let through, and the day is not checked against the month. Milliseconds need
  // no check, since three digits stay under 1000.
  if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 || fields[3] > 23 || fields[4] > 59 ||
      fields[5] > 60) {
    return false;
  }
  if (time) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(fields[0]), t.wMonth = static_cast<WORD>(fields[1]);
    t.wDay = static_cast<WORD>(fields[2]), t.wHour = static_cast<WORD>(fields[3]);
    t.wMinute = static_cast<WORD>(fields[4]), t.wSecond = static_cast<WORD>(fields[5]);
    t.wMilliseconds = static_cast<WORD>(fields[6]);
    *time = t;
  }
  if (text) *text = line.substr(kStampChars);
  return true;
}
