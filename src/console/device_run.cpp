/*
 * Runs one console update against one handheld on a thread of its own, then turns what happened
 * into a verdict line and a JSON object. DeviceRun::Start creates the thread. Its Run opens the
 * log, starts the record and hands a ConsoleEvents to UpdateRun::BeginUpdate as both the
 * pre-flight and the download listener. When a download was started, Run waits for the events'
 * done event. ConsoleEvents prints each report as a line with the handheld's label and, in JSON
 * mode, as an object, and it keeps the failure, the missing files and the device path under a lock
 * for later. Stop and ConsoleClosing act through the shared PreflightControl, and Verdict combines
 * the record with what the events kept.
 */
#include "console/device_run.h"

#include <atomic>
#include <map>
#include <vector>

#include "console/console_resource.h"
#include "console/json.h"
#include "flash/update_rules.h"
#include "images/discovery.h"
#include "images/version_file.h"
#include "text/text.h"
#include "util/paths.h"
#include "version.h"

namespace {

// Each kind has its own text, filled with the image or checksum file in the order that text
// expects: ChecksumMismatch puts the image first, the other two checksum kinds put the file first.
// A value outside the switch falls back to the connection text.
std::wstring FailureText(const FlashFailure& f) {
  switch (f.kind) {
    case FlashFailure::Kind::ImageMissing:
      return FillText(IDS_C_FAIL_MISSING, {f.imageName});
    case FlashFailure::Kind::ImageLocked:
      return FillText(IDS_C_FAIL_LOCKED, {f.imageName});
    case FlashFailure::Kind::ImageUnreadable:
      return FillText(IDS_C_FAIL_UNREADABLE, {f.imageName});
    case FlashFailure::Kind::ImageReadGivenUp:
      return FillText(IDS_C_FAIL_GIVEN_UP, {f.imageName});
    case FlashFailure::Kind::ImageDamaged:
      return FillText(IDS_C_FAIL_DAMAGED, {f.imageName});
    case FlashFailure::Kind::ImageTooLarge:
      return FillText(IDS_C_FAIL_TOO_LARGE, {f.imageName});
    case FlashFailure::Kind::ImageNoMemory:
      return FillText(IDS_C_FAIL_NO_MEMORY, {f.imageName});
    case FlashFailure::Kind::ChecksumMismatch:
      return FillText(IDS_C_FAIL_CHECKSUM, {f.imageName, f.checksumFile});
    case FlashFailure::Kind::ChecksumUnreadable:
      return FillText(IDS_C_FAIL_CHECKSUM_UNREADABLE, {f.checksumFile, f.imageName});
    case FlashFailure::Kind::ChecksumNotListed:
      return FillText(IDS_C_FAIL_CHECKSUM_NOT_LISTED, {f.checksumFile, f.imageName});
    case FlashFailure::Kind::WorkerNotStarted:
      return LoadText(IDS_C_FAIL_THREAD);
    case FlashFailure::Kind::ConnectionBroken:
      return LoadText(IDS_C_FAIL_CONNECTION);
    case FlashFailure::Kind::DeviceFailed: {
      // Any stage other than Write is described as formatting.
      const UINT stage = f.deviceStage == DeviceStage::Kind::Write ? IDS_C_STAGE_WRITE : IDS_C_STAGE_FORMAT;
      return FillText(IDS_C_FAIL_DEVICE, {LoadText(stage), DeviceTextShown(f.deviceText)});
    }
    case FlashFailure::Kind::CommandPacketLost:
      return LoadText(IDS_C_FAIL_PACKET);
  }
  return LoadText(IDS_C_FAIL_CONNECTION);
}

// FilesMissing and any unlisted value fall back to the nothing-sent text.
std::wstring RefusalText(PreflightEvents::Refusal refusal) {
  switch (refusal) {
    case PreflightEvents::Refusal::SeveralDevices:
      return LoadText(IDS_C_REF_SEVERAL);
    case PreflightEvents::Refusal::DeviceBusy:
      return LoadText(IDS_C_REF_BUSY);
    case PreflightEvents::Refusal::DeviceNotFound:
      return LoadText(IDS_C_REF_NOT_FOUND);
    case PreflightEvents::Refusal::SyncClaimsUsb:
      return LoadText(IDS_C_SYNC);
    case PreflightEvents::Refusal::DeviceClaimed:
      return LoadText(IDS_C_REF_CLAIMED);
    case PreflightEvents::Refusal::FilesMissing:
      break;
  }
  return LoadText(IDS_C_NOTHING_SENT);
}

// These are the fixed words of the JSON "holds" field; Unknown and any unlisted value give
// "unknown".
const wchar_t* HoldsName(DeviceHolds holds) {
  switch (holds) {
    case DeviceHolds::Unchanged:
      return L"unchanged";
    case DeviceHolds::AllSent:
      return L"all-sent";
    case DeviceHolds::Erasing:
      return L"erasing";
    case DeviceHolds::Writing:
      return L"writing";
    case DeviceHolds::Stored:
      return L"stored";
    case DeviceHolds::Unknown:
      break;
  }
  return L"unknown";
}

// This is the JSON "result" word. A completed run that wrote the boot loader is "step-2-left",
// while Running, NoUpdate and any unlisted value give "unfinished".
const wchar_t* ResultName(const RunRecord& r) {
  switch (r.outcome) {
    case RunRecord::Outcome::Completed:
      return WroteBootLoader(r) ? L"step-2-left" : L"written";
    case RunRecord::Outcome::Failed:
      return L"failed";
    case RunRecord::Outcome::Refused:
      return L"refused";
    case RunRecord::Outcome::Stopped:
      return L"stopped";
    case RunRecord::Outcome::Running:
    case RunRecord::Outcome::NoUpdate:
      break;
  }
  return L"unfinished";
}

}  // namespace

