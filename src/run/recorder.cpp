/*
 * Keeps one RunRecord under a lock and writes it out through the writer as a whole tagged line
 * each time a step changes it. Two wrappers sit between the pre-flight or the download and their
 * own listeners. Each event that bears on the record goes through Change first and is then passed
 * on unchanged to the inner listener, when there is one; the other events pass straight through.
 * Change writes only when the record really differs, and writes nothing after the closing record.
 * UpdateStarted clears everything but the program's fields, and until it runs Underway is false,
 * so no outcome can be set before an update.
 */
#include "run/recorder.h"

#include "flash/update_rules.h"
#include "run/record_lines.h"
#include "util/handle.h"

namespace {

using Outcome = RunRecord::Outcome;

// An outcome once set stays for the update: what comes after it (the end of the
// pre-flight, the download's last report) does not change how it ended.
bool Underway(const RunRecord& r) { return r.updates > 0 && r.outcome == Outcome::Running; }

// Times are kept to the second, as the saved form has them.
SYSTEMTIME ToTheSecond(SYSTEMTIME t) {
  // SameTime compares the whole SYSTEMTIME byte by byte, so the fields the saved form lacks are
  // cleared here; otherwise two times equal to the second could still differ.
  t.wMilliseconds = 0;
  t.wDayOfWeek = 0;
  return t;
}

SYSTEMTIME Now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return ToTheSecond(now);
}

// Records before forwarding, so the record's line is written before the inner listener reacts.
// Holding the recorder by shared_ptr keeps it alive for as long as the download may report.
class RecordedFlashEvents : public FlashEvents {
 public:
  RecordedFlashEvents(std::shared_ptr<RunRecorder> recorder, std::shared_ptr<FlashEvents> inner)
      : recorder_(std::move(recorder)), inner_(std::move(inner)) {}

  void Progress(int value, bool done) override {
    if (inner_) inner_->Progress(value, done);
  }
  void StatusPercent(int percent) override {
    if (inner_) inner_->StatusPercent(percent);
  }
  void Failure(const FlashFailure& failure) override {
    recorder_->Failed(failure);
    if (inner_) inner_->Failure(failure);
  }
  void Success(ImageKind kind) override {
    // Only an update still Running becomes Completed; one already Failed, Refused or Stopped keeps
    // that outcome.
    recorder_->Change(L"completed", [](RunRecord& r) {
      if (Underway(r)) r.outcome = Outcome::Completed;
    });
    if (inner_) inner_->Success(kind);
  }
  void Done() override {
    if (inner_) inner_->Done();
  }
  void DeviceMissing(DWORD systemError) override {
    if (inner_) inner_->DeviceMissing(systemError);
  }
  void ImageLoaded(const std::wstring& name, uint32_t size, ImageKind kind) override {
    // Replaces what ImageChosen set with what was actually read, and adds the size.
    recorder_->Change(L"image", [&](RunRecord& r) {
      r.imageName = name;
      r.imageSize = size;
      r.image = kind;
    });
    if (inner_) inner_->ImageLoaded(name, size, kind);
  }
  void ImageReadProgress(uint32_t done, uint32_t size) override {
    if (inner_) inner_->ImageReadProgress(done, size);
  }
  void ImageChecksum(const std::wstring& name, const std::string& sha256) override {
    if (inner_) inner_->ImageChecksum(name, sha256);
  }
  void ChecksumMatched(const std::wstring& checksumFile) override {
    if (inner_) inner_->ChecksumMatched(checksumFile);
  }
  void DeviceUsed(const std::string& devicePath) override {
    recorder_->Change(L"connected", [&](RunRecord& r) { r.devicePath = devicePath; });
    if (inner_) inner_->DeviceUsed(devicePath);
  }
  void TransferStarted(uint32_t size) override {
    // From here bytesSent is only a lower bound, so bytesExact is cleared; the size the transfer
    // announces replaces the size read.
    recorder_->Change(L"transfer", [&](RunRecord& r) {
      r.transferStarted = true;
      r.imageSize = size;
      r.bytesSent = 0;
      r.bytesExact = false;
    });
    if (inner_) inner_->TransferStarted(size);
  }
  void BytesSent(uint64_t bytesSent) override {
    // Progress comes often, but Change compares the record before and after, so a repeated count
    // writes no line.
    recorder_->Change(L"sent", [&](RunRecord& r) { r.bytesSent = bytesSent; });
    if (inner_) inner_->BytesSent(bytesSent);
  }
  void TransferEnded(uint32_t chunks, uint64_t bytesSent, DWORD systemError) override {
    // Also marks the transfer as started, so an end reported without a start still counts as
    // begun. bytesExact lets HoldsOf trust the count: with imageSize 1000, 1000 bytes sent and no
    // stage, the device holds AllSent.
    recorder_->Change(L"transfer-ended", [&](RunRecord& r) {
      r.transferStarted = true;
      r.bytesSent = bytesSent;
      r.bytesExact = true;
    });
    if (inner_) inner_->TransferEnded(chunks, bytesSent, systemError);
  }
  void MonitorReport(const StatusReport& report, DWORD bytesRead) override {
    if (inner_) inner_->MonitorReport(report, bytesRead);
  }
  void StageReported(const DeviceStage& stage) override {
    // A report of the same stage as before leaves the record equal, so no line is written.
    recorder_->Change(L"stage", [&](RunRecord& r) { r.stage = stage; });
    if (inner_) inner_->StageReported(stage);
  }
  void CommandPacketWritten(const CommandPacket& packet, DWORD systemError) override {
    if (inner_) inner_->CommandPacketWritten(packet, systemError);
  }

