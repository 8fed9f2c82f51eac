#include "run/kept_logs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "run/log_lines.h"
#include "run/record_lines.h"
#include "text/text.h"
#include "util/handle.h"

namespace {

const wchar_t kLogPrefix[] = L"r47flash-";
const wchar_t kLogSuffix[] = L".log";
// How much of each kept log's end is read for its last record. A closed run's record
// is its last line; a killed run's last record is followed at most by the lines of
// the monitor's polls until the next stage, some thirty lines.
constexpr DWORD kRecordTailBytes = 16u << 10;
// And of its start, for the start line: about a hundred characters.
constexpr DWORD kStartLineBytes = 1024;
// What a later start reads of the end of each log while it looks for the last run
// that sent an image: a log's whole end, so that a long monitor phase fits in.
constexpr DWORD kNewestRunTailBytes = 64u << 10;
// Files passed over when they are no logs of this program's, at most: the folder keeps
// the newest 20.
constexpr size_t kMostLogsTried = 20;

std::wstring FromUtf8(const char* bytes, size_t size) {
  if (size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) bytes += 3, size -= 3;
  return DecodeBytes(bytes, size, CP_UTF8);
}

// Opens a log for reading: the run that writes it may still hold it open for writing.
HANDLE OpenLogForReading(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whole lines only: what follows the last line feed is dropped, unless there is none.
void DropPartLine(std::string* bytes) {
  const size_t last = bytes->rfind('\n');
  if (last != std::string::npos) bytes->resize(last + 1);
}

// From the first whole line on.
void DropFirstPartLine(std::string* bytes) {
  const size_t line = bytes->find('\n');
  bytes->erase(0, line == std::string::npos ? bytes->size() : line + 1);
}

// Reads `count` bytes from `offset`; false with the system error.
bool ReadAt(HANDLE file, uint64_t offset, DWORD count, std::string* out, DWORD* error) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  out->assign(count, '\0');
  DWORD done = 0;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
      (count && !ReadFile(file, &(*out)[0], count, &done, nullptr))) {
    *error = GetLastError();
    return false;
  }
  out->resize(done);
  return true;
}

struct LogNameKey {
  bool valid = false;
  uint64_t stamp = 0;  // YYYYMMDDhhmmss as a number
  DWORD processId = 0;
  unsigned runIndex = 0;
};

LogNameKey LogNameKeyOf(const std::wstring& name) {
  LogNameKey key;
  SYSTEMTIME t{};
  key.valid = ParseLogFileName(name, &t, &key.processId, &key.runIndex);
  key.stamp = ((((t.wYear * 100ull + t.wMonth) * 100 + t.wDay) * 100 + t.wHour) * 100 + t.wMinute) * 100 + t.wSecond;
  return key;
}

// Log names in the order their runs began: by the time, the process and the index of
// the run within its process, as numbers ("-10" after "-2"). Names that are no logs
// of ours come first, among themselves as text.
bool StartsEarlier(const std::wstring& a, const std::wstring& b) {
  const LogNameKey ka = LogNameKeyOf(a), kb = LogNameKeyOf(b);
  if (ka.valid != kb.valid) return !ka.valid;
  if (!ka.valid) return a < b;
  if (ka.stamp != kb.stamp) return ka.stamp < kb.stamp;
  if (ka.processId != kb.processId) return ka.processId < kb.processId;
  if (ka.runIndex != kb.runIndex) return ka.runIndex < kb.runIndex;
  return a < b;
}

// The names of the files in `folder` that look like logs, in no order.
std::vector<std::wstring> LogFileNamesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\" + kLogPrefix + L"*" + kLogSuffix).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

}  // namespace

const wchar_t kLogMarkSuffix[] = L".seen";

std::wstring LogFileName(const SYSTEMTIME& t, DWORD processId, unsigned runIndex) {
  wchar_t name[80];
  std::swprintf(name, 80, L"%ls%04u%02u%02u-%02u%02u%02u-%lu", kLogPrefix, t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, static_cast<unsigned long>(processId));
  std::wstring out = name;
  if (runIndex > 0) out += L"-" + std::to_wstring(runIndex);
  return out + kLogSuffix;
}