std::wstring HoldsText(const RunRecord& record) { return LoadText(HoldsTextId(HoldsOf(record))); }

std::wstring HoldsAndNextStep(const RunRecord& record) {
  // A stored image needs only the restart, not a second flash.
  const bool stored = HoldsOf(record) == DeviceHolds::Stored;
  return HoldsText(record) + L" " + LoadText(stored ? IDS_C_RESTART : IDS_C_REFLASH);
}

// There are three shapes. A completed run names its image. A run that sent its first byte tells
// the failure, the bytes sent against the image size and what the handheld may hold. A run that
// sent nothing names its refusal, failure or stop.
std::wstring VerdictText(const RunRecord& r, const FlashFailure* failure) {
  if (r.outcome == RunRecord::Outcome::Completed)
    return FillText(WroteBootLoader(r) ? IDS_C_VERDICT_STEP_TWO : IDS_C_VERDICT_WRITTEN, {r.imageName});
  if (r.transferStarted) {
    // After the first byte: what failed, how far it got, what the handheld may hold,
    // and that it can be flashed again.
    FlashFailure f;
    // The failure the events kept carries more than the record's kind and image name, so it is
    // used whenever it is given.
    if (failure) {
      f = *failure;
    } else {
      f.kind = r.failure;
      f.imageName = r.imageName;
    }
    // Only a Failed outcome is described by its failure; any other outcome after the first byte is
    // worded as a broken connection.
    std::wstring text = r.outcome == RunRecord::Outcome::Failed ? FailureText(f) : LoadText(IDS_C_FAIL_CONNECTION);
    text += L" " + FillText(IDS_C_SENT, {GroupedNumber(r.bytesSent), GroupedNumber(r.imageSize)});
    text += L" " + HoldsAndNextStep(r);
    return FillText(r.outcome == RunRecord::Outcome::Failed ? IDS_C_VERDICT_FAILED : IDS_C_VERDICT_UNFINISHED, {text});
  }
  switch (r.outcome) {
    case RunRecord::Outcome::Refused:
      // For missing files, the kept failure's image name is shown in place of a refusal text.
      if (r.refusal == PreflightEvents::Refusal::FilesMissing && failure)
        return FillText(IDS_C_VERDICT_REFUSED, {failure->imageName});
      return FillText(IDS_C_VERDICT_REFUSED, {RefusalText(r.refusal)});
    case RunRecord::Outcome::Failed: {
      FlashFailure f;
      if (failure) {
        f = *failure;
      } else {
        f.kind = r.failure;
        f.imageName = r.imageName;
      }
      // A failure before the first byte is worded as a refusal, followed by the nothing-sent note.
      return FillText(IDS_C_VERDICT_REFUSED, {FailureText(f) + L" " + LoadText(IDS_C_NOTHING_SENT)});
    }
    case RunRecord::Outcome::Stopped:
      return FillText(IDS_C_VERDICT_STOPPED, {LoadText(IDS_C_STOPPED)});
    default:
      return FillText(IDS_C_VERDICT_UNFINISHED, {LoadText(IDS_C_NOTHING_SENT)});
  }
}