 private:
  std::shared_ptr<RunRecorder> recorder_;
  std::shared_ptr<FlashEvents> inner_;
};

// Same pattern for the pre-flight: record first, then pass on to `inner` when it is not null.
class RecordedPreflightEvents : public PreflightEvents {
 public:
  RecordedPreflightEvents(std::shared_ptr<RunRecorder> recorder, std::shared_ptr<PreflightEvents> inner)
      : recorder_(std::move(recorder)), inner_(std::move(inner)) {}

  void SeveralDevicesFound(const std::vector<std::string>& devicePaths) override {
    if (inner_) inner_->SeveralDevicesFound(devicePaths);
  }
  void Waiting() override {
    if (inner_) inner_->Waiting();
  }
  void VersionQuery(int query, int queries) override {
    if (inner_) inner_->VersionQuery(query, queries);
  }
  void VersionAnswered(int query, int queries, const VersionAnswer& answer, DWORD systemError) override {
    if (inner_) inner_->VersionAnswered(query, queries, answer, systemError);
  }
  void DevicePinned(const std::string& devicePath) override {
    // DeviceUsed later sets the path the download used; if it is the same path, no second line is
    // written.
    recorder_->Change(L"device", [&](RunRecord& r) { r.devicePath = devicePath; });
    if (inner_) inner_->DevicePinned(devicePath);
  }
  void VersionQueryAbandoned(int query, int queries) override {
    if (inner_) inner_->VersionQueryAbandoned(query, queries);
  }
  void ImageChosen(int index, uint16_t deviceVersion) override {
    // The boot image's index gives Boot and any other index gives Os; imageSize keeps its old
    // value until ImageLoaded.
    recorder_->Change(L"chosen", [&](RunRecord& r) {
      r.imageName = ImageNameAt(index);
      r.image = index == kBootImageIndex ? ImageKind::Boot : ImageKind::Os;
    });
    if (inner_) inner_->ImageChosen(index, deviceVersion);
  }
  void ImageVerified() override {
    if (inner_) inner_->ImageVerified();
  }
  void StartAttempt(int attempt, int attempts) override {
    if (inner_) inner_->StartAttempt(attempt, attempts);
  }
  void AttemptFailed() override {
    if (inner_) inner_->AttemptFailed();
  }
  void Refused(Refusal refusal) override {
    recorder_->Refused(refusal);
    if (inner_) inner_->Refused(refusal);
  }
  void PreflightEnded(bool started) override {
    // Ended without a start, a refusal or a failure: the front end stopped it.
    if (!started) {
      // Stopped only while no byte has gone out, which matches what Outcome::Stopped means; an
      // outcome already set by a refusal or failure stays, because Underway is then false.
      recorder_->Change(L"stopped", [](RunRecord& r) {
        if (Underway(r) && !r.transferStarted) r.outcome = Outcome::Stopped;
      });
    }
    if (inner_) inner_->PreflightEnded(started);
  }

 private:
  std::shared_ptr<RunRecorder> recorder_;
  std::shared_ptr<PreflightEvents> inner_;
};

}  // namespace

// The start time is cut to the second here, so the first record already holds it in its saved
// form.
RunRecorder::RunRecorder(Writer writer, DWORD processId, const SYSTEMTIME& programStarted)
    : writer_(std::move(writer)) {
  record_.processId = processId;
  record_.programStarted = ToTheSecond(programStarted);
}

RunRecorder::~RunRecorder() = default;

