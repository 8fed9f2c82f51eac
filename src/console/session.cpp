#include "console/session.h"

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "console/console_resource.h"
#include "console/device_run.h"
#include "console/exit_codes.h"
#include "console/json.h"
#include "console/shutdown_guard.h"
#include "device/device_claim.h"
#include "device/discovery.h"
#include "flash/update_rules.h"
#include "images/discovery.h"
#include "images/version_file.h"
#include "run/kept_logs.h"
#include "run/run_log.h"
#include "run/update_run.h"
#include "text/text.h"
#include "util/handle.h"
#include "util/paths.h"
#include "util/system_text.h"
#include "version.h"

namespace {

// The report file: made at the start (so that a name that cannot be written is
// refused before anything is sent), written whole on every way out.
class Report {
 public:
  explicit Report(std::wstring path) : path_(std::move(path)) {}
  bool Wanted() const { return !path_.empty(); }
  const std::wstring& Path() const { return path_; }
  // False with the system's cause when it cannot be written.
  bool Write(const std::wstring& json, DWORD* error) {
    CriticalSectionLock lock(lock_);
    const std::string bytes = Encode(json + L"\r\n", CP_UTF8);
    UniqueHandle file(CreateFileW(ExtendedPath(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file.valid() || !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.get())) {
      *error = GetLastError();
      return false;
    }
    return true;
  }

 private:
  std::wstring path_;
  CriticalSection lock_;
};

std::wstring ReportJson(ExitCode code, const std::vector<DeviceVerdict>& verdicts, const std::wstring& text,
                        const std::vector<std::string>& present) {
  std::wstring list = L"[";
  for (const DeviceVerdict& v : verdicts) list += (list.size() > 1 ? L",\r\n  " : L"\r\n  ") + v.Json();
  list += L"]";
  JsonObject o;
  o.Add(L"program", L"r47flash.com").Add(L"version", WidenAscii(R47_VERSION_TEXT)).Add(L"exit", static_cast<int>(code));
  o.AddRaw(L"verdicts", list).AddRaw(L"overall", OverallJson(code, verdicts, text, present));
  return o.Text();
}

// What Ctrl+C, Ctrl+Break and the console's closing reach: the runs under way.
struct Session {
  ConsoleOutput* output = nullptr;
  Report* report = nullptr;
  std::vector<std::unique_ptr<DeviceRun>> runs;  // changed under HandlerLock
  std::vector<std::string> present;
};

// The handlers run on a thread of the system's, at any moment. The session they reach
// is set, changed and cleared under this lock, and the lock is never freed: a handler
// may still wait for it while the program ends.
CriticalSection& HandlerLock() {
  static auto* lock = new CriticalSection;
  return *lock;
}
Session* g_session = nullptr;  // under HandlerLock

void WriteReport(Session& s, ExitCode code, const std::vector<DeviceVerdict>& verdicts, const std::wstring& text) {
  if (!s.report || !s.report->Wanted()) return;
  DWORD error = 0;
  if (!s.report->Write(ReportJson(code, verdicts, text, s.present), &error))
    s.output->ErrorLine(FillText(IDS_C_REPORT_NOT_WRITTEN, {s.report->Path(), SystemErrorText(error)}));
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  CriticalSectionLock lock(HandlerLock());
  Session* s = g_session;
  if (!s) return FALSE;
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    for (auto& run : s->runs) {
      if (run->Stop() != DeviceRun::StopAnswer::Refused) continue;
      const std::wstring who = run->Label().empty() ? LoadText(IDS_C_THE_DEVICE) : run->Label();
      s->output->ErrorLine(FillText(IDS_C_STOP_REFUSED, {who}));
      if (s->output->Json()) {
        JsonObject o;
        o.Add(L"event", L"step").Add(L"device", run->Verdict().record.devicePath).Add(L"stage", L"stop-refused");
        o.AddNull(L"percent").AddNull(L"bytes").Add(L"text", FillText(IDS_C_STOP_REFUSED, {who}));
        s->output->Object(o.Text());
      }
    }
    // Handled: the runs end by themselves, and the program with them.
    return TRUE;
  }
  // The console window closes, or the user logs off or the PC shuts down: the system
  // ends the program in a moment, whatever it answers. Each run's log says so (its
  // record stays without its end, so the next start of either program tells the run),
  // and the report says what stood.
  std::vector<DeviceVerdict> verdicts;
  std::vector<ExitCode> codes;
  for (auto& run : s->runs) {
    run->ConsoleClosing();
    DeviceVerdict v = run->Verdict();
    v.code = ExitCodeAtClose(v.record);
    codes.push_back(v.code);
    verdicts.push_back(v);
  }
  WriteReport(*s, OverallExitCode(codes), verdicts, LoadText(IDS_C_CONSOLE_CLOSED));
  // The logs' writer flushes the lines at once; give it the moment it needs.
  Sleep(500);
  return TRUE;
}

// The handhelds to flash, or a refusal with its code and text.
struct Choice {
  std::vector<DeviceTarget> targets;
  ExitCode refusal = kExitWritten;
  std::wstring text;
};

Choice ChooseDevices(const Arguments& args, const std::vector<std::string>& present) {
  Choice c;
  auto refuse = [&c](UINT id, const std::wstring& arg) {
    c.refusal = kExitNoDevice;
    c.text = FormatTextString(id, arg);
    return c;
  };
  if (args.all) {
    if (present.empty()) return refuse(IDS_C_NONE_FOR_ALL, L"");
    for (size_t i = 0; i < present.size(); ++i) c.targets.push_back({static_cast<int>(i + 1), present[i]});
    return c;
  }
  if (args.deviceNumber > 0) {
    if (static_cast<size_t>(args.deviceNumber) > present.size())
      return refuse(IDS_C_NO_SUCH_DEVICE, std::to_wstring(args.deviceNumber));
    c.targets.push_back({args.deviceNumber, present[static_cast<size_t>(args.deviceNumber) - 1]});
    return c;
  }
  if (!args.devicePath.empty()) {
    for (size_t i = 0; i < present.size(); ++i) {
      if (SameDevicePath(present[i], args.devicePath)) {
        c.targets.push_back({static_cast<int>(i + 1), present[i]});
        return c;
      }
    }
    return refuse(IDS_C_NO_SUCH_DEVICE, WidenAscii(args.devicePath));
  }
  if (present.size() > 1) return refuse(IDS_C_SEVERAL, L"");
  // One: pinned from the start. None yet: the one that answers first, as the window does.
  if (present.size() == 1)
    c.targets.push_back({1, present[0]});
  else
    c.targets.push_back({0, std::string()});
  return c;
}

void ListPresent(ConsoleOutput& output, const std::vector<std::string>& present) {
  if (present.empty()) return;
  output.ErrorLine(LoadText(IDS_C_PRESENT));
  for (size_t i = 0; i < present.size(); ++i) output.ErrorLine(std::to_wstring(i + 1) + L"  " + WidenAscii(present[i]));
}

std::wstring TargetName(const DeviceTarget& t) {
  if (t.path.empty()) return LoadText(IDS_C_ANY_DEVICE);
  return FormatTextNumber(IDS_C_DEVICE_LABEL, t.number) + L" (" + WidenAscii(t.path) + L")";
}

// Without --yes: the files are checked, and what would go where is said. No device
// is opened.
ExitCode DryRun(const std::vector<DeviceTarget>& targets, ConsoleOutput& output, std::wstring* text) {
  const UpdateChecks checks = CheckBeforeUpdate(DiscoverImagesIn(ModuleDirectory()));
  const VersionFileValues& v = checks.versionFile;
  if (!checks.missing.empty()) {
    *text = FillText(IDS_C_FILES_MISSING, {checks.missing, VersionFileFolder()});
    output.ErrorLine(*text);
    return kExitFiles;
  }
  output.Line(LoadText(IDS_C_DRY_RUN));
  const std::wstring wanted = DottedVersion(v.bootHigh, v.bootLow);
  for (const DeviceTarget& t : targets) {
    const std::wstring line = v.mustUpdateBoot
                                  ? FillText(IDS_C_WOULD_WRITE_BOOT, {TargetName(t), kBootImageName, wanted})
                                  : FillText(IDS_C_WOULD_WRITE, {TargetName(t), kBootImageName, kOsImageName, wanted});
    output.Line(line);
    if (output.Json()) {
      JsonObject o;
      o.Add(L"event", L"step")
          .Add(L"device", t.path)
          .Add(L"stage", L"would-write")
          .AddNull(L"percent")
          .AddNull(L"bytes");
      o.Add(L"text", line);
      output.Object(o.Text());
    }
  }
  *text = LoadText(IDS_C_DRY_RUN_CONFIRM);
  output.Line(*text);
  return kExitNotConfirmed;
}

// Vista and later: the reason named where Windows asks to shut down. Looked up at run
// time, so that the program starts on XP.
class KeepAwake {
 public:
  KeepAwake() { previous_ = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }
  ~KeepAwake() { SetThreadExecutionState(previous_ | ES_CONTINUOUS); }
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

