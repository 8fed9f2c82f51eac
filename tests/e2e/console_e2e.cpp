// The console tool, r47flash.com, driven as a script drives it: arguments in, exit
// code, standard output and a report file out, against simulated handhelds. One
// table of cases that share a shape: the handhelds plugged in, the files, the
// command line, what happens while it runs; then the exit code, what each handheld
// received, which of its pipes were opened, and the JSON.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "device/device_claim.h"
#include "device_scenario.h"
#include "run/kept_logs.h"
#include "run/log_lines.h"
#include "run/record_lines.h"

namespace e2e {
namespace {

// --- a small JSON reader: enough to tell a valid line and read its top-level members ---

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  // True when the text is exactly one JSON object; its members (strings unescaped,
  // other values as written) go to *members.
  bool Object(std::map<std::string, std::string>* members) {
    Space();
    if (!ObjectValue(members)) return false;
    Space();
    return i_ == s_.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool Literal(const char* word) {
    const size_t n = strlen(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  bool String(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          if (i_ + 4 >= s_.size()) return false;
          for (int k = 1; k <= 4; ++k)
            if (!isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          if (out) *out += '?';
          i_ += 4;
        } else if (std::string("\"\\/bfnrt").find(e) != std::string::npos) {
          if (out) *out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        } else {
          return false;
        }
      } else if (out) {
        *out += static_cast<char>(c);
      }
      ++i_;
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  bool Number() {
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && (isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == 'e' ||
                              s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
      ++i_;
    return i_ > start && isdigit(static_cast<unsigned char>(s_[i_ - 1]));
  }
  bool Value(std::string* out) {
    Space();
    const size_t start = i_;
    if (i_ >= s_.size()) return false;
    bool ok;
    switch (s_[i_]) {
      case '{':
        ok = ObjectValue(nullptr);
        break;
      case '[':
        ok = Array();
        break;
      case '"':
        return String(out);
      case 't':
        ok = Literal("true");
        break;
      case 'f':
        ok = Literal("false");
        break;
      case 'n':
        ok = Literal("null");
        break;
      default:
        ok = Number();
    }
    if (ok && out) *out = s_.substr(start, i_ - start);
    return ok;
  }
  bool Array() {
    ++i_;
    Space();
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
    for (;;) {
      if (!Value(nullptr)) return false;
      Space();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ']') return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }
  bool ObjectValue(std::map<std::string, std::string>* members) {
    if (i_ >= s_.size() || s_[i_] != '{') return false;
    ++i_;
    Space();
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
    for (;;) {
      Space();
      std::string key, value;
      if (!String(&key)) return false;
      Space();
      if (i_ >= s_.size() || s_[i_++] != ':') return false;
      if (!Value(&value)) return false;
      if (members) (*members)[key] = value;
      Space();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == '}') return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }
  const std::string& s_;
  size_t i_ = 0;
};

using Members = std::map<std::string, std::string>;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// --- the console tool as a process of its own, its output read as it comes ---

class ConsoleRun {
 public:
  // `ownConsole`: in a console of its own, whose keyboard a test can type into.
  ConsoleRun(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& workingDirectory,
             bool ownConsole = false) {
    std::wstring commandLine = L"\"" + exe + L"\"";
    for (const std::wstring& a : args) {
      const bool quote = a.empty() || a.find_first_of(L" \t") != std::wstring::npos;
      commandLine += quote ? L" \"" + a + L"\"" : L" " + a;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) return;
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    const DWORD flags = ownConsole ? CREATE_NEW_CONSOLE : CREATE_NEW_PROCESS_GROUP;
    started_ = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr,
                              workingDirectory.c_str(), &startup, &process_) != FALSE;
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    readers_.emplace_back([this, outRead] { Drain(outRead, &out_); });
    readers_.emplace_back([this, errRead] { Drain(errRead, &err_); });
  }
  ~ConsoleRun() {
    if (started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 99);
      WaitForSingleObject(process_.hProcess, kShortWait);
    }
    for (std::thread& t : readers_) t.join();
    if (started_) {
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
  }
  bool Started() const { return started_; }
  DWORD ProcessId() const { return process_.dwProcessId; }
  std::optional<DWORD> Wait(DWORD timeoutMs) {
    if (!started_ || WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    for (std::thread& t : readers_) t.join();
    readers_.clear();
    return code;
  }
  bool Running() const { return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  // Ended as the Task Manager ends it: no handler of its own runs.
  bool Kill() {
    if (!started_ || !TerminateProcess(process_.hProcess, 99)) return false;
    return WaitForSingleObject(process_.hProcess, kShortWait) == WAIT_OBJECT_0;
  }
  // Output so far (whole once Wait returned).
  std::string Out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  std::string Err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
  }

 private:
  void Drain(HANDLE pipe, std::string* into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      into->append(buffer, got);
    }
    CloseHandle(pipe);
  }
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

// --- the table ---

enum class Files { Both, NoVersionFile, ChecksumWrong };
enum class Gets { Nothing, Os, Boot, PartOfOs };   // what a handheld ends up with
enum class Pipes { Any, NoDataConnection, None };  // which of its pipes may have been opened
enum class During { Nothing, ClaimHeldElsewhere, EarlierRunCutOffMidFlash, CtrlCAtFirstQuery, CtrlCAfterFirstByte };

struct Handheld {
  std::vector<std::string> options;
  Gets gets;
  Pipes pipes;
};

struct Case {
  const char* name;
  std::vector<Handheld> handhelds;
  Files files;
  std::vector<std::wstring> args;
  DWORD exitCode;
  During during = During::Nothing;
  // The verdicts expected (one per handheld run), in the JSON and the report, and the
  // handheld, by number from 1, whose verdict says it failed after the first byte (0: none).
  size_t verdicts = 0;
  int failedMidFlash = 0;
  // Text that the output (standard output and error) must hold: "{N}" is the device
  // path of handheld N.
  std::vector<std::string> says;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kOs103 = {"--version", "0x0103", "--pace-ms", "40", "--step", "20"};
const std::vector<std::string> kBoot102 = {"--version", "0x0102"};
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Case kCases[] = {
    {"OneHandheldJson",
     {{kOs103, Gets::Os, Pipes::Any}},
     Files::Both,
     {L"--flash", L"--yes", L"--json"},
     0,
     During::Nothing,
     1,
     0,
     {}},
    {"WithoutYesOpensNothing",
     {{kOs103, Gets::Nothing, Pipes::None}},
     Files::Both,
     {L"--flash"},
     7,
     During::Nothing,
     0,
     0,
     {"--yes"}},
    {"TwoHandheldsWithoutAChoice",
     {{kOs103, Gets::Nothing, Pipes::None}, {kOs103, Gets::Nothing, Pipes::None}},
     Files::Both,
     {L"--flash", L"--yes"},
     4,
     During::Nothing,
     0,
     0,
     {"{1}", "{2}", "--device"}},
    {"BadArguments",
     {{kOs103, Gets::Nothing, Pipes::None}},
     Files::Both,
     {L"--flash", L"--yes", L"--fast"},
     2,
     During::Nothing,
     0,
     0,
     {"--fast"}},
    {"VersionFileMissing",
     {{kOs103, Gets::Nothing, Pipes::None}},
     Files::NoVersionFile,
     {L"--flash", L"--yes", L"--json"},
     3,
     During::Nothing,
     1,
     0,
     {"version.ver"}},
    {"ChecksumRefusesTheImage",
     {{kOs103, Gets::Nothing, Pipes::NoDataConnection}},
     Files::ChecksumWrong,
     {L"--flash", L"--yes", L"--json"},
     3,
     During::Nothing,
     1,
     0,
     {"SHA256SUMS"}},
    {"NoSuchHandheld",
     {{kOs103, Gets::Nothing, Pipes::None}},
     Files::Both,
     {L"--flash", L"--yes", L"--device", L"2"},
     4,
     During::Nothing,
     0,
     0,
     {"{1}"}},
    {"HandheldStillBusy",
     {{{"--version-sequence", "busy"}, Gets::Nothing, Pipes::NoDataConnection}},
     Files::Both,
     {L"--flash", L"--yes", L"--json"},
     4,
     During::Nothing,
     1,
     0,
     {}},
    // One written, one refused: not "nothing sent", and not "all written".
    {"AllOneWrittenOneBusy",
     {{kOs103, Gets::Os, Pipes::Any}, {{"--version-sequence", "busy"}, Gets::Nothing, Pipes::NoDataConnection}},
     Files::Both,
     {L"--flash", L"--yes", L"--all", L"--json"},
     9,
     During::Nothing,
     2,
     0,
     {}},
    {"HandheldClaimedByAnotherRun",
     {{kOs103, Gets::Nothing, Pipes::None}},
     Files::Both,
     {L"--flash", L"--yes", L"--json"},
     4,
     During::ClaimHeldElsewhere,
     1,
     0,
     {}},
    // --list asks each handheld once and opens no data connection; one that another run
    // holds is named busy and not asked at all.
    {"ListNamesEachHandheld",
     {{kOs103, Gets::Nothing, Pipes::NoDataConnection}, {kBoot102, Gets::Nothing, Pipes::NoDataConnection}},
     Files::Both,
     {L"--list"},
     0,
     During::Nothing,
     0,
     0,
     {"1  {1}", "2  {2}", "Boot-Loader 1.3", "Boot-Loader 1.2"}},
    {"ListNamesAClaimedHandheldBusy",
     {{kOs103, Gets::Nothing, Pipes::None}},
     Files::Both,
     {L"--list"},
     0,
     During::ClaimHeldElsewhere,
     0,
     0,
     {"belegt"}},
    // A run of either program that was cut off mid-flash is named at the next start,
    // once (the window does the same).
    {"EarlierRunCutOffIsNamed",
     {{kOs103, Gets::Nothing, Pipes::None}},
     Files::Both,
     {L"--flash"},
     7,
     During::EarlierRunCutOffMidFlash,
     0,
     0,
     {"endete mitten im Schreiben", "r47flash-20260101-120000-4242.log"}},
    {"CtrlCBeforeTheFirstByte",
     {{kOs103, Gets::Nothing, Pipes::NoDataConnection}},
     Files::Both,
     {L"--flash", L"--yes", L"--json"},
     5,
     During::CtrlCAtFirstQuery,
     1,
     0,
     {}},
    // After the first byte the stop is refused with a line that says why, and the run
    // goes on to its end.
    {"CtrlCAfterTheFirstByteIsRefused",
     {{kOs103, Gets::Os, Pipes::Any}},
     Files::Both,
     {L"--flash", L"--yes", L"--json"},
     0,
     During::CtrlCAfterFirstByte,
     1,
     0,
     {"stop-refused", "Strg+C abgelehnt"}},
    {"UnpluggedMidTransfer",
     {{With(kOs103, {"--unplug-at", "transfer:98304"}), Gets::PartOfOs, Pipes::Any}},
     Files::Both,
     {L"--flash", L"--yes", L"--json"},
     6,
     During::Nothing,
     1,
     1,
     {}},
    // The boot loader is step 1 of 2: its own code, alone and among others.
    {"BootLoaderAlone",
     {{kBoot102, Gets::Boot, Pipes::Any}},
     Files::Both,
     {L"--flash", L"--yes", L"--json"},
     8,
     During::Nothing,
     1,
     0,
     {}},
    {"AllThreeEachItsOwnImage",
     {{kOs103, Gets::Os, Pipes::Any}, {kBoot102, Gets::Boot, Pipes::Any}, {kOs103, Gets::Os, Pipes::Any}},
     Files::Both,
     {L"--flash", L"--yes", L"--all", L"--json"},
     8,
     During::Nothing,
     3,
     0,
     {}},
    {"AllThreeOneUnplugged",
     {{kOs103, Gets::Os, Pipes::Any},
      {With(kOs103, {"--unplug-at", "transfer:98304"}), Gets::PartOfOs, Pipes::Any},
      {kBoot102, Gets::Boot, Pipes::Any}},
     Files::Both,
     {L"--flash", L"--yes", L"--all", L"--json"},
     6,
     During::Nothing,
     3,
     2,
     {}},
    {"AllThreeOneUnpluggedForPeople",
     {{kOs103, Gets::Os, Pipes::Any},
      {With(kOs103, {"--unplug-at", "transfer:98304"}), Gets::PartOfOs, Pipes::Any},
      {kBoot102, Gets::Boot, Pipes::Any}},
     Files::Both,
     {L"--flash", L"--yes", L"--all"},
     6,
     During::Nothing,
     3,
     2,
     {"{2}", "98.304 von 300.007 Byte"}},
};

class ConsoleTool : public Scenario, public ::testing::WithParamInterface<Case> {
 protected:
  void TearDown() override {
    if (HasFailure())
      for (auto& d : devices_) std::cout << "device " << d->Name() << " events:\n" << d->Events() << std::endl;
    for (auto& d : devices_) d->Stop();
  }
  std::vector<std::unique_ptr<simctl::SimDevice>> devices_;
};

// Ctrl+C typed into the console of process `pid`, as a user does: the console turns
// the key into the Ctrl+C event for the programs attached to it.
void PressCtrlC(DWORD pid) {
  FreeConsole();
  ASSERT_TRUE(AttachConsole(pid)) << GetLastError();
  SetConsoleCtrlHandler(nullptr, TRUE);  // not for this test program
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE) << GetLastError();
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    keys[i].Event.KeyEvent.bKeyDown = i == 0;
    keys[i].Event.KeyEvent.wRepeatCount = 1;
    keys[i].Event.KeyEvent.wVirtualKeyCode = 'C';
    keys[i].Event.KeyEvent.uChar.UnicodeChar = 3;
    keys[i].Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  }
  DWORD written = 0;
  EXPECT_TRUE(WriteConsoleInputW(input, keys, 2, &written)) << GetLastError();
  CloseHandle(input);
  Sleep(500);
  FreeConsole();
}

std::string Expand(const std::string& text, const std::vector<std::unique_ptr<simctl::SimDevice>>& devices) {
  std::string out = text;
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string mark = "{" + std::to_string(i + 1) + "}";
    for (size_t at; (at = out.find(mark)) != std::string::npos;) out.replace(at, mark.size(), devices[i]->DevicePath());
  }
  return out;
}

std::string DigestLine(const std::string& digest, const char* name) { return digest + "  " + name + "\n"; }

TEST_P(ConsoleTool, ExitCodeOutputAndWhatEachHandheldGot) {
  const Case& c = GetParam();
  const auto os = OsImage(300007);
  const auto boot = BootImage(100000);
  folder_.Write(kOsName, os);
  folder_.Write(kBootName, boot);
  if (c.files != Files::NoVersionFile) work_.Write(L"version.ver", VersionFileText(1, 3));
  if (c.files == Files::ChecksumWrong) {
    // A list that names another digest for the image the rules choose.
    folder_.Write(L"SHA256SUMS", DigestLine(std::string(64, '0'), "Quon_r47PDA.ubi") +
                                     DigestLine(std::string(64, '1'), "Quon_r47Boot.ubi"));
  }
  for (const Handheld& h : c.handhelds) {
    devices_.push_back(simctl::SimDevice::Start(h.options));
    ASSERT_TRUE(devices_.back()) << simctl::LastError();
  }
  HANDLE claim = nullptr;
  if (c.during == During::ClaimHeldElsewhere) {
    // Another run of either program holds the handheld's claim.
    claim = CreateEventW(nullptr, TRUE, FALSE, DeviceClaimName(devices_[0]->DevicePath()).c_str());
    ASSERT_TRUE(claim);
  }
  const std::wstring earlierLog = ToolLogFolder() + L"r47flash-20260101-120000-4242.log";
  if (c.during == During::EarlierRunCutOffMidFlash) {
    // The log of a run that was killed while the image went out: its record only.
    RunRecord cut;
    cut.processId = 4242;
    cut.programStarted = {2026, 1, 4, 1, 12, 0, 0, 0};
    cut.updates = 1;
    cut.updateStarted = cut.programStarted;
    cut.devicePath = "\\\\?\\usb#earlier";
    cut.imageName = kOsName;
    cut.image = ImageKind::Os;
    cut.imageSize = 300007;
    cut.transferStarted = true;
    cut.bytesSent = 98304;
    cut.outcome = RunRecord::Outcome::Running;
    const std::wstring text = LogStamp(cut.programStarted) + StartLine(L"1.0.0.0", 4242) + L"\r\n" +
                              LogStamp(cut.programStarted) + RecordLine(cut, L"transfer") + L"\r\n";
    const std::string bytes = Narrow(text);
    WriteFileBytes(earlierLog, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  const std::wstring report = work_.File(L"bericht.json");
  const bool flash = std::find(c.args.begin(), c.args.end(), L"--flash") != c.args.end();
  std::vector<std::wstring> args = c.args;
  if (flash && c.exitCode != 2) {
    args.push_back(L"--report");
    args.push_back(report);
  }
  const bool ctrlC = c.during == During::CtrlCAtFirstQuery || c.during == During::CtrlCAfterFirstByte;
  ConsoleRun run(folder_.Console(), args, work_.Path(), ctrlC);
  ASSERT_TRUE(run.Started());
  if (ctrlC) {
    const char* when =
        c.during == During::CtrlCAtFirstQuery ? "PIPE00: open" : "PIPE01: first bytes of the image taken";
    ASSERT_TRUE(devices_[0]->WaitForEvent(when, kUpdateWait)) << run.Out() << run.Err();
    PressCtrlC(run.ProcessId());
  }
  const auto code = run.Wait(kUpdateWait * 2);
  if (claim) CloseHandle(claim);
  ASSERT_TRUE(code.has_value()) << "the console tool did not end\n" << run.Out() << run.Err();
  const std::string out = run.Out(), err = run.Err();
  EXPECT_EQ(*code, c.exitCode) << out << err;

  for (size_t i = 0; i < c.handhelds.size(); ++i) {
    SCOPED_TRACE("handheld " + std::to_string(i + 1));
    const auto received = devices_[i]->ReceivedStream();
    const std::string events = devices_[i]->Events();
    switch (c.handhelds[i].gets) {
      case Gets::Nothing:
        EXPECT_TRUE(received.empty()) << events;
        break;
      case Gets::Os:
        EXPECT_TRUE(received == os) << "not the OS image byte for byte: " << received.size() << " bytes\n" << events;
        break;
      case Gets::Boot:
        EXPECT_TRUE(received == boot) << "not the boot image byte for byte: " << received.size() << " bytes\n"
                                      << events;
        break;
      case Gets::PartOfOs:
        EXPECT_TRUE(received.size() < os.size() && std::equal(received.begin(), received.end(), os.begin()))
            << received.size() << " bytes\n"
            << events;
        break;
    }
    if (c.handhelds[i].pipes != Pipes::Any) {
      EXPECT_EQ(CountOf(events, "PIPE01: open"), 0u) << events;
    }
    if (c.handhelds[i].pipes == Pipes::None) {
      EXPECT_EQ(CountOf(events, "PIPE00: open"), 0u) << events;
    }
  }
  for (const std::string& s : c.says) {
    EXPECT_NE((out + err).find(Expand(s, devices_)), std::string::npos) << s << "\n" << out << err;
  }

  if (c.during == During::EarlierRunCutOffMidFlash) {
    EXPECT_TRUE(MidFlashNoticeShown(earlierLog)) << "named, but not marked as named";
  }

  const bool json = std::find(c.args.begin(), c.args.end(), L"--json") != c.args.end();
  if (json) {
    // Every line one JSON object; exactly one verdict per handheld run and one overall, last.
    size_t verdicts = 0, overall = 0;
    std::string lastEvent;
    std::set<std::string> verdictDevices;
    for (const std::string& line : SplitLines(out)) {
      Members m;
      ASSERT_TRUE(JsonReader(line).Object(&m)) << "not one JSON object: " << line;
      lastEvent = m["event"];
      if (m["event"] == "verdict") {
        ++verdicts;
        verdictDevices.insert(m["device"]);
        const bool midFlash = m["result"] == "failed" && m["firstByteSent"] == "true";
        const size_t number = static_cast<size_t>(std::atoi(m["number"].c_str()));
        EXPECT_EQ(midFlash, c.failedMidFlash > 0 && number == static_cast<size_t>(c.failedMidFlash)) << line;
        if (midFlash) {
          EXPECT_EQ(m["exit"], "6") << line;
          EXPECT_EQ(m["device"], devices_[number - 1]->DevicePath()) << line;
          EXPECT_NE(m["holds"], "null") << line;
        }
        if (m["result"] == "written") {
          EXPECT_EQ(m["exit"], "0") << line;
        }
        if (m["result"] == "step-2-left") {
          EXPECT_EQ(m["exit"], "8") << line;
        }
      }
      if (m["event"] == "overall") {
        ++overall;
        EXPECT_EQ(m["exit"], std::to_string(c.exitCode)) << line;
      }
    }
    EXPECT_EQ(verdicts, c.verdicts) << out;
    EXPECT_EQ(verdictDevices.size(), c.verdicts) << "a handheld was named twice or not at all\n" << out;
    EXPECT_EQ(overall, 1u) << out;
    EXPECT_EQ(lastEvent, "overall") << out;
  }
  if (flash && c.exitCode != 2) {
    // The report, on every way out: one document with the same verdicts and the code.
    const auto bytes = ReadFileBytes(report);
    const std::string text(bytes.begin(), bytes.end());
    Members m;
    ASSERT_TRUE(JsonReader(text).Object(&m)) << text;
    EXPECT_EQ(m["exit"], std::to_string(c.exitCode)) << text;
    EXPECT_EQ(CountOf(text, "\"event\":\"verdict\""), c.verdicts) << text;
    if (c.failedMidFlash > 0) {
      std::string path;  // as JSON writes it
      for (char ch : devices_[static_cast<size_t>(c.failedMidFlash) - 1]->DevicePath())
        path += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
      EXPECT_NE(text.find(path), std::string::npos) << text;
      EXPECT_NE(text.find("\"firstByteSent\":true"), std::string::npos) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleTool, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class ConsoleBesideWindow : public DeviceScenario {};

// One writer per handheld: the window and the console tool started on the same
// handheld, in either order. The second one refuses, and the handheld gets one image.
TEST_F(ConsoleBesideWindow, TheSecondRefusesAndNothingIsWrittenTwice) {
  const auto os = OsImage(300007);
  folder_.Write(kOsName, os);
  folder_.Write(kBootName, BootImage(100000));
  work_.Write(L"version.ver", VersionFileText(1, 3));
  // The handheld holds its flashing where it stands until the second one has been
  // refused: the first one is still at work however slow the machine.
  StartDevice({"--version", "0x0103"});
  device_->Hold();

  {
    SCOPED_TRACE("the window first");
    StartProgram();
    BoxLog boxes(program_->ProcessId());
    TickAndUpdate();
    ASSERT_TRUE(device_->WaitForEvent("PIPE01: first bytes of the image taken", kUpdateWait));
    ConsoleRun console(folder_.Console(), {L"--flash", L"--yes", L"--json"}, work_.Path());
    const auto code = console.Wait(kUpdateWait);
    device_->Release();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 4u) << console.Out() << console.Err();
    EXPECT_NE(console.Out().find("\"result\":\"refused\""), std::string::npos) << console.Out();
    EXPECT_EQ(console.Out().find("earlier-run"), std::string::npos) << "the window's run told as cut off\n"
                                                                    << console.Out();
    ExpectEndsWithZero(kUpdateWait);
    EXPECT_TRUE(boxes.WayBacks().empty()) << Describe(boxes.WayBacks());
    EXPECT_EQ(CountOf(device_->Events(), "PIPE01: image of "), 1u) << device_->Events();
    EXPECT_TRUE(device_->ReceivedStream() == os);
    program_.reset();
  }
  device_->Stop();
  StartDevice({"--version", "0x0103"});
  device_->Hold();
  {
    SCOPED_TRACE("the console first");
    // The window is up, its box ticked, before the console starts: the window's own
    // start, slow under an emulator, is not part of what the console's flash must
    // outlast. Only its press of Update comes while the console writes.
    StartProgram();
    BoxLog boxes(program_->ProcessId());
    ASSERT_TRUE(program_->Click(kAcknowledge));
    ASSERT_TRUE(ProgramRun::WaitUntil([&] { return program_->Enabled(kUpdate); }, kShortWait));
    ConsoleRun console(folder_.Console(), {L"--flash", L"--yes"}, work_.Path());
    ASSERT_TRUE(device_->WaitForEvent("PIPE01: first bytes of the image taken", kUpdateWait)) << console.Out();
    ASSERT_TRUE(program_->Click(kUpdate));
    // Refused before anything was sent: one box, and the window is back at idle.
    const bool refused = boxes.WaitForBoxes(1, kUpdateWait);
    device_->Release();
    ASSERT_TRUE(refused) << "the window did not refuse";
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u) << Describe(shown);
    EXPECT_TRUE(boxes.WayBacks().empty()) << Describe(boxes.WayBacks());
    EXPECT_NE(shown[0].text.find(L"spricht gerade mit diesem Gerät"), std::wstring::npos) << Narrow(shown[0].text);
    const auto code = console.Wait(kUpdateWait);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u) << console.Out() << console.Err();
    EXPECT_EQ(CountOf(device_->Events(), "PIPE01: image of "), 1u) << device_->Events();
    EXPECT_TRUE(device_->ReceivedStream() == os);
  }
}

// The logs of the console tool's runs with this process id: one per handheld.
std::vector<std::wstring> ConsoleLogsOf(DWORD processId) {
  std::vector<std::wstring> logs;
  const std::wstring folder = ToolLogFolder();
  for (const wchar_t* pattern : {L"-%lu.log", L"-%lu-*.log"}) {
    wchar_t tail[32];
    std::swprintf(tail, 32, pattern, static_cast<unsigned long>(processId));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"r47flash-*" + tail).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      logs.push_back(folder + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  return logs;
}

// Each of `count` logs of the process holds a record of a transfer under way.
bool TransfersRecorded(DWORD processId, size_t count) {
  const auto logs = ConsoleLogsOf(processId);
  if (logs.size() != count) return false;
  for (const std::wstring& log : logs) {
    RunRecord record;
    DWORD error = 0;
    if (!ReadRunRecordFile(log, &record, &error) || !record.transferStarted) return false;
  }
  return true;
}

const char kEarlierRunSaid[] = "endete mitten im Schreiben";

// The handhelds for a run that a test cuts off: slow while they store the image, so
// that the console tool is still at work when the test looks.
const std::vector<std::string> kSlowToStore = {"--version", "0x0103", "--pace-ms", "1000", "--step", "2"};

class EarlierConsoleRun : public Scenario {
 protected:
  void Plug(size_t count, const std::vector<std::string>& options) {
    for (size_t i = 0; i < count; ++i) {
      devices_.push_back(simctl::SimDevice::Start(options));
      ASSERT_TRUE(devices_.back()) << simctl::LastError();
    }
  }
  void WriteFiles() {
    folder_.Write(kOsName, OsImage(300007));
    folder_.Write(kBootName, BootImage(100000));
    work_.Write(L"version.ver", VersionFileText(1, 3));
  }
  // The window started and ended with Exit, once the notices expected came: the
  // notices it showed. With none expected, Exit comes at once: the notice is posted as
  // the window starts, so it would have come before Exit.
  std::vector<BoxRecord> NoticesOfAWindowStart(size_t expected) {
    StartProgram();
    if (HasFatalFailure()) return {};
    BoxLog boxes(program_->ProcessId());
    if (expected > 0)
      EXPECT_TRUE(ProgramRun::WaitUntil([&] { return boxes.WayBacks().size() >= expected; }, kShortWait))
          << "no notice";
    const EndedByExit ended = EndWithExit(*program_);
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(ended.BoxesLogged(), boxes.WayBacks().size() + boxes.Boxes().size()) << Joined(ended.log);
    EXPECT_TRUE(boxes.Boxes().empty()) << Describe(boxes.Boxes());
    return boxes.WayBacks();
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& d : devices_) std::cout << "device " << d->Name() << " events:\n" << d->Events() << std::endl;
    program_.reset();
    for (auto& d : devices_) d->Stop();
  }
  std::vector<std::unique_ptr<simctl::SimDevice>> devices_;
};

// A flash of the console tool at work is no run cut off: neither the window nor
// --list, started beside it, tells it. Killed mid-flash, it is told at the next start
// of either program, once.
TEST_F(EarlierConsoleRun, ALiveRunIsNotToldAndAKilledOneIs) {
  WriteFiles();
  Plug(1, kSlowToStore);
  if (HasFatalFailure()) return;
  ConsoleRun flashing(folder_.Console(), {L"--flash", L"--yes", L"--device", L"1"}, work_.Path());
  ASSERT_TRUE(flashing.Started());
  ASSERT_TRUE(ProgramRun::WaitUntil([&] { return TransfersRecorded(flashing.ProcessId(), 1); }, kUpdateWait))
      << flashing.Out() << flashing.Err();

  {
    SCOPED_TRACE("the window beside it");
    const auto notices = NoticesOfAWindowStart(0);
    EXPECT_TRUE(notices.empty()) << Describe(notices);
  }
  {
    SCOPED_TRACE("--list beside it");
    ConsoleRun list(folder_.Console(), {L"--list"}, work_.Path());
    const auto code = list.Wait(kUpdateWait);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u) << list.Out() << list.Err();
    EXPECT_EQ((list.Out() + list.Err()).find(kEarlierRunSaid), std::string::npos) << list.Out() << list.Err();
  }
  ASSERT_TRUE(flashing.Running()) << "the flash ended before it was killed\n" << flashing.Out() << flashing.Err();
  const std::vector<std::wstring> killedLogs = ConsoleLogsOf(flashing.ProcessId());
  ASSERT_TRUE(flashing.Kill());
  ASSERT_EQ(killedLogs.size(), 1u);

  {
    SCOPED_TRACE("the next start");
    ConsoleRun list(folder_.Console(), {L"--list"}, work_.Path());
    const auto code = list.Wait(kUpdateWait);
    ASSERT_TRUE(code.has_value());
    const std::string said = list.Out() + list.Err();
    EXPECT_EQ(CountOf(said, kEarlierRunSaid), 1u) << said;
    EXPECT_NE(said.find(Narrow(killedLogs[0])), std::string::npos) << said;
    EXPECT_NE(said.find(devices_[0]->DevicePath()), std::string::npos) << said;
  }
  {
    SCOPED_TRACE("the start after it");
    const auto notices = NoticesOfAWindowStart(0);
    EXPECT_TRUE(notices.empty()) << Describe(notices);
  }
}

// --all with three handhelds, killed while the images go out: the next start of the
// window names each handheld once, in one notice; the start after it none.
TEST_F(EarlierConsoleRun, EveryHandheldOfAKilledRunIsNamedOnce) {
  WriteFiles();
  // Each stops taking data a third of the way: the transfers stand still there.
  Plug(3, {"--version", "0x0103", "--hang", "writes:100000"});
  if (HasFatalFailure()) return;
  ConsoleRun flashing(folder_.Console(), {L"--flash", L"--yes", L"--all"}, work_.Path());
  ASSERT_TRUE(flashing.Started());
  ASSERT_TRUE(ProgramRun::WaitUntil([&] { return TransfersRecorded(flashing.ProcessId(), 3); }, kUpdateWait))
      << flashing.Out() << flashing.Err();
  const std::vector<std::wstring> killedLogs = ConsoleLogsOf(flashing.ProcessId());
  ASSERT_TRUE(flashing.Kill());

  {
    SCOPED_TRACE("the next start");
    const auto notices = NoticesOfAWindowStart(1);
    ASSERT_EQ(notices.size(), 1u) << Describe(notices);
    const std::wstring& text = notices[0].text;
    // Each handheld under a line of its own, and each run's log.
    for (const auto& device : devices_) {
      EXPECT_EQ(CountOf(Narrow(text), device->DevicePath()), 1u) << device->DevicePath() << "\n" << Narrow(text);
      const std::string path = device->DevicePath();
      EXPECT_NE(
          text.find(L"Betroffenes Gerät: " + std::wstring(path.begin(), path.end()) + L"\r\nDie Aktualisierung vom "),
          std::wstring::npos)
          << Narrow(text);
    }
    for (const std::wstring& log : killedLogs)
      EXPECT_EQ(CountOf(Narrow(text), Narrow(log)), 1u) << Narrow(log) << "\n" << Narrow(text);
  }
  {
    SCOPED_TRACE("the start after it");
    const auto notices = NoticesOfAWindowStart(0);
    EXPECT_TRUE(notices.empty()) << Describe(notices);
  }
}

// In a console, "r47flash" runs the console tool: the command prompt prefers .com to
// .exe in the same folder.
TEST(ConsoleCommand, TypedNameRunsTheConsoleTool) {
  ProgramFolder folder;
  ConsoleRun run(L"C:\\windows\\system32\\cmd.exe", {L"/c", L"r47flash", L"--version"}, folder.Path());
  ASSERT_TRUE(run.Started());
  const auto code = run.Wait(kShortWait);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(run.Out().rfind("r47flash ", 0), 0u) << run.Out() << run.Err();
}

}  // namespace
}  // namespace e2e