void RunRecorder::Change(const wchar_t* milestone, const std::function<void(RunRecord&)>& change) {
  CriticalSectionLock lock(lock_);
  // Nothing is recorded after the closing record: a worker that reports late changes
  // nothing that a later start reads.
  if (record_.closed) return;
  // The copy lets a change that leaves the record as it was write nothing. The callback and the
  // writer both run under the lock, so lines come out in the order the changes were made.
  const RunRecord before = record_;
  change(record_);
  if (!(record_ == before)) WriteLocked(milestone);
}

void RunRecorder::WriteLocked(const wchar_t* milestone) {
  if (writer_) writer_(RecordLine(record_, milestone));
}

void RunRecorder::ProgramStarted() {
  CriticalSectionLock lock(lock_);
  // Writes the record as constructed: no update yet, outcome NoUpdate.
  WriteLocked(L"start");
}

void RunRecorder::UpdateStarted() {
  CriticalSectionLock lock(lock_);
  if (record_.closed) return;
  // Only the process id, the program's start time and the count carry over. Device, image, bytes,
  // stage, failure, boot version and wayBackShown all go back to their defaults. Example: a second
  // update takes `updates` from 1 to 2.
  RunRecord fresh;
  fresh.processId = record_.processId;
  fresh.programStarted = record_.programStarted;
  fresh.updates = record_.updates + 1;
  fresh.updateStarted = Now();
  fresh.outcome = Outcome::Running;
  record_ = fresh;
  WriteLocked(L"update");
}

void RunRecorder::VersionFileRead(bool read, int bootHigh, int bootLow) {
  Change(L"version-file", [&](RunRecord& r) {
    // Both parts must be read and lie in 0..255; bootHigh 2 and bootLow 5 give 0x0205. Otherwise
    // the version is unknown and stored as 0.
    r.bootVersionKnown = read && bootHigh >= 0 && bootHigh <= 0xFF && bootLow >= 0 && bootLow <= 0xFF;
    r.bootVersion = r.bootVersionKnown ? static_cast<uint16_t>((bootHigh << 8) | bootLow) : 0;
  });
}

void RunRecorder::Refused(PreflightEvents::Refusal refusal) {
  Change(L"refused", [&](RunRecord& r) {
    // When no update is Running, the record stays equal and Change writes no line.
    if (!Underway(r)) return;
    r.outcome = Outcome::Refused;
    r.refusal = refusal;
  });
}

void RunRecorder::Failed(const FlashFailure& failure) {
  Change(L"failed", [&](RunRecord& r) {
    if (!Underway(r)) return;
    // A read given up because the program is ending is the user's stop.
    if (failure.kind == FlashFailure::Kind::ImageReadGivenUp) {
      // Only the outcome changes; failure, systemError and deviceText keep their previous values.
      r.outcome = Outcome::Stopped;
      return;
    }
    r.outcome = Outcome::Failed;
    r.failure = failure.kind;
    r.systemError = failure.systemError;
    // Cleared for any other kind, so a device text from an earlier failure of the same update does
    // not stay in the record. A failure that names no image keeps the image already recorded.
    r.deviceText = failure.kind == FlashFailure::Kind::DeviceFailed ? failure.deviceText : std::string();
    if (!failure.imageName.empty()) r.imageName = failure.imageName;
  });
}

void RunRecorder::WayBackShown() {
  Change(L"way-back", [](RunRecord& r) { r.wayBackShown = true; });
}

void RunRecorder::ProgramEnded() {
  CriticalSectionLock lock(lock_);
  if (record_.closed) return;
  // Set before writing, so the line written is the closing one, and every later call returns at
  // the check above.
  record_.closed = true;
  record_.programEnded = Now();
  WriteLocked(L"end");
}

RunRecord RunRecorder::Snapshot() const {
  CriticalSectionLock lock(lock_);
  // A copy, taken under the lock, so it never shows a change half made.
  return record_;
}

std::shared_ptr<FlashEvents> RunRecorder::Follow(const std::shared_ptr<RunRecorder>& recorder,
                                                 std::shared_ptr<FlashEvents> inner) {
  // Takes the recorder's shared_ptr so that the wrapper shares ownership of the recorder.
  return std::make_shared<RecordedFlashEvents>(recorder, std::move(inner));
}

std::shared_ptr<PreflightEvents> RunRecorder::Follow(const std::shared_ptr<RunRecorder>& recorder,
                                                     std::shared_ptr<PreflightEvents> inner) {
  return std::make_shared<RecordedPreflightEvents>(recorder, std::move(inner));
}