 private:
  EXECUTION_STATE previous_ = 0;
};

}  // namespace

std::wstring OverallJson(ExitCode code, const std::vector<DeviceVerdict>& verdicts, const std::wstring& text,
                         const std::vector<std::string>& present) {
  int written = 0, stepTwoLeft = 0;
  for (const DeviceVerdict& v : verdicts) {
    written += v.code == kExitWritten ? 1 : 0;
    stepTwoLeft += v.code == kExitStepTwoLeft ? 1 : 0;
  }
  JsonObject o;
  o.Add(L"event", L"overall").Add(L"exit", static_cast<int>(code)).Add(L"devices", static_cast<int>(verdicts.size()));
  o.Add(L"written", written).Add(L"stepTwoLeft", stepTwoLeft);
  o.Add(L"notWritten", static_cast<int>(verdicts.size()) - written - stepTwoLeft);
  std::wstring list = L"[";
  for (const std::string& p : present) list += (list.size() > 1 ? L"," : L"") + JsonString(p);
  o.AddRaw(L"present", list + L"]");
  o.Add(L"text", text);
  return o.Text();
}

int Flash(const Arguments& args, ConsoleOutput& output) {
  Report report(args.reportFile);
  Session session;
  session.output = &output;
  session.report = &report;
  // On every way out, before the session goes: no handler reaches it after this.
  struct Cleanup {
    ~Cleanup() {
      CriticalSectionLock lock(HandlerLock());
      g_session = nullptr;
    }
  } cleanup;

  // A report that cannot be written is found out before anything is sent.
  if (report.Wanted()) {
    DWORD error = 0;
    if (!report.Write(ReportJson(kExitInternal, {}, LoadText(IDS_C_REPORT_RUNNING), {}), &error)) {
      const std::wstring text = FillText(IDS_C_REPORT_UNWRITABLE, {report.Path(), SystemErrorText(error)});
      output.ErrorLine(text);
      output.Object(OverallJson(kExitBadArguments, {}, text, {}));
      return kExitBadArguments;
    }
  }
  // The same discovery as the window's idle look: each interface opened and closed,
  // never a pipe.
  session.present = PresentDevicePaths();
  const Choice choice = ChooseDevices(args, session.present);
  if (choice.refusal != kExitWritten) {
    output.ErrorLine(choice.text);
    ListPresent(output, session.present);
    output.Object(OverallJson(choice.refusal, {}, choice.text, session.present));
    WriteReport(session, choice.refusal, {}, choice.text);
    return choice.refusal;
  }
  if (!args.yes) {
    std::wstring text;
    const ExitCode code = DryRun(choice.targets, output, &text);
    output.Object(OverallJson(code, {}, text, session.present));
    WriteReport(session, code, {}, text);
    return code;
  }

  // From here the handhelds may be written: the PC stays awake and refuses to shut
  // down until every run has ended.
  KeepAwake awake;
  ShutdownGuard guard(LoadText(IDS_C_SHUTDOWN_REASON));
  const bool several = choice.targets.size() > 1;
  std::vector<HANDLE> threads;
  std::vector<bool> running;
  {
    // The handler waits until every run has its thread.
    CriticalSectionLock lock(HandlerLock());
    unsigned index = 0;
    for (const DeviceTarget& t : choice.targets) {
      const std::wstring label = several ? FormatTextNumber(IDS_C_DEVICE_LABEL, t.number) : std::wstring();
      session.runs.push_back(std::make_unique<DeviceRun>(t, label, several ? ++index : 0, output));
    }
    g_session = &session;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    for (auto& run : session.runs) {
      const bool ok = run->Start();
      running.push_back(ok);
      if (ok) threads.push_back(run->Thread());
    }
  }
  // One run's end never ends another's: every thread is waited for.
  for (HANDLE thread : threads) WaitForSingleObject(thread, INFINITE);

  std::vector<DeviceVerdict> verdicts;
  std::vector<ExitCode> codes;
  {
    CriticalSectionLock lock(HandlerLock());
    for (size_t i = 0; i < session.runs.size(); ++i) {
      DeviceVerdict v = session.runs[i]->Verdict();
      if (!running[i]) {
        v.code = kExitInternal;
        v.text = LoadText(IDS_C_FAIL_THREAD);
      }
      codes.push_back(v.code);
      verdicts.push_back(v);
    }
  }
  const ExitCode code = OverallExitCode(codes);
  if (several || !output.Json()) {
    output.Line(L"");
    output.Line(LoadText(IDS_C_SUMMARY));
  }
  for (const DeviceVerdict& v : verdicts) {
    const std::wstring who =
        several ? FormatTextNumber(IDS_C_DEVICE_LABEL, v.target.number) + L" (" +
                      WidenAscii(v.record.devicePath.empty() ? v.target.path : v.record.devicePath) + L"): "
                : std::wstring();
    output.Line(who + v.text);
    if (!v.logPath.empty()) output.Line(L"  " + FormatTextString(IDS_C_LOG, v.logPath));
    output.Object(v.Json());
  }
  const std::wstring text = code == kExitWritten ? LoadText(IDS_C_ALL_WRITTEN)
                            : code == kExitStepTwoLeft
                                ? LoadText(IDS_C_STEP_TWO_LEFT)
                                : FormatTextNumber(IDS_C_NOT_ALL_WRITTEN, static_cast<int>(code));
  if (several) output.Line(text);
  output.Object(OverallJson(code, verdicts, text, session.present));
  WriteReport(session, code, verdicts, text);
  // Until here a Ctrl+C finds every run ended and changes nothing; a closing console
  // still gets its report.
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  return code;
}

void TellEarlierRun(ConsoleOutput& output) {
  for (const FoundFlashRun& run : ReadInterruptedRuns(DefaultLogFolder(), std::wstring())) {
    if (run.told) continue;
    const RunRecord& record = run.record;
    wchar_t when[64];
    const SYSTEMTIME& t = record.updateStarted;
    std::swprintf(when, 64, L"%02u.%02u.%04u %02u:%02u", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
    const std::wstring text = FillText(IDS_C_EARLIER_RUN, {when, WidenAscii(record.devicePath), record.imageName,
                                                           HoldsAndNextStep(record), run.logPath});
    output.ErrorLine(text);
    if (output.Json()) {
      JsonObject o;
      o.Add(L"event", L"earlier-run").Add(L"device", record.devicePath).Add(L"log", run.logPath).Add(L"text", text);
      output.Object(o.Text());
    }
    MarkMidFlashNoticeShown(run.logPath);
  }
}