// The exit code comes from the record alone, so missing files change only the text, not the code.
DeviceVerdict VerdictOf(const DeviceTarget& target, const RunRecord& record, const FlashFailure* failure,
                        const std::wstring& filesMissing, const std::wstring& logPath) {
  DeviceVerdict v;
  v.target = target;
  v.record = record;
  v.code = ExitCodeOf(record);
  // Files missing before anything was asked: their text says which, not the record.
  v.text = filesMissing.empty() ? VerdictText(record, failure) : FillText(IDS_C_VERDICT_REFUSED, {filesMissing});
  v.logPath = logPath;
  return v;
}

std::wstring DeviceVerdict::Json() const {
  JsonObject o;
  // The record's device path is preferred; the target's path is the fallback, and it is empty when
  // the first handheld to answer was to be used.
  o.Add(L"event", L"verdict").Add(L"device", record.devicePath.empty() ? target.path : record.devicePath);
  o.Add(L"number", target.number).Add(L"result", ResultName(record)).Add(L"exit", static_cast<int>(code));
  o.Add(L"image", record.imageName).Add(L"imageSize", record.imageSize).Add(L"bytes", record.bytesSent);
  o.AddBool(L"firstByteSent", record.transferStarted);
  // What the handheld may hold: only said of a run that sent something and did not complete.
  if (EndedMidFlash(record))
    o.Add(L"holds", HoldsName(HoldsOf(record)));
  else
    o.AddNull(L"holds");
  o.Add(L"text", text).Add(L"log", logPath);
  return o.Text();
}

// What the pre-flight and the download report, shown as lines (or JSON objects) that
// name the handheld. Called on the run's thread and on the download's worker.
class ConsoleEvents : public FlashEvents, public PreflightEvents {
 public:
  // The done event is manual-reset and starts unsignalled; Valid reports whether it was created,
  // and Start will not run without it.
  ConsoleEvents(ConsoleOutput& output, std::wstring label, std::string device)
      : output_(output),
        label_(std::move(label)),
        device_(std::move(device)),
        done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool Valid() const { return done_.valid(); }
  HANDLE DoneEvent() const { return done_.get(); }
  bool Started() const { return started_; }
  bool HasFailure() const { return hasFailure_; }
  // failure_ is written from the reporting side under lock_, so it is copied out under the same
  // lock.
  FlashFailure LastFailure() const {
    CriticalSectionLock lock(lock_);
    return failure_;
  }
  void SetVersionFile(const VersionFileValues& v) { versionFile_ = v; }

  // A line and its JSON object; `error` lines go to standard error.
  void Say(const wchar_t* stage, const std::wstring& text, bool error = false, int percent = -1, int64_t bytes = -1) {
    const std::wstring line = label_.empty() ? text : label_ + L": " + text;
    if (error)
      output_.ErrorLine(line);
    else
      output_.Line(line);
    if (!output_.Json()) return;
    JsonObject o;
    o.Add(L"event", L"step").Add(L"device", Device()).Add(L"stage", stage);
    if (percent >= 0)
      o.Add(L"percent", percent);
    else
      o.AddNull(L"percent");
    if (bytes >= 0)
      o.Add(L"bytes", bytes);
    else
      o.AddNull(L"bytes");
    o.Add(L"text", text);
    output_.Object(o.Text());
  }