std::vector<std::wstring> LogFilesToPrune(std::vector<std::wstring> names, size_t keep) {
  auto isLog = [](const std::wstring& n) {
    const size_t prefix = wcslen(kLogPrefix), suffix = wcslen(kLogSuffix);
    return n.size() > prefix + suffix && _wcsnicmp(n.c_str(), kLogPrefix, prefix) == 0 &&
           _wcsicmp(n.c_str() + n.size() - suffix, kLogSuffix) == 0;
  };
  names.erase(std::remove_if(names.begin(), names.end(), [&](const std::wstring& n) { return !isLog(n); }),
              names.end());
  std::sort(names.begin(), names.end(), StartsEarlier);
  if (names.size() <= keep) return {};
  names.resize(names.size() - keep);
  return names;
}

void PruneLogFiles(const std::wstring& folder, size_t keep) {
  const std::vector<std::wstring> old = LogFilesToPrune(LogFileNamesIn(folder), keep);
  if (old.empty()) return;
  // A run cut off mid-flash that no start has told yet stays until one tells it.
  std::vector<std::wstring> untold;
  for (const FoundFlashRun& run : ReadInterruptedRuns(folder, std::wstring()))
    if (!run.told) untold.push_back(run.logPath);
  for (const std::wstring& name : old) {
    const std::wstring path = (folder + L"\\").append(name);
    if (std::any_of(untold.begin(), untold.end(),
                    [&](const std::wstring& u) { return _wcsicmp(u.c_str(), path.c_str()) == 0; }))
      continue;
    DeleteFileW(path.c_str());
    DeleteFileW((path + kLogMarkSuffix).c_str());
  }
}

bool ParseLogFileName(const std::wstring& name, SYSTEMTIME* started, DWORD* processId, unsigned* runIndex) {
  // r47flash-YYYYMMDD-HHMMSS-<pid>.log, or -<pid>-<n>.log for one of several runs of
  // one process
  const size_t prefix = wcslen(kLogPrefix), suffix = wcslen(kLogSuffix);
  if (name.size() < prefix + 17 + 1 + suffix || _wcsnicmp(name.c_str(), kLogPrefix, prefix) != 0 ||
      _wcsicmp(name.c_str() + name.size() - suffix, kLogSuffix) != 0) {
    return false;
  }
  const std::wstring stamp = name.substr(prefix, 15);
  std::wstring pid = name.substr(prefix + 16, name.size() - prefix - 16 - suffix);
  auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
  const size_t dash = pid.find(L'-');
  unsigned index = 0;
  if (dash != std::wstring::npos) {
    const std::wstring digits = pid.substr(dash + 1);
    if (digits.empty() || digits.size() > 4) return false;
    for (wchar_t c : digits) {
      if (!isDigit(c)) return false;
      index = index * 10 + static_cast<unsigned>(c - L'0');
    }
    pid.resize(dash);
  }
  if (stamp[8] != L'-' || name[prefix + 15] != L'-' || pid.empty() || pid.size() > 10) return false;
  for (size_t i = 0; i < stamp.size(); ++i)
    if (i != 8 && !isDigit(stamp[i])) return false;
  uint64_t id = 0;
  for (wchar_t c : pid) {
    if (!isDigit(c)) return false;
    id = id * 10 + static_cast<uint64_t>(c - L'0');
  }
  auto number = [&](size_t from, size_t count) {
    WORD n = 0;
    for (size_t i = from; i < from + count; ++i) n = static_cast<WORD>(n * 10 + (stamp[i] - L'0'));
    return n;
  };
  SYSTEMTIME t{};
  t.wYear = number(0, 4), t.wMonth = number(4, 2), t.wDay = number(6, 2);
  t.wHour = number(9, 2), t.wMinute = number(11, 2), t.wSecond = number(13, 2);
  if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
      id > 0xFFFFFFFFu) {
    return false;
  }
  if (started) *started = t;
  if (processId) *processId = static_cast<DWORD>(id);
  if (runIndex) *runIndex = index;
  return true;
}

