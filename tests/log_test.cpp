// The flash log, the guard against sleep and shutdown during a flash, the taskbar
// state and the system menu's two items, in this process.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "app/dialogs/log_window.h"
#include "app/process/flash_log.h"
#include "app/update/flash_guard.h"
#include "images/discovery.h"
#include "recorded_events.h"
#include "res/resource.h"
#include "run/event_lines.h"
#include "run/kept_logs.h"
#include "run/log_lines.h"
#include "run/record_lines.h"
#include "test_support.h"
#include "util/system_text.h"

using namespace testing_support;

namespace {

// Returns the file's raw bytes, byte order mark included, so a file can be compared byte for byte
// before and after later logging. A file that cannot be opened yields an empty string.
std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(Narrow(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two passes: the first call, with no buffer, returns the byte count and the second fills it.
// Because the length is passed explicitly, no terminating zero is counted or written. For example,
// L"Lädt" gives 5 bytes, since "ä" takes two bytes in UTF-8.
std::string Utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// Drops a leading UTF-8 byte order mark, so text read back from a log file can be compared with
// what the window shows. The second conversion runs only when the first reports a non-zero length,
// so empty input returns an empty string.
std::wstring DecodeUtf8(const std::string& bytes) {
  std::string b = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
  int n = MultiByteToWideChar(CP_UTF8, 0, b.data(), static_cast<int>(b.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  if (n) MultiByteToWideChar(CP_UTF8, 0, b.data(), static_cast<int>(b.size()), &out[0], n);
  return out;
}

// True for anything the system can report attributes for, a folder included.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The name holds the date and time, each field padded to two digits (9:05:02 becomes 090502),
// followed by the process id. Pruning counts only names of the form "r47flash-…-….log" and gives
// the surplus oldest first, judged by the stamp in the name.
TEST(LogFiles, NamedByTimeAndTheOldestPruned) {
  SYSTEMTIME t{};
  t.wYear = 2026, t.wMonth = 3, t.wDay = 7, t.wHour = 9, t.wMinute = 5, t.wSecond = 2;
  EXPECT_EQ(LogFileName(t, 4321), L"r47flash-20260307-090502-4321.log");

  // The list is not in time order, and it includes names with a different prefix or extension. The
  // expected results therefore show that sorting uses the name's stamp and that the other names
  // are never pruned.
  const std::vector<std::wstring> names = {L"r47flash-20260307-090502-7.log", L"notes.txt",
                                           L"r47flash-20251231-235959-9.log", L"r47flash-20260101-000000-8.log",
                                           L"other-20200101-000000-1.log",    L"r47flash-20260307-090502-7.txt"};
  const struct {
    size_t keep;
    std::vector<std::wstring> pruned;
  } cases[] = {
      {3, {}},
      {2, {L"r47flash-20251231-235959-9.log"}},
      {1, {L"r47flash-20251231-235959-9.log", L"r47flash-20260101-000000-8.log"}},
      {0, {L"r47flash-20251231-235959-9.log", L"r47flash-20260101-000000-8.log", L"r47flash-20260307-090502-7.log"}},
  };
  // Of the three real logs, keeping 3 prunes none and keeping 0 prunes all three, oldest first.
  for (const auto& c : cases) EXPECT_EQ(LogFilesToPrune(names, c.keep), c.pruned) << "keep " << c.keep;
}

// The limit of 2 counts the file this run opens. Of the three old logs, only the newest survives,
// and "keep-me.txt" is left alone because it is not a log.
TEST(FlashLog, EveryLineReachesItsFileAndTheOldFilesGo) {
  TempDir dir;
  const std::wstring folder = dir.Path() + L"logs\\deeper";
  CreateDirectoryW((dir.Path() + L"logs").c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::vector<std::wstring> old = {L"r47flash-20200101-000000-1.log", L"r47flash-20200102-000000-2.log",
                                         L"r47flash-20200103-000000-3.log"};
  for (const auto& name : old) std::ofstream(Narrow(folder + L"\\" + name)) << "old";
  std::ofstream(Narrow(folder + L"\\keep-me.txt")) << "not a log";

  LogLine(L"before the file");  // kept and written first
  ASSERT_TRUE(OpenFlashLog(folder, 2));
  const std::wstring path = FlashLogPath();
  // rfind with position 0 is a starts-with test: the new file lies directly in the given folder
  // and carries the program's prefix.
  EXPECT_EQ(path.rfind(folder + L"\\r47flash-", 0), 0u) << Narrow(path);
  LogStatus(L"Lädt ROM-Daten herunter: 5 %");
  LogBox(L"USB Update Success!", L"Zeile eins\r\n\nZeile zwei");
  // The file is read only after this close, so the checks below see everything the run wrote to
  // it.
  TheUpdateRun().Log().Close();

  // The newest old file and the new one stay; what is not a log stays too.
  EXPECT_FALSE(FileExists(folder + L"\\" + old[0]));
  EXPECT_FALSE(FileExists(folder + L"\\" + old[1]));
  EXPECT_TRUE(FileExists(folder + L"\\" + old[2]));
  EXPECT_TRUE(FileExists(folder + L"\\keep-me.txt"));

  const std::string file = ReadBytes(path);
  ASSERT_EQ(file.substr(0, 3), "\xEF\xBB\xBF");
  // The file after its byte order mark equals the UTF-8 form of the in-memory text. Memory and
  // file therefore hold the same lines with the same CRLF endings.
  EXPECT_EQ(file.substr(3), Utf8(FlashLogText())) << "the file holds exactly the run's lines";
  std::istringstream lines(file.substr(3));
  std::vector<std::string> got;
  // getline splits only at '\n', so each line keeps its '\r'. That is why every expected line
  // below ends in '\r'.
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // There are five lines: the early line, the status line, and three from the message box. The box
  // text's "\r\n\n" makes two breaks, leaving an empty middle line.
  ASSERT_EQ(got.size(), 5u) << file;
  // Each line: a time stamp "YYYY-MM-DD hh:mm:ss.mmm", two blanks, the text; CRLF.
  for (const std::string& line : {got[0], got[1], got[2]}) {
    // The 23-character stamp has its dash at index 4, the blank at 10 and the dot at 19. The two
    // blanks sit at 23 and 24, so the text starts at index 25.
    ASSERT_GT(line.size(), 25u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[19], '.');
    EXPECT_EQ(line.substr(23, 2), "  ");
    EXPECT_EQ(line.back(), '\r');
  }
  EXPECT_EQ(got[0].substr(25), "before the file\r");
  EXPECT_EQ(got[1].substr(25), Utf8(L"status: \"Lädt ROM-Daten herunter: 5 %\"\r"));
  EXPECT_EQ(got[2].substr(25), "message box [USB Update Success!]: \"Zeile eins\r");
  // The lines of a multi-line text line up under the text, the empty one included.
  EXPECT_EQ(got[3], std::string(25, ' ') + "\r");
  EXPECT_EQ(got[4], std::string(25, ' ') + "Zeile zwei\"\r");

  // Lines after the end stay in memory; the file is finished.
  LogLine(L"after the end");
  // After the close, new lines go to memory only. The file's bytes stay exactly as they were.
  EXPECT_EQ(ReadBytes(path), file);
  EXPECT_NE(FlashLogText().find(L"after the end"), std::wstring::npos);
}

// A log file as a run leaves it: the byte order mark, stamped lines, CRLF.
std::string LogFileText(const std::vector<std::wstring>& lines) {
  // Every line uses the same fixed stamp, so a test can rebuild a file's exact text and compare it
  // with what the log window shows.
  std::string out = "\xEF\xBB\xBF";
  for (const auto& l : lines) out += "2020-01-02 03:04:05.006  " + Utf8(l) + "\r\n";
  return out;
}

// The same, begun with the start line that makes a file one of the program's logs.
std::string RunLogText(std::vector<std::wstring> lines) {
  // The start line carries the version text and process id 4321, as the program's own first line
  // would.
  lines.insert(lines.begin(), StartLine(L"1.0.0.0", 4321));
  return LogFileText(lines);
}

// The record line of a run that ended this way, as the recorder writes it.
std::wstring Record(RunRecord::Outcome outcome, bool closed = true, bool transferStarted = false) {
  // Every record uses the same start time, process id and image. Only NoUpdate counts 0 updates;
  // every other outcome counts 1. The end time equals the start time, so records differ only in
  // outcome, closed state and whether a transfer started.
  RunRecord r;
  r.processId = 4321;
  // SYSTEMTIME fields in order: year 2026, month 1, day of week 0, day 2, then 08:09:10.000.
  r.programStarted = SYSTEMTIME{2026, 1, 0, 2, 8, 9, 10, 0};
  r.updates = outcome == RunRecord::Outcome::NoUpdate ? 0 : 1;
  r.outcome = outcome;
  r.closed = closed;
  r.programEnded = r.programStarted;
  r.transferStarted = transferStarted;
  r.imageName = kOsImageName;
  r.image = ImageKind::Os;
  r.imageSize = 300007;
  r.failure = FlashFailure::Kind::ConnectionBroken;
  return RecordLine(r, L"end");
}

// The cases show what the name parser accepts and rejects. Prefix and extension match regardless
// of case. The process id may reach the largest DWORD, 4294967295, but one more is rejected. An
// optional "-N" suffix must be digits, and each date and time field must be in range.
TEST(LogFiles, NamesGiveTheStartAndTheEndIsReadBack) {
  const struct {
    const wchar_t* name;
    bool valid;
    WORD year, month, day, hour, minute, second;
    DWORD pid;
  } names[] = {
      {L"r47flash-20261210-143005-1234.log", true, 2026, 12, 10, 14, 30, 5, 1234},
      {L"R47FLASH-20200101-000000-4294967295.LOG", true, 2020, 1, 1, 0, 0, 0, 4294967295u},
      {L"r47flash-20261210-143005-1234-3.log", true, 2026, 12, 10, 14, 30, 5, 1234},  // one of several runs
      {L"r47flash-20261210-143005-1234-.log", false, 0, 0, 0, 0, 0, 0, 0},
      {L"r47flash-20261210-143005-1234-x.log", false, 0, 0, 0, 0, 0, 0, 0},
      {L"r47flash-20261310-143005-1234.log", false, 0, 0, 0, 0, 0, 0, 0},  // month 13
      {L"r47flash-20261210-246005-1234.log", false, 0, 0, 0, 0, 0, 0, 0},  // hour 24
      {L"r47flash-20261210-143005-.log", false, 0, 0, 0, 0, 0, 0, 0},      // no process id
      {L"r47flash-2026121-0143005-1234.log", false, 0, 0, 0, 0, 0, 0, 0},  // the dash misplaced
      {L"r47flash-20261210-143005-12a4.log", false, 0, 0, 0, 0, 0, 0, 0},  // not a number
      {L"r47flash-20261210-143005-4294967296.log", false, 0, 0, 0, 0, 0, 0, 0},
      {L"r47flash-20261210-143005-1234.txt", false, 0, 0, 0, 0, 0, 0, 0},
  };
  // For a rejected name only the return value is checked; t and pid are not looked at.
  for (const auto& n : names) {
    SYSTEMTIME t{};
    DWORD pid = 0;
    ASSERT_EQ(ParseLogFileName(n.name, &t, &pid), n.valid) << Narrow(n.name);
    if (!n.valid) continue;
    EXPECT_EQ((std::vector<WORD>{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}),
              (std::vector<WORD>{n.year, n.month, n.day, n.hour, n.minute, n.second}))
        << Narrow(n.name);
    EXPECT_EQ(pid, n.pid);
  }

  // Newest first, this run's own file left out, other files ignored, each with the
  // last record its end holds, however long the file.
  using O = RunRecord::Outcome;
  TempDir dir;
  const std::wstring folder = dir.Path() + L"logs";
  CreateDirectoryW(folder.c_str(), nullptr);
  // Each line is 43 characters of text plus the 25-character stamp and CRLF, 70 bytes in all.
  // 20000 of them make about 1.4 MB before the record. The reader must still find the record at
  // the very end.
  std::vector<std::wstring> longLog(20000, L"monitor report (128 bytes read): write 50 %");
  longLog.push_back(Record(O::Failed));
  const struct {
    const wchar_t* name;
    std::vector<std::wstring> lines;
  } files[] = {
      {L"r47flash-20260101-120000-11.log", {L"update started", Record(O::Completed)}},
      {L"r47flash-20260301-120000-33.log", {L"update started", Record(O::Running, false), L"transfer broken"}},
      {L"r47flash-20260201-120000-22.log", longLog},
      {L"r47flash-20260401-120000-44.log", {Record(O::NoUpdate)}},
      {L"r47flash-20260501-120000-55.log", {L"update started", L"r47flash ends; outcome: completed"}},
      {L"notes-20260601-120000-55.log", {Record(O::Completed)}},
  };
  for (const auto& f : files) std::ofstream(Narrow(folder + L"\\" + f.name), std::ios::binary) << RunLogText(f.lines);
  // The own file is named with "R47FLASH" in capitals, yet it is still left out. This shows that
  // the path comparison ignores case, and file 44 never appears below.
  const auto kept = KeptLogs(folder, folder + L"\\R47FLASH-20260401-120000-44.log");
  std::vector<std::wstring> paths;
  std::vector<std::string> outcomes;
  for (const auto& k : kept) {
    paths.push_back(k.path);
    // Outcome and closed state are folded into one string per log, so the whole list compares in a
    // single check.
    outcomes.push_back(!k.hasRecord
                           ? "no record"
                           : std::to_string(static_cast<int>(k.record.outcome)) + (k.record.closed ? "" : " open"));
  }
  // Newest first by the stamp in the name, not in the order the files were written. The "notes-"
  // file is absent.
  EXPECT_EQ(paths, (std::vector<std::wstring>{
                       folder + L"\\r47flash-20260501-120000-55.log", folder + L"\\r47flash-20260301-120000-33.log",
                       folder + L"\\r47flash-20260201-120000-22.log", folder + L"\\r47flash-20260101-120000-11.log"}));
  // A log of an earlier version, with a closing line for people only, holds no record.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"no record", std::to_string(static_cast<int>(O::Running)) + " open",
                                                std::to_string(static_cast<int>(O::Failed)),
                                                std::to_string(static_cast<int>(O::Completed))}));
  ASSERT_FALSE(kept.empty());
  // The start time comes from the newest name, 20260501, so the month is 5.
  EXPECT_EQ(kept[0].started.wMonth, 5);

  // Of a file over the limit, its end from a whole line on.
  std::wstring text;
  bool cut = false;
  DWORD error = 0;
  // The file is 21 bytes. Its last 10 bytes are "2\r\nline3\r\n"; dropping the part line before
  // the first break leaves "line3\r\n". The file has no byte order mark and is still read.
  dir.Write(L"three.log", std::string("line1\r\nline2\r\nline3\r\n"));
  ASSERT_TRUE(ReadLogFile(dir.File(L"three.log"), 10, &text, &cut, &error));
  EXPECT_TRUE(cut);
  EXPECT_EQ(text, L"line3\r\n");
  ASSERT_TRUE(ReadLogFile(dir.File(L"three.log"), 1000, &text, &cut, &error));
  EXPECT_FALSE(cut);
  EXPECT_EQ(text, L"line1\r\nline2\r\nline3\r\n");
  // A missing file returns false and reports the system code through `error`.
  EXPECT_FALSE(ReadLogFile(dir.File(L"absent.log"), 1000, &text, &cut, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A plain file named "blocker" stands where a folder must be made, so creating "logs" beneath it
// fails. No path is set, and lines still collect in memory.
TEST(FlashLog, AFolderThatCannotBeMadeLeavesTheLogInMemory) {
  TempDir dir;
  dir.Write(L"blocker", std::string("a file where the folder would go"));
  EXPECT_FALSE(OpenFlashLog(dir.Path() + L"blocker\\logs"));
  EXPECT_EQ(FlashLogPath(), L"");
  LogLine(L"still kept");
  EXPECT_NE(FlashLogText().find(L"still kept"), std::wstring::npos);
  TheUpdateRun().Log().Close();  // nothing to close: harmless
}

// The text is the decimal code, the code as eight uppercase hex digits in parentheses, a colon,
// and the system's message without its trailing line break. For example, 109 is 0x6D.
TEST(FlashLog, SystemErrorsCarryTheirNumberAndText) {
  const struct {
    DWORD code;
    const wchar_t* start;
  } cases[] = {
      {109, L"109 (0x0000006D): "},
      {2, L"2 (0x00000002): "},
  };
  for (const auto& c : cases) {
    std::wstring text = SystemErrorText(c.code);
    EXPECT_EQ(text.rfind(c.start, 0), 0u) << Narrow(text);
    EXPECT_GT(text.size(), wcslen(c.start)) << "no system text for " << c.code;
    EXPECT_NE(text.back(), L'\n');
  }
  // A code the system has no text for still shows its number.
  EXPECT_EQ(SystemErrorText(0xE0001234), L"3758101044 (0xE0001234)");
}

// The wrapper hands each event on to the window object in order and writes a line for some of
// them. `before` marks where this test's lines begin in the shared log text.
TEST(LoggedEvents, EachReportGoesOnUnchangedAndIsLogged) {
  auto window = std::make_shared<testing_support::RecordedEvents>();
  std::shared_ptr<FlashEvents> events = LoggedEvents([](const std::wstring& line) { LogLine(line); }, window);
  const size_t before = FlashLogText().size();

  events->StatusPercent(35);
  events->Progress(35, false);
  events->ImageReadProgress(65536, 300007);
  events->ImageLoaded(kOsImageName, 300007, ImageKind::Os);
  events->TransferEnded(3, 49152, 109);
  FlashFailure f;
  f.kind = FlashFailure::Kind::ConnectionBroken;
  f.systemError = 109;
  events->Failure(f);
  StatusReport report{};
  // Byte 0 is the kind and byte 2 is 40, shown as hex 28 among bytes 1 to 3. The log reads kind
  // 0x20 with 40 as "format 40 %".
  report[0] = 0x20;
  report[2] = 40;
  events->MonitorReport(report, 128);
  CommandPacket packet;
  // The packet line starts with the first byte in hex (100 is 0x64), followed by the fill byte 31
  // more times.
  packet.fill(0x55);
  packet[0] = 100;
  events->CommandPacketWritten(packet, 0);
  events->Success(ImageKind::Os);
  events->Progress(100, true);
  events->Done();

  const std::string broken = std::to_string(static_cast<int>(FlashFailure::Kind::ConnectionBroken));
  const std::string os = std::to_string(static_cast<int>(ImageKind::Os));
  // What the window shows (status lines, boxes) it logs as it shows it: not here.
  EXPECT_EQ(window->Log(),
            (std::vector<std::string>{"status 35 %", "progress 35", "read 65536/300007", "image Quon_r47PDA.ubi 300007",
                                      "transfer 3 49152 109", "failure " + broken + " 109", "success " + os,
                                      "progress 100 done", "done"}));
  const std::wstring log = FlashLogText().substr(before);
  // Both the broken transfer and the failure carry the system error's full text, built the same
  // way as in the test above.
  const std::wstring error109 = L"system error " + SystemErrorText(109);
  std::wstring packetLine = L"command packet 64";
  for (int i = 0; i < 31; ++i) packetLine += L" 55";
  packetLine += L": written";
  for (const std::wstring& expected : {
           std::wstring(L"image Quon_r47PDA.ubi: 300007 bytes, OS image"),
           L"transfer broken: 3 chunks written, 49152 bytes, " + error109,
           L"failure: connection broken, " + error109,
           std::wstring(L"monitor report (128 bytes read): kind 0x20, bytes 1-3 00 28 00: format 40 %"),
           packetLine,
           std::wstring(L"download over"),
       }) {
    EXPECT_NE(log.find(expected), std::wstring::npos) << Narrow(expected) << "\nin:\n" << Narrow(log);
  }
  // Boxes and status lines are absent here, since the window logs them itself when it shows them.
  EXPECT_EQ(log.find(L"message box"), std::wstring::npos) << Narrow(log);
  EXPECT_EQ(log.find(L"status: "), std::wstring::npos) << Narrow(log);
}

// A stand-in for the system's execution state: records what it is asked.
std::vector<EXECUTION_STATE> g_asked;
// Returned only for the first request, as the state the system had set before the guard began.
EXECUTION_STATE g_previousAnswer;
// Has the signature of SetThreadExecutionState, so the guard's `setter` can point at it. It
// records each requested state. Every request after the first gets ES_CONTINUOUS |
// ES_SYSTEM_REQUIRED back.
EXECUTION_STATE WINAPI RecordExecutionState(EXECUTION_STATE state) {
  g_asked.push_back(state);
  return g_asked.size() == 1 ? g_previousAnswer : ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
}

TEST(FlashGuard, KeepsAwakeAndRefusesShutdownOnlyWhileActive) {
  TempDir dir;
  dir.Write(kOsImageName, MakeImage("X000FF\n", 64));
  TestWindow w(dir.Path());
  FlashGuard& guard = w.state().guard;  // the one the window asks at a shutdown
  guard.setter = RecordExecutionState;
  const struct {
    EXECUTION_STATE previous;  // what the system says was set before
    EXECUTION_STATE restored;  // what the end puts back
  } cases[] = {
      {ES_CONTINUOUS, ES_CONTINUOUS},
      {ES_CONTINUOUS | ES_DISPLAY_REQUIRED, ES_CONTINUOUS | ES_DISPLAY_REQUIRED},
      {0, ES_CONTINUOUS},  // the call failed: the plain state
  };
  // For each case: a shutdown query passes while the guard is idle, is refused while it is active,
  // and passes again afterwards. Two begins and two ends must still produce exactly one request
  // and one restore.
  for (const auto& c : cases) {
    g_asked.clear();
    g_previousAnswer = c.previous;
    EXPECT_EQ(SendMessageW(w.hwnd(), WM_QUERYENDSESSION, 0, 0), TRUE);
    BeginFlashGuard(guard, w.hwnd());
    BeginFlashGuard(guard, w.hwnd());  // a second begin changes nothing
    EXPECT_TRUE(guard.active);
    EXPECT_EQ(SendMessageW(w.hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
    EndFlashGuard(guard, w.hwnd());
    EndFlashGuard(guard, w.hwnd());
    EXPECT_FALSE(guard.active);
    EXPECT_EQ(SendMessageW(w.hwnd(), WM_QUERYENDSESSION, 0, 0), TRUE);
    // The first request keeps the system awake. The restore puts back the earlier state, or plain
    // ES_CONTINUOUS when the earlier answer was 0, which SetThreadExecutionState returns on
    // failure.
    EXPECT_EQ(g_asked, (std::vector<EXECUTION_STATE>{ES_CONTINUOUS | ES_SYSTEM_REQUIRED, c.restored}))
        << "previous " << c.previous;
  }
  // The refused log-off leaves a line in the log.
  EXPECT_NE(FlashLogText().find(L"shutdown or log-off refused"), std::wstring::npos);
}

// Looks the item up by command id. A missing item leaves the text empty, so the comparison fails
// rather than crashing.
std::wstring MenuText(HMENU menu, UINT id) {
  wchar_t text[128] = {};
  GetMenuStringW(menu, id, text, 128, MF_BYCOMMAND);
  return text;
}

// A clipboard that cannot be opened yields a marker text, so a failure shows up in the assertion
// message rather than as an empty string.
std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return L"(clipboard not opened)";
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The log window is found by its title and must be owned by the main window. Its edit control is
// read-only and shows exactly the in-memory log.
TEST(SystemMenu, ShowsTheLogAndCopiesIt) {
  TempDir dir;
  dir.Write(kOsImageName, MakeImage("X000FF\n", 64));
  TestWindow w(dir.Path());
  HMENU menu = GetSystemMenu(w.hwnd(), FALSE);
  EXPECT_EQ(MenuText(menu, IDM_SHOW_LOG), L"Protokoll anzeigen…");
  EXPECT_EQ(MenuText(menu, IDM_ABOUT), L"Info…");

  LogLine(L"Zeile für die Zwischenablage");
  SendMessageW(w.hwnd(), WM_SYSCOMMAND, IDM_SHOW_LOG, 0);
  HWND logWindow = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (logWindow = FindWindowW(nullptr, L"Protokoll")) != nullptr; }, 5000));
  EXPECT_EQ(GetWindow(logWindow, GW_OWNER), w.hwnd());
  HWND text = GetDlgItem(logWindow, IDC_LOG_TEXT);
  EXPECT_TRUE(GetWindowLongW(text, GWL_STYLE) & ES_READONLY);
  wchar_t shown[1 << 14] = {};
  GetWindowTextW(text, shown, 1 << 14);
  EXPECT_EQ(std::wstring(shown), FlashLogText());

  // The clipboard is first set to other text, so the check below proves that the Copy button
  // replaced it.
  CopyToClipboard(nullptr, L"something else");
  SendMessageW(logWindow, WM_COMMAND, MAKEWPARAM(IDC_LOG_COPY, BN_CLICKED), 0);
  EXPECT_EQ(ClipboardText(), FlashLogText());

  // Cancel destroys the log window rather than hiding it.
  SendMessageW(logWindow, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindow(logWindow));
}

// Each entry gets a buffer one longer than its length for the terminator. It is then cut to the
// length CB_GETLBTEXT returns, which excludes the terminator.
std::vector<std::wstring> ListEntries(HWND list) {
  std::vector<std::wstring> out;
  for (LRESULT i = 0, n = SendMessageW(list, CB_GETCOUNT, 0, 0); i < n; ++i) {
    std::wstring text(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
    text.resize(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&text[0]))));
    out.push_back(text);
  }
  return out;
}

std::wstring WindowText(HWND hwnd) {
  // Same pattern: room for the terminator, then trimmed to the count of characters actually
  // copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, &text[0], static_cast<int>(text.size()))));
  return text;
}

// Picks an entry of the log window's list as the user does, and serves the window until
// it shows what `shown` looks for (an earlier run's file is read on a thread, and a long
// text goes into the window piece by piece).
bool PickRun(HWND logWindow, int entry, const std::function<bool(const std::wstring&)>& shown) {
  HWND list = GetDlgItem(logWindow, IDC_LOG_RUNS);
  // CB_SETCURSEL sends no CBN_SELCHANGE notification, so the notification a user's pick would
  // cause is sent by hand.
  SendMessageW(list, CB_SETCURSEL, entry, 0);
  SendMessageW(logWindow, WM_COMMAND, MAKEWPARAM(IDC_LOG_RUNS, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  // Returns false if the text did not match within 10 seconds.
  return PumpUntil([&] { return shown(WindowText(GetDlgItem(logWindow, IDC_LOG_TEXT))); }, 10000);
}

std::function<bool(const std::wstring&)> Is(const std::wstring& expected) {
  return [expected](const std::wstring& text) { return text == expected; };
}
std::function<bool(const std::wstring&)> StartsWith(const std::wstring& start) {
  return [start](const std::wstring& text) { return text.rfind(start, 0) == 0; };
}

// Returns null when no "Protokoll" window appears within 5 seconds; callers assert on that.
HWND OpenLogWindowOf(const TestWindow& w) {
  SendMessageW(w.hwnd(), WM_SYSCOMMAND, IDM_SHOW_LOG, 0);
  HWND logWindow = nullptr;
  PumpUntil([&] { return (logWindow = FindWindowW(nullptr, L"Protokoll")) != nullptr; }, 5000);
  return logWindow;
}

TEST(SystemMenu, TheLogWindowListsTheKeptRunsAndShowsThePickedOne) {
  TempDir dir;
  dir.Write(kOsImageName, MakeImage("X000FF\n", 64));
  const std::wstring folder = dir.Path() + L"logs";
  const struct {
    const wchar_t* name;
    std::vector<std::wstring> lines;
  } files[] = {
      {L"r47flash-20260101-080910-11.log", {L"update started", Record(RunRecord::Outcome::Completed)}},
      {L"r47flash-20260102-080910-12.log",
       {L"update started", L"transfer broken: 3 chunks written", Record(RunRecord::Outcome::Failed, true, true)}},
      {L"r47flash-20260103-080910-13.log", {L"update started", Record(RunRecord::Outcome::Running, false)}},
      {L"r47flash-20260104-080910-14.log", {L"update started", Record(RunRecord::Outcome::Stopped)}},
      {L"r47flash-20260105-080910-15.log", {Record(RunRecord::Outcome::NoUpdate)}},
      {L"r47flash-20260106-080910-16.log",
       {L"update started", L"download to device x", Record(RunRecord::Outcome::Running, true, true)}},
      {L"r47flash-20260107-080910-17.log", {L"update started", L"r47flash ends; outcome: completed"}},
  };
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const auto& f : files) std::ofstream(Narrow(folder + L"\\" + f.name), std::ios::binary) << RunLogText(f.lines);
  // The log is opened before the window exists, so this run's file is present. The default limit
  // leaves all seven older files in place, as the count of eight entries below shows.
  ASSERT_TRUE(OpenFlashLog(folder));
  LogLine(L"Zeile dieses Laufs");
  TestWindow w(dir.Path());

  HWND logWindow = OpenLogWindowOf(w);
  ASSERT_NE(logWindow, nullptr);
  HWND list = GetDlgItem(logWindow, IDC_LOG_RUNS);
  auto shown = [&] { return WindowText(GetDlgItem(logWindow, IDC_LOG_TEXT)); };
  const auto entries = ListEntries(list);
  // Eight entries: this run first, then the seven files, newest first. Each label is derived from
  // the record at the file's end.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_NE(entries[0].find(L" – dieser Programmstart"), std::wstring::npos) << Narrow(entries[0]);
  EXPECT_EQ(std::vector<std::wstring>(entries.begin() + 1, entries.end()),
            (std::vector<std::wstring>{
                L"07.01.2026 08:09:10 – Protokoll einer früheren Version: ohne Angaben zum Ablauf",
                L"06.01.2026 08:09:10 – während der Übertragung beendet, ohne Ergebnis",
                L"05.01.2026 08:09:10 – ohne Aktualisierung beendet",
                L"04.01.2026 08:09:10 – während der Vorbereitung beendet, nichts geschrieben",
                L"03.01.2026 08:09:10 – Ausgang unbekannt: Das Programm wurde abgebrochen",
                L"02.01.2026 08:09:10 – fehlgeschlagen: USB-Verbindung unterbrochen! Zum Aktualisieren des ROM-Bilds "
                L"wiederholen Sie den Vorgang zum Aktualisieren des Bildes.",
                L"01.01.2026 08:09:10 – Aktualisierung abgeschlossen",
            }));
  EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(shown(), FlashLogText());

  // Picking an earlier run shows its file (read on a thread of its own); picking this
  // run shows it again.
  PickRun(logWindow, 6, Is(DecodeUtf8(RunLogText(files[1].lines))));
  EXPECT_EQ(shown(), DecodeUtf8(RunLogText(files[1].lines)));
  PickRun(logWindow, 0, Is(FlashLogText()));
  EXPECT_EQ(shown(), FlashLogText());

  // A file gone since the list was made: the reason in its place.
  DeleteFileW((folder + L"\\" + files[0].name).c_str());
  // The shown reason starts with the path and system error 2 as SystemErrorText writes it ("2 (").
  const std::wstring gone = L"Das Protokoll " + folder + L"\\" + files[0].name + L" kann nicht gelesen werden: 2 (";
  PickRun(logWindow, 7, StartsWith(gone));
  EXPECT_EQ(shown().rfind(gone, 0), 0u) << Narrow(shown());
  SendMessageW(logWindow, WM_COMMAND, IDCANCEL, 0);
  TheUpdateRun().Log().Close();
}

// Files in the log folder that are no whole log: each is labelled for what it is and
// shown without a crash or a stop of the window, a long one from its end; and the
// reader of the last run never takes one for a run that stopped mid-flash unless it is.
TEST(SystemMenu, DamagedLogsAreLabelledForWhatTheyAre) {
  // Each file below is damaged in its own way. The log list, the record reader and the shown text
  // must each treat it correctly.
  TempDir dir;
  dir.Write(kOsImageName, MakeImage("X000FF\n", 64));
  const std::wstring folder = dir.Path() + L"logs";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::string head = RunLogText(
      {L"update started", L"image Quon_r47PDA.ubi: 300007 bytes, OS image", L"transfer started: 300007 bytes",
       Record(RunRecord::Outcome::Running, false, true), L"status: \"Lädt ROM-Daten herunter: 7 %\""});
  std::string binary;
  // Because 37 is odd, the 4096 bytes cycle through all 256 values, zero and bytes that are
  // invalid in UTF-8 included.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  const std::string line =
      "2020-01-02 03:04:05.006  monitor report (128 bytes read): kind 0x40, bytes 1-3 00 00 32: write 50 %\r\n";
  const std::string closing =
      LogFileText({L"r47flash ends; outcome: failed", Record(RunRecord::Outcome::Failed, true, true)}).substr(3);
  const std::string closingForPeople = LogFileText({L"r47flash ends; outcome: failed"}).substr(3);
  const std::wstring killed = L"Ausgang unbekannt: Das Programm wurde abgebrochen";
  const std::wstring notALog = L"kein lesbares Protokoll";
  const std::wstring kBrokenFirstLine =
      L"USB-Verbindung unterbrochen! Zum Aktualisieren des ROM-Bilds wiederholen Sie den Vorgang zum Aktualisieren "
      L"des Bildes.";
  const struct {
    const wchar_t* name;
    std::string bytes;  // 50 MB when empty and `huge`
    bool huge;
    std::wstring label;  // after the date
    bool programLog;
    bool endedMidFlash;
    std::wstring shownStart;  // the shown text's start; "%s" for the file's path
  } files[] = {
      {L"r47flash-20260101-080910-11.log", head, false, killed, true, true, L"2020-01-02 03:04:05.006  r47"},
      {L"r47flash-20260102-080910-12.log", "", false, notALog, false, false,
       L"Die Datei %s ist kein lesbares Protokoll dieses Programms."},
      {L"r47flash-20260103-080910-13.log", "\xEF\xBB\xBF", false, notALog, false, false,
       L"Die Datei %s ist kein lesbares Protokoll dieses Programms."},
      {L"r47flash-20260104-080910-14.log", binary, false, notALog, false, false, L"Die Datei %s ist kein lesbares"},
      {L"r47flash-20260105-080910-15.log", "Einkaufsliste\nMilch\n" + closingForPeople, false, notALog, false, false,
       L"Die Datei %s ist kein lesbares Protokoll dieses Programms. Darunter steht ihr Inhalt als Text, von einer "
       L"großen Datei nur das Ende.\r\n\r\nEinkaufsliste\r\nMilch\r\n"},
      // The zeros that a power loss can leave where the last lines did not reach the disk.
      {L"r47flash-20260106-080910-16.log", head + std::string(4096, '\0'), false, killed, true, true,
       L"2020-01-02 03:04:05.006  r47"},
      {L"r47flash-20260107-080910-17.log", "", true, L"fehlgeschlagen: " + kBrokenFirstLine, true, true,
       L"Hier steht nur das Ende des Protokolls. Das ganze Protokoll ist die Datei %s.\r\n\r\n2020"},
  };
  for (const auto& f : files) {
    const std::wstring path = folder + L"\\" + f.name;
    std::ofstream out(Narrow(path), std::ios::binary);
    if (!f.huge) {
      out << f.bytes;
      continue;
    }
    // The huge file is the head, a completed transfer, about 50 MB of monitor lines, and a closing
    // Failed record. The reader must find that final record, and the window must show only the
    // tail.
    out << head << LogFileText({L"transfer complete: 19 chunks written, 300007 bytes"}).substr(3);
    std::string block;
    while (block.size() < (1u << 20)) block += line;
    // The block grows to at least 1 MiB of whole lines and is written until 50 MiB is reached,
    // about 50 blocks in all.
    for (size_t written = 0; written < (50u << 20); written += block.size()) out << block;
    out << closing;
  }
  ASSERT_TRUE(OpenFlashLog(folder));
  TestWindow w(dir.Path());
  HWND logWindow = OpenLogWindowOf(w);
  ASSERT_NE(logWindow, nullptr);
  const auto entries = ListEntries(GetDlgItem(logWindow, IDC_LOG_RUNS));
  // One more entry than files, for this run.
  ASSERT_EQ(entries.size(), 1 + std::size(files));
  const auto kept = KeptLogs(folder, FlashLogPath());
  ASSERT_EQ(kept.size(), std::size(files));
  for (size_t i = 0; i < std::size(files); ++i) {
    // The array runs oldest to newest, so it is walked backwards to match the list's order.
    const auto& f = files[std::size(files) - 1 - i];  // newest first
    const std::wstring path = folder + L"\\" + f.name;
    SCOPED_TRACE(Narrow(f.name));
    // Skipping the 9 characters of "r47flash-" leaves "YYYYMMDD…". For example, "20260107" becomes
    // "07.01.2026".
    std::wstring date = f.name + 9;  // after "r47flash-"
    date = date.substr(6, 2) + L"." + date.substr(4, 2) + L"." + date.substr(0, 4) + L" 08:09:10 – ";
    EXPECT_EQ(entries[i + 1], date + f.label);
    EXPECT_EQ(kept[i].programLog, f.programLog);

    RunRecord run;
    DWORD error = 0;
    EXPECT_EQ(ReadRunRecordFile(path, &run, &error), f.programLog);
    // EndedMidFlash is consulted only for program logs. Files that are not program logs must be
    // reported as not ended mid-flash.
    EXPECT_EQ(f.programLog && EndedMidFlash(run), f.endedMidFlash);
    if (f.huge) {
      EXPECT_EQ(run.outcome, RunRecord::Outcome::Failed);
    }

    std::wstring shownStart = f.shownStart;
    const size_t field = shownStart.find(L"%s");
    if (field != std::wstring::npos) shownStart.replace(field, 2, path);
    // The huge file's shown tail must end with its last record and CRLF, which proves that the
    // text reaches the last byte of the file.
    const std::wstring end = Record(RunRecord::Outcome::Failed, true, true) + L"\r\n";
    EXPECT_TRUE(PickRun(logWindow, static_cast<int>(i + 1), [&](const std::wstring& text) {
      return text.rfind(shownStart, 0) == 0 &&
             (!f.huge || (text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0));
    })) << Narrow(WindowText(GetDlgItem(logWindow, IDC_LOG_TEXT)).substr(0, 300));
    if (f.huge) {
      const std::wstring shown = WindowText(GetDlgItem(logWindow, IDC_LOG_TEXT));
      // Of roughly 50 MB, the window holds fewer than 70000 characters.
      EXPECT_LT(shown.size(), 70000u) << "the end only";
    }
  }
  // The text's control, put in fresh where it held the long log, is the same kind.
  HWND text = GetDlgItem(logWindow, IDC_LOG_TEXT);
  EXPECT_TRUE(GetWindowLongW(text, GWL_STYLE) & ES_READONLY);
  EXPECT_TRUE(IsWindowVisible(text));
  SendMessageW(logWindow, WM_COMMAND, IDCANCEL, 0);
  TheUpdateRun().Log().Close();
}

TEST(SystemMenu, AFolderThatCannotBeOpenedIsReported) {
  TempDir dir;
  dir.Write(kOsImageName, MakeImage("X000FF\n", 64));
  dir.Write(L"blocker", std::string("a file where the folder would go"));
  const std::wstring folder = dir.Path() + L"blocker\\logs";
  // Fails for the same reason as in the test above.
  EXPECT_FALSE(OpenFlashLog(folder));
  // The folder it tried is kept even after the failure, so the Folder button can name it.
  EXPECT_EQ(FlashLogFolder(), folder) << "the folder it tried";
  TestWindow w(dir.Path());
  HWND logWindow = OpenLogWindowOf(w);
  ASSERT_NE(logWindow, nullptr);
  EXPECT_EQ(ListEntries(GetDlgItem(logWindow, IDC_LOG_RUNS)).size(), 1u) << "this run only";

  BoxWatcher boxes;
  // Posted rather than sent, so the call returns before the box opens; the box is then awaited
  // through BoxWatcher.
  PostMessageW(logWindow, WM_COMMAND, MAKEWPARAM(IDC_LOG_FOLDER, BN_CLICKED), 0);
  ASSERT_TRUE(boxes.WaitForBoxes(1, 10000));
  const auto shown = boxes.Boxes();
  EXPECT_EQ(shown[0].caption, L"Error");
  EXPECT_EQ(shown[0].text.rfind(L"Der Ordner " + folder + L" kann nicht geöffnet werden: ", 0), 0u)
      << Narrow(shown[0].text);
}

TEST(SystemMenu, InfoShowsTheProgramVersion) {
  TempDir dir;
  dir.Write(kOsImageName, MakeImage("X000FF\n", 64));
  TestWindow w(dir.Path());
  // The project version with its missing parts as 0, as the version resource holds it.
  std::wstring version = Widen(R47_PROJECT_VERSION);
  for (size_t dots = std::count(version.begin(), version.end(), L'.'); dots < 3; ++dots) version += L".0";

  BoxWatcher boxes;
  PostMessageW(w.hwnd(), WM_SYSCOMMAND, IDM_ABOUT, 0);
  ASSERT_TRUE(boxes.WaitForBoxes(1, 10000));
  auto shown = boxes.Boxes();
  EXPECT_EQ(shown[0].caption, L"Info");
  // The box text starts with the product name, then a line with the four-part version.
  EXPECT_EQ(shown[0].text.rfind(L"Quon r47 Flash Tool\nVersion " + version, 0), 0u) << Narrow(shown[0].text);
}

}  // namespace