  // PreflightEvents
  void Waiting() override { Say(L"waiting", LoadText(IDS_C_WAITING)); }
  void VersionQuery(int query, int queries) override { Say(L"query", FillText(IDS_C_QUERY, {}, {query, queries})); }
  // device_ is replaced under the lock because Device() reads it for every JSON object.
  void DevicePinned(const std::string& devicePath) override {
    bool named = false;
    {
      CriticalSectionLock lock(lock_);
      named = !device_.empty();
      device_ = devicePath;
    }
    // A handheld chosen at the start is named already; one that answered first is not.
    if (!named) Say(L"device", FillText(IDS_C_PINNED, {WidenAscii(devicePath)}));
  }
  // The version word holds the major number in its high byte and the minor in its low byte: 0x0203
  // gives DottedVersion(2, 3), and 0 means the handheld gave none.
  void ImageChosen(int index, uint16_t deviceVersion) override {
    image_ = ImageNameAt(index);
    const std::wstring device =
        deviceVersion ? DottedVersion(deviceVersion >> 8, deviceVersion & 0xFF) : LoadText(IDS_C_NO_VERSION);
    const std::wstring wanted = DottedVersion(versionFile_.bootHigh, versionFile_.bootLow);
    Say(L"chosen", FillText(IDS_C_CHOSEN, {device, wanted, image_}));
  }
  void ImageVerified() override {}
  void StartAttempt(int attempt, int attempts) override {
    Say(L"attempt", FillText(IDS_C_ATTEMPT, {}, {attempt, attempts}));
  }
  void AttemptFailed() override {}
  void Refused(Refusal refusal) override {
    refused_ = true;
    Say(L"refused", RefusalText(refusal), true);
  }
  // The stopped line comes only when neither a failure nor a refusal was said already, so the user
  // is given one reason.
  void PreflightEnded(bool started) override {
    started_ = started;
    if (!started && !hasFailure_ && !refused_) Say(L"stopped", LoadText(IDS_C_STOPPED), true);
  }
  void SeveralDevicesFound(const std::vector<std::string>& /*devicePaths*/) override {}