bool ReadLogFile(const std::wstring& path, size_t limitBytes, std::wstring* text, bool* cut, DWORD* error) {
  *cut = false;
  *error = 0;
  UniqueHandle file(OpenLogForReading(path));
  if (!file.valid()) {
    *error = GetLastError();
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) {
    *error = GetLastError();
    return false;
  }
  const uint64_t total = static_cast<uint64_t>(size.QuadPart);
  const uint64_t from = total > limitBytes ? total - limitBytes : 0;
  std::string bytes;
  if (!ReadAt(file.get(), from, static_cast<DWORD>(total - from), &bytes, error)) return false;
  if (from > 0) {
    DropFirstPartLine(&bytes);
    *cut = true;
  }
  *text = FromUtf8(bytes.data(), bytes.size());
  return true;
}

bool ReadLogExcerpt(const std::wstring& path, size_t headBytes, size_t tailBytes, LogExcerpt* excerpt, DWORD* error) {
  *excerpt = LogExcerpt();
  *error = 0;
  UniqueHandle file(OpenLogForReading(path));
  LARGE_INTEGER size;
  if (!file.valid() || !GetFileSizeEx(file.get(), &size)) {
    *error = GetLastError();
    return false;
  }
  const uint64_t total = static_cast<uint64_t>(size.QuadPart);
  std::string bytes;
  if (total <= static_cast<uint64_t>(headBytes) + tailBytes) {
    if (!ReadAt(file.get(), 0, static_cast<DWORD>(total), &bytes, error)) return false;
    excerpt->head = FromUtf8(bytes.data(), bytes.size());
    return true;
  }
  if (!ReadAt(file.get(), 0, static_cast<DWORD>(headBytes), &bytes, error)) return false;
  DropPartLine(&bytes);
  excerpt->head = FromUtf8(bytes.data(), bytes.size());
  if (!ReadAt(file.get(), total - tailBytes, static_cast<DWORD>(tailBytes), &bytes, error)) return false;
  DropFirstPartLine(&bytes);
  excerpt->tail = FromUtf8(bytes.data(), bytes.size());
  excerpt->cut = true;
  return true;
}

std::vector<std::wstring> KeptLogPaths(const std::wstring& folder, const std::wstring& except) {
  std::vector<std::wstring> paths;
  if (folder.empty()) return paths;
  std::vector<std::wstring> names = LogFileNamesIn(folder);
  std::sort(names.begin(), names.end(), StartsEarlier);
  std::reverse(names.begin(), names.end());
  for (const std::wstring& name : names) {
    const std::wstring path = (folder + L"\\").append(name);
    if (ParseLogFileName(name, nullptr, nullptr) && _wcsicmp(path.c_str(), except.c_str()) != 0) paths.push_back(path);
  }
  return paths;
}

std::vector<KeptLog> KeptLogs(const std::wstring& folder, const std::wstring& except) {
  std::vector<KeptLog> logs;
  for (const std::wstring& path : KeptLogPaths(folder, except)) {
    KeptLog log;
    log.path = path;
    ParseLogFileName(path.substr(path.rfind(L'\\') + 1), &log.started, nullptr);
    LogExcerpt excerpt;
    DWORD error = 0;
    if (ReadLogExcerpt(path, kStartLineBytes, kRecordTailBytes, &excerpt, &error)) {
      log.hasRecord = LastRecordIn(excerpt.cut ? excerpt.tail : excerpt.head, &log.record);
      log.programLog = log.hasRecord || BeginsWithStartLine(excerpt.head, nullptr);
    }
    logs.push_back(std::move(log));
  }
  return logs;
}

bool ReadRunRecordFile(const std::wstring& path, RunRecord* record, DWORD* error) {
  LogExcerpt excerpt;
  if (!ReadLogExcerpt(path, kStartLineBytes, kNewestRunTailBytes, &excerpt, error)) return false;
  // The records alone say what the run did; no line for people is read.
  return LastRecordIn(excerpt.cut ? excerpt.tail : excerpt.head, record);
}

bool ReadNewestFlashRun(const std::wstring& folder, const std::wstring& except, std::wstring* path, RunRecord* record) {
  const std::vector<std::wstring> paths = KeptLogPaths(folder, except);
  for (size_t i = 0; i < paths.size() && i < kMostLogsTried; ++i) {
    RunRecord found;
    DWORD error = 0;
    if (!ReadRunRecordFile(paths[i], &found, &error) || !found.transferStarted) continue;
    *path = paths[i];
    *record = found;
    return true;
  }
  return false;
}

std::vector<size_t> InterruptedRunsOf(const std::vector<FoundFlashRun>& newestFirst) {
  std::vector<size_t> interrupted;
  std::vector<std::string> handhelds;
  for (size_t i = 0; i < newestFirst.size(); ++i) {
    const FoundFlashRun& run = newestFirst[i];
    if (!run.record.transferStarted) continue;
    // A record without a handheld (none was pinned) stands for itself.
    const std::string& handheld = run.record.devicePath;
    if (!handheld.empty()) {
      if (std::find(handhelds.begin(), handhelds.end(), handheld) != handhelds.end()) continue;
      handhelds.push_back(handheld);
    }
    // A run still at work is no run cut off, and what its handheld held before it
    // no longer matters.
    if (run.live) continue;
    if (EndedMidFlash(run.record)) interrupted.push_back(i);
  }
  return interrupted;
}

bool RunProcessLives(const RunRecord& run) {
  if (run.closed || run.processId == 0) return false;
  HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, run.processId);
  // From Vista on, a process of higher rights opens for this much only.
  const DWORD kQueryLimitedInformation = 0x1000;
  if (!opened && GetLastError() == ERROR_ACCESS_DENIED)
    opened = OpenProcess(kQueryLimitedInformation, FALSE, run.processId);
  // It exists, and its times cannot be read: taken as the run's, so that a live run
  // is never told as cut off; the notice comes at a later start.
  if (!opened) return GetLastError() == ERROR_ACCESS_DENIED;
  UniqueHandle process(opened);
  DWORD exitCode = 0;
  FILETIME created, exited, kernel, user;
  if (!GetExitCodeProcess(process.get(), &exitCode) || exitCode != STILL_ACTIVE ||
      !GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
    return false;
  // The id may have gone to a process started after the run's own: that one began
  // after the run's start, which its record holds in local time to the second.
  SYSTEMTIME createdUtc, createdLocal;
  FILETIME startedAt, createdAt;
  if (!FileTimeToSystemTime(&created, &createdUtc) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &createdUtc, &createdLocal) ||
      !SystemTimeToFileTime(&createdLocal, &createdAt) || !SystemTimeToFileTime(&run.programStarted, &startedAt))
    return false;
  auto ticks = [](const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  // The start is cut to the second; a second more for the clock's steps.
  constexpr uint64_t kTwoSeconds = 2ull * 10000000ull;
  return ticks(createdAt) <= ticks(startedAt) + kTwoSeconds;
}

std::vector<FoundFlashRun> ReadInterruptedRuns(const std::wstring& folder, const std::wstring& except) {
  std::vector<FoundFlashRun> found;
  for (const std::wstring& path : KeptLogPaths(folder, except)) {
    FoundFlashRun run;
    DWORD error = 0;
    if (!ReadRunRecordFile(path, &run.record, &error) || !run.record.transferStarted) continue;
    run.logPath = path;
    run.live = RunProcessLives(run.record);
    run.told = MidFlashNoticeShown(path);
    found.push_back(std::move(run));
  }
  std::vector<FoundFlashRun> interrupted;
  for (size_t i : InterruptedRunsOf(found)) interrupted.push_back(found[i]);
  return interrupted;
}

bool MidFlashNoticeShown(const std::wstring& logPath) {
  return GetFileAttributesW((logPath + kLogMarkSuffix).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MarkMidFlashNoticeShown(const std::wstring& logPath) {
  HANDLE mark = CreateFileW((logPath + kLogMarkSuffix).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark == INVALID_HANDLE_VALUE) return false;
  CloseHandle(mark);
  return true;
}