  // FlashEvents
  void Progress(int /*value*/, bool /*done*/) override {}
  // shownTenth_ is the last tenth seen. After TransferStarted it is -1, so percents 5, 9 and 12
  // give tenths 0, 0 and 1 and print lines at 5 and 12 only. Outside a transfer only the tenth
  // moves.
  void StatusPercent(int percent) override {
    // People get a line for each tenth; a script gets every step.
    const bool line = percent / 10 != shownTenth_;
    shownTenth_ = percent / 10;
    if (transferring_) {
      const std::wstring text = FillText(IDS_C_PERCENT, {}, {percent});
      if (line) output_.Line(label_.empty() ? text : label_ + L": " + text);
      if (output_.Json()) {
        JsonObject o;
        o.Add(L"event", L"progress").Add(L"device", Device()).Add(L"stage", L"transfer").Add(L"percent", percent);
        o.Add(L"bytes", bytesSent_.load()).Add(L"text", text);
        output_.Object(o.Text());
      }
    }
  }
  // hasFailure_ is set only after failure_ is stored, so a reader that sees the flag finds the
  // failure in place.
  void Failure(const FlashFailure& failure) override {
    {
      CriticalSectionLock lock(lock_);
      failure_ = failure;
    }
    hasFailure_ = true;
    Say(L"failed", FailureText(failure), true);
  }
  void Success(ImageKind kind) override {
    Say(L"done", LoadText(kind == ImageKind::Boot ? IDS_C_SUCCESS_BOOT : IDS_C_SUCCESS_OS), false, 100);
  }
  // Run waits for this signal only after a started download.
  void Done() override { SetEvent(done_.get()); }
  void ImageChecksum(const std::wstring& name, const std::string& sha256) override { sha256_[name] = sha256; }
  // A damaged image leaves the earlier name and size in place.
  void ImageLoaded(const std::wstring& name, uint32_t size, ImageKind kind) override {
    if (kind == ImageKind::Damaged) return;
    size_ = size;
    image_ = name;
  }
  void ChecksumMatched(const std::wstring& /*checksumFile*/) override {}
  // The tenth is reset so the transfer's first percent always prints a line.
  void TransferStarted(uint32_t size) override {
    transferring_ = true;
    shownTenth_ = -1;
    const std::wstring checked = FillText(IDS_C_VERIFIED, {image_, GroupedNumber(size), WidenAscii(sha256_[image_])});
    Say(L"verified", checked);
    Say(L"transfer", LoadText(IDS_C_TRANSFER), false, 0, 0);
  }
  void BytesSent(uint64_t bytesSent) override { bytesSent_ = bytesSent; }
  // The tenth is reset again so the device stages that follow start counting afresh.
  void TransferEnded(uint32_t /*chunks*/, uint64_t /*bytesSent*/, DWORD /*systemError*/) override {
    transferring_ = false;
    shownTenth_ = -1;
  }
  // Format and write count their tenths separately, and a change of stage resets the tenth so the
  // new stage's first percent prints. Within a tenth, only the JSON object goes out, unless the
  // stage reports finished, which always prints its line. None and failed stages are skipped.
  void StageReported(const DeviceStage& stage) override {
    if (stage.kind == DeviceStage::Kind::None || stage.failed) return;
    const bool format = stage.kind == DeviceStage::Kind::Format;
    if (format != lastStageFormat_) shownTenth_ = -1;
    lastStageFormat_ = format;
    if (stage.percent / 10 == shownTenth_ && !stage.finished) {
      if (output_.Json()) {
        JsonObject o;
        o.Add(L"event", L"progress").Add(L"device", Device()).Add(L"stage", format ? L"format" : L"write");
        o.Add(L"percent", stage.percent).AddNull(L"bytes");
        o.Add(L"text", FillText(format ? IDS_C_FORMAT : IDS_C_WRITE, {}, {stage.percent}));
        output_.Object(o.Text());
      }
      return;
    }
    shownTenth_ = stage.percent / 10;
    Say(format ? L"format" : L"write", FillText(format ? IDS_C_FORMAT : IDS_C_WRITE, {}, {stage.percent}), false,
        stage.percent);
  }

  void MarkRefused() { refused_ = true; }
  // The files missing, when the run was refused for them ("" otherwise).
  void SetFilesMissing(const std::wstring& text) {
    CriticalSectionLock lock(lock_);
    filesMissing_ = text;
  }
  std::wstring FilesMissing() const {
    CriticalSectionLock lock(lock_);
    return filesMissing_;
  }

 private:
  std::string Device() const {
    CriticalSectionLock lock(lock_);
    return device_;
  }

  ConsoleOutput& output_;
  const std::wstring label_;
  std::string device_;
  UniqueHandle done_;
  // It is mutable so const readers can lock it. It guards device_, failure_ and filesMissing_.
  mutable CriticalSection lock_;
  FlashFailure failure_;
  std::wstring filesMissing_;
  std::atomic<bool> hasFailure_{false}, refused_{false}, started_{false}, transferring_{false};
  std::atomic<uint64_t> bytesSent_{0};
  int shownTenth_ = -1;
  // Starting at true means the first write stage resets the tenth; a first format stage finds it
  // at -1 already.
  bool lastStageFormat_ = true;
  std::wstring image_;
  uint32_t size_ = 0;
  std::map<std::wstring, std::string> sha256_;
  VersionFileValues versionFile_;
};

// The events start with the target's path, empty when none was chosen, so DevicePinned announces
// whichever handheld answers.
DeviceRun::DeviceRun(const DeviceTarget& target, std::wstring label, unsigned runIndex, ConsoleOutput& output)
    : target_(target),
      label_(std::move(label)),
      runIndex_(runIndex),
      events_(std::make_shared<ConsoleEvents>(output, label_, target.path)),
      control_(std::make_shared<PreflightControl>()) {}

DeviceRun::~DeviceRun() = default;

bool DeviceRun::Start() {
  if (!events_->Valid() || !control_->Valid()) return false;
  // The thread receives this, so the DeviceRun must outlive the thread.
  thread_.reset(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr));
  return thread_.valid();
}

DWORD WINAPI DeviceRun::ThreadMain(void* self) {
  static_cast<DeviceRun*>(self)->Run();
  return 0;
}

void DeviceRun::Run() {
  // The log and the record start before the update, so even a refusal for missing files is logged.
  run_.OpenLog(DefaultLogFolder(), runIndex_);
  run_.Start(WidenAscii(R47_VERSION_TEXT),
             {L"console tool r47flash.com; handheld " +
              (target_.path.empty() ? std::wstring(L"(the first that answers)") : WidenAscii(target_.path))});

  UpdateRun::Update update;
  update.programDirectory = ModuleDirectory();
  update.found = DiscoverImagesIn(update.programDirectory);
  update.devicePath = target_.path;
  update.preflightEvents = events_;
  update.flashEvents = events_;
  update.control = control_;
  // The version file is handed to the events so that ImageChosen can show the version it asks for.
  update.checked = [this](const UpdateChecks& checks) { events_->SetVersionFile(checks.versionFile); };
  const UpdateRun::Begun begun = run_.BeginUpdate(update);
  switch (begun.kind) {
    case UpdateRun::Begun::Kind::FilesMissing: {
      // The run is marked refused first, so a later PreflightEnded prints no stopped line.
      events_->MarkRefused();
      const std::wstring text = FillText(IDS_C_FILES_MISSING, {begun.checks.missing, VersionFileFolder()});
      events_->Say(L"refused", text, true);
      events_->SetFilesMissing(text);
      break;
    }
    case UpdateRun::Begun::Kind::SyncClaimsUsb:
      events_->MarkRefused();
      events_->Say(L"refused", LoadText(IDS_C_SYNC), true);
      break;
    case UpdateRun::Begun::Kind::Ran:
    case UpdateRun::Begun::Kind::Started:
      // The worker's every wait is bounded, and it always ends with Done.
      if (events_->Started()) WaitForSingleObject(events_->DoneEvent(), INFINITE);
      break;
    // No thread ran, so there is nothing to wait for, and the record ends as it stands.
    case UpdateRun::Begun::Kind::ThreadNotStarted:
      break;
  }
  // The record is closed on every path, a refused start included.
  run_.End();
}

// A thread that has ended answers Ended without touching the control. Otherwise
// PreflightControl::Stop decides: true before anything was sent, false once the handheld may be
// receiving. Either answer is logged.
DeviceRun::StopAnswer DeviceRun::Stop() {
  if (WaitForSingleObject(thread_.get(), 0) == WAIT_OBJECT_0) return StopAnswer::Ended;
  if (control_->Stop()) {
    run_.Log().Line(L"update ended by the user before anything was sent (Ctrl+C)");
    return StopAnswer::Stopped;
  }
  run_.Log().Line(L"Ctrl+C refused: the handheld may be receiving");
  return StopAnswer::Refused;
}

// Unlike Stop, this returns nothing, logs urgently whichever way the stop went, and does not wait
// for the thread.
void DeviceRun::ConsoleClosing() {
  if (WaitForSingleObject(thread_.get(), 0) == WAIT_OBJECT_0) return;
  const bool stopped = control_->Stop();
  run_.Log().UrgentLine(
      stopped ? L"the console window was closed before anything was sent"
              : L"the console window was closed while the handheld may be receiving; the program ends without "
                L"a result");
}

DeviceVerdict DeviceRun::Verdict() const {
  const RunRecord record = run_.Record();
  const FlashFailure failure = events_->LastFailure();
  const std::wstring filesMissing = events_->FilesMissing();
  // The failure is passed only when Failure was reported; otherwise VerdictText rebuilds one from
  // the record's kind and image name.
  return VerdictOf(target_, record, events_->HasFailure() ? &failure : nullptr, filesMissing, run_.Log().Path());
}
