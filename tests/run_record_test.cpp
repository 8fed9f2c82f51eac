// The run's record: kept by the recorder from the events a run reports, saved as
// tagged lines among the log's lines for people, and read back by a later start from
// those lines alone, also from the log of a run killed at any moment.
#include <windows.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "flash/update_rules.h"
#include "images/discovery.h"
#include "recorded_events.h"
#include "run/event_lines.h"
#include "run/kept_logs.h"
#include "run/log_lines.h"
#include "run/record_lines.h"
#include "run/recorder.h"
#include "run/run_log.h"
#include "run/update_run.h"
#include "test_support.h"

using namespace testing_support;

namespace {

using O = RunRecord::Outcome;
using FK = FlashFailure::Kind;
using S = DeviceStage::Kind;

// A pre-flight's events that go nowhere but to the recorder and the log.
class NoPreflight : public PreflightEvents {
 public:
  // Every override is empty, so only the recorder and the log lines written by
  // LoggedPreflightEvents see the pre-flight's events.
  void Waiting() override {}
  void VersionQuery(int, int) override {}
  void ImageChosen(int, uint16_t) override {}
  void ImageVerified() override {}
  void StartAttempt(int, int) override {}
  void AttemptFailed() override {}
  void Refused(Refusal) override {}
  void PreflightEnded(bool) override {}
};

// One run of the program as the window wires it: the recorder first, the log's lines
// for people next, then the front end; every line goes to a log file of its own.
struct OneRun {
  // The log is opened before the recorder is made because the recorder writes its own records
  // through the log's UrgentLine; ProgramStarted comes last, once both event chains are in place,
  // and the killed-run check below counts its record as the run's first.
  explicit OneRun(const std::wstring& folder) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The file name, the start line and the recorder all get the same number 4321, so the name,
    // the people's lines and the record of one run agree.
    log.Open(folder, LogFileName(now, 4321), 20);
    log.Line(StartLine(L"1.2.3.4", 4321));
    // The lambdas capture this, so a OneRun must stay where it was built: a copy or a move would
    // leave the recorder and the line writer pointing at the old object.
    recorder = std::make_shared<RunRecorder>([this](const std::wstring& l) { log.UrgentLine(l); }, 4321, now);
    const LineWriter lines = [this](const std::wstring& l) { log.Line(l); };
    // Follow puts the recorder in front of the logged events: each flash event reaches the
    // recorder and is then written as a line and passed on to RecordedEvents.
    flash = RunRecorder::Follow(recorder, LoggedEvents(lines, std::make_shared<RecordedEvents>()));
    preflight = RunRecorder::Follow(recorder, LoggedPreflightEvents(lines, std::make_shared<NoPreflight>()));
    recorder->ProgramStarted();
  }
  // The order matters: the closing line for people is built from the snapshot, ProgramEnded then
  // writes the recorder's final record, and only then is the file closed; the killed-run loop
  // expects the last tagged line to be the closed one.
  void End() {
    log.Line(ClosingLine(recorder->Snapshot()));
    recorder->ProgramEnded();
    log.Close();
  }
  RunLog log;
  std::shared_ptr<RunRecorder> recorder;
  std::shared_ptr<FlashEvents> flash;
  std::shared_ptr<PreflightEvents> preflight;
};

// The steps of an update, as the pre-flight and the worker report them.
void UpToTheImage(OneRun& r, int index, uint32_t size) {
  r.recorder->UpdateStarted();
  r.recorder->VersionFileRead(true, 1, 3);
  r.preflight->Waiting();
  r.preflight->VersionAnswered(1, 10, VersionAnswer{VersionAnswer::Kind::Version, 0x0102, 8}, 0);
  r.preflight->DevicePinned("\\\\?\\usb#r47#1");
  r.preflight->ImageChosen(index, 0x0102);
  r.flash->ImageLoaded(ImageNameAt(index), size, index == kBootImageIndex ? ImageKind::Boot : ImageKind::Os);
  r.preflight->ImageVerified();
}
// Reports the attempt, the device and the transfer. With brokenAt non-zero the reports stop before
// that count and the end reports brokenAt with ERROR_GEN_FAILURE; otherwise the end reports the
// whole size with no error.
void Transfer(OneRun& r, uint32_t size, uint64_t brokenAt = 0) {
  r.preflight->StartAttempt(1, 10);
  r.flash->DeviceUsed("\\\\?\\usb#r47#1");
  r.preflight->PreflightEnded(true);
  r.flash->TransferStarted(size);
  // Counts go 16384, 81920, 147456 and so on in steps of 65536 while below the size (and
  // brokenAt). For 300007 bytes that is five reports up to 278528, the first at 16384*35/300007 =
  // 1 percent; with brokenAt 98304 only 16384 and 81920 are reported.
  for (uint64_t sent = 16384; sent < size && (brokenAt == 0 || sent < brokenAt); sent += 65536) {
    r.flash->BytesSent(sent);
    r.flash->StatusPercent(static_cast<int>(sent * 35 / size));
  }
  r.flash->TransferEnded(7, brokenAt ? brokenAt : size, brokenAt ? ERROR_GEN_FAILURE : 0);
}
void Stage(OneRun& r, S kind, int percent, bool finished = false, bool failed = false) {
  r.flash->StageReported(DeviceStage{kind, percent, finished, failed});
}
// A failure carries its kind, the system error and the device's own text; callers leave the last
// two at zero and empty unless the case needs them.
void Fail(OneRun& r, FK kind, DWORD error = 0, const char* deviceText = "") {
  FlashFailure f;
  f.kind = kind;
  f.systemError = error;
  f.deviceText = deviceText;
  r.flash->Failure(f);
}

// Raw bytes, not decoded text, so the offsets of the tag and of "\r\n" found in them are the
// file's own offsets when the file is cut below.
std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(Narrow(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every way an update can end, written through the recorder as a run writes it, then
// read back from the file; and the same run killed after each of its records.
TEST(RunRecord, EveryCourseIsReadBackAndAKilledRunAtEachOfItsRecords) {
  // What one course must leave in the record. The failure field is compared only for Failed
  // outcomes and the refusal only for Refused ones, so the other cases fill them with any value.
  struct Case {
    const char* what;
    std::function<void(OneRun&)> steps;
    O outcome;
    bool transferStarted;
    uint64_t bytesSent;
    DeviceStage stage;
    FK failure;
    PreflightEvents::Refusal refusal;
    bool endedMidFlash, wroteBootLoader;
  };
  // The OS size is no multiple of the 65536 step, so its last report stops short of the full size
  // and only the transfer's end brings the count to 300007.
  const uint32_t kOs = 300007, kBoot = 100000;
  // The stage a completed write leaves behind: Write at 100 and finished.
  const DeviceStage none{}, stored{S::Write, 100, true, false};
  const auto R = PreflightEvents::Refusal::DeviceNotFound;
  const Case cases[] = {
      {"no update", [](OneRun&) {}, O::NoUpdate, false, 0, none, FK::ImageUnreadable, R, false, false},
      {"the boot loader completed",
       [&](OneRun& r) {
         UpToTheImage(r, kBootImageIndex, kBoot);
         Transfer(r, kBoot);
         r.flash->Success(ImageKind::Boot);
         r.flash->Done();
       },
       O::Completed, true, kBoot, none, FK::ImageUnreadable, R, false, true},
      {"the OS completed through the device's stages",
       [&](OneRun& r) {
         UpToTheImage(r, kOsImageIndex, kOs);
         Transfer(r, kOs);
         Stage(r, S::Format, 40);
         Stage(r, S::Format, 100, true);
         Stage(r, S::Write, 60);
         Stage(r, S::Write, 100, true);
         r.flash->Success(ImageKind::Os);
         r.flash->Done();
       },
       O::Completed, true, kOs, stored, FK::ImageUnreadable, R, false, false},
      {"refused: the device busy",
       [&](OneRun& r) {
         r.recorder->UpdateStarted();
         r.preflight->Refused(PreflightEvents::Refusal::DeviceBusy);
         r.preflight->PreflightEnded(false);
       },
       O::Refused, false, 0, none, FK::ImageUnreadable, PreflightEvents::Refusal::DeviceBusy, false, false},
      {"refused by the front end: files missing",
       [&](OneRun& r) {
         r.recorder->UpdateStarted();
         r.recorder->Refused(PreflightEvents::Refusal::FilesMissing);
       },
       O::Refused, false, 0, none, FK::ImageUnreadable, PreflightEvents::Refusal::FilesMissing, false, false},
      {"stopped before the first byte",
       [&](OneRun& r) {
         UpToTheImage(r, kOsImageIndex, kOs);
         r.preflight->PreflightEnded(false);
       },
       O::Stopped, false, 0, none, FK::ImageUnreadable, R, false, false},
      {"failed before the first byte: the checksum",
       [&](OneRun& r) {
         UpToTheImage(r, kOsImageIndex, kOs);
         Fail(r, FK::ChecksumMismatch);
         r.preflight->PreflightEnded(false);
       },
       O::Failed, false, 0, none, FK::ChecksumMismatch, R, false, false},
      {"failed in the transfer",
       [&](OneRun& r) {
         UpToTheImage(r, kOsImageIndex, kOs);
         Transfer(r, kOs, 98304);
         Fail(r, FK::ConnectionBroken, ERROR_GEN_FAILURE);
         r.flash->Done();
       },
       O::Failed, true, 98304, none, FK::ConnectionBroken, R, true, false},
      {"failed while formatting",
       [&](OneRun& r) {
         UpToTheImage(r, kOsImageIndex, kOs);
         Transfer(r, kOs);
         Stage(r, S::Format, 20);
         Stage(r, S::Format, 20, false, true);
         Fail(r, FK::DeviceFailed, 0, " E\x7F Block 12");
         r.flash->Done();
       },
       O::Failed,
       true,
       kOs,
       {S::Format, 20, false, true},
       FK::DeviceFailed,
       R,
       true,
       false},
      {"failed while writing: the status channel lost",
       [&](OneRun& r) {
         UpToTheImage(r, kOsImageIndex, kOs);
         Transfer(r, kOs);
         Stage(r, S::Format, 100, true);
         Stage(r, S::Write, 40);
         Fail(r, FK::ConnectionBroken, ERROR_DEVICE_REMOVED);
         r.flash->Done();
       },
       O::Failed,
       true,
       kOs,
       {S::Write, 40, false, false},
       FK::ConnectionBroken,
       R,
       true,
       false},
      {"failed after the image was stored: the command packet lost",
       [&](OneRun& r) {
         UpToTheImage(r, kOsImageIndex, kOs);
         Transfer(r, kOs);
         Stage(r, S::Write, 100, true);
         Fail(r, FK::CommandPacketLost, ERROR_GEN_FAILURE);
         r.flash->Done();
       },
       O::Failed, true, kOs, stored, FK::CommandPacketLost, R, true, false},
      {"a second update counts, the first one is forgotten",
       [&](OneRun& r) {
         UpToTheImage(r, kOsImageIndex, kOs);
         r.preflight->Refused(PreflightEvents::Refusal::DeviceNotFound);
         r.preflight->PreflightEnded(false);
         UpToTheImage(r, kBootImageIndex, kBoot);
         Transfer(r, kBoot);
         r.flash->Success(ImageKind::Boot);
         r.flash->Done();
       },
       O::Completed, true, kBoot, none, FK::ImageUnreadable, R, false, true},
  };

  // Each case gets its own folder, so a case's log files never mix with another's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::wstring folder = dir.Path() + L"logs";
    std::wstring path;
    RunRecord kept;
    {
      // The run lives only inside this block: the log is closed and the snapshot taken before the
      // file is read.
      OneRun run(folder);
      c.steps(run);
      run.End();
      path = run.log.Path();
      kept = run.recorder->Snapshot();
    }
    ASSERT_FALSE(path.empty());

    // The whole log: the record as the recorder kept it, the program's end included.
    RunRecord read;
    DWORD error = 0;
    ASSERT_TRUE(ReadRunRecordFile(path, &read, &error)) << error;
    // The last record in the file must equal the recorder's snapshot taken after the program's
    // end.
    EXPECT_TRUE(read == kept);
    EXPECT_TRUE(read.closed);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(read.transferStarted, c.transferStarted);
    EXPECT_EQ(read.bytesSent, c.bytesSent);
    EXPECT_TRUE(read.stage == c.stage) << int(read.stage.kind) << " " << read.stage.percent;
    if (c.outcome == O::Failed) EXPECT_EQ(read.failure, c.failure);
    if (c.outcome == O::Refused) EXPECT_EQ(read.refusal, c.refusal);
    EXPECT_EQ(EndedMidFlash(read), c.endedMidFlash);
    EXPECT_EQ(WroteBootLoader(read), c.wroteBootLoader);
    // ConfirmsBootLoader with version 0x0103 is expected to agree with WroteBootLoader in every
    // case.
    EXPECT_EQ(ConfirmsBootLoader(read, 0x0103), c.wroteBootLoader);

    // Killed after each record in turn: what the disk holds then is read as that
    // record, a run without its end, and the bytes sent never go back.
    const std::string bytes = ReadBytes(path);
    const std::string tag = Narrow(kRecordTag);
    uint64_t lastSent = 0;
    int records = 0;
    // The search for the next tag starts one byte past the current one, so each record is visited
    // once, in file order.
    for (size_t at = bytes.find(tag); at != std::string::npos; at = bytes.find(tag, at + 1)) {
      const size_t end = bytes.find("\r\n", at) + 2;
      const std::wstring cutPath = dir.File(L"cut.log");
      std::ofstream(Narrow(cutPath), std::ios::binary | std::ios::trunc) << bytes.substr(0, end);
      RunRecord atCut, expected;
      ASSERT_TRUE(ReadRunRecordFile(cutPath, &atCut, &error));
      // The expected record is parsed from the tag up to, but without, the "\r\n"; the log's time
      // stamp before the tag is left out.
      ASSERT_TRUE(ParseRecordLine(
          std::wstring(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end) - 2), &expected));
      EXPECT_TRUE(atCut == expected);
      // Only the file's final record was written after ProgramEnded, so only a cut there may read
      // as closed.
      const bool last = bytes.find(tag, at + 1) == std::string::npos;
      EXPECT_EQ(atCut.closed, last) << "record " << records;
      // Once an update has begun, no record written before the end may still say NoUpdate.
      if (!last && atCut.updates > 0) EXPECT_TRUE(atCut.outcome != O::NoUpdate);
      // A record written while bytes were going out, still Running, is what a killed run leaves,
      // so it must read as ended mid-flash.
      if (!last && atCut.transferStarted && atCut.outcome == O::Running) EXPECT_TRUE(EndedMidFlash(atCut));
      if (atCut.transferStarted) {
        // The sent count is compared only among records that have a transfer; from one of them to
        // the next it may stay or grow.
        EXPECT_GE(atCut.bytesSent, lastSent) << "record " << records;
        lastSent = atCut.bytesSent;
      }
      ++records;
    }
    // Even the case with no update writes the program's start record and its end record.
    EXPECT_GE(records, 2) << "the start and the end at least";
  }
}

// The saved form holds every field, a text with blanks, umlauts and control bytes
// among them; a damaged or foreign line is no record.
TEST(RunRecord, TheSavedFormKeepsEveryFieldAndRefusesDamage) {
  RunRecord r;
  // Each field is set near its limit: the largest 32-bit id and image size, a sent count of 2^32
  // that needs 64 bits, and times at a year's end.
  r.processId = 4294967295u;
  r.programStarted = SYSTEMTIME{2026, 12, 0, 31, 23, 59, 58, 0};
  r.closed = true;
  r.programEnded = SYSTEMTIME{2027, 1, 0, 1, 0, 0, 1, 0};
  r.updates = 3;
  r.updateStarted = SYSTEMTIME{2026, 12, 0, 31, 23, 59, 59, 0};
  r.bootVersionKnown = true;
  r.bootVersion = 0x0103;
  r.devicePath = "\\\\?\\usb#vid_0000&pid_0000#r 47#{a=b}";
  r.imageName = L"Quon r47 Größe%.ubi";
  r.image = ImageKind::Boot;
  r.imageSize = 4294967295u;
  r.transferStarted = true;
  r.bytesSent = 4294967296ull;
  r.bytesExact = true;
  r.stage = {S::Format, 40, false, true};
  r.outcome = O::Failed;
  r.failure = FK::DeviceFailed;
  r.systemError = 0xE0001234;
  // The length 18 takes the literal's 17 characters and its terminating zero byte as well, so a
  // zero byte, CR, LF, DEL and 0x01 must all come back unchanged.
  r.deviceText = std::string(" E\x7F\r\n\x01 Block=12 %", 18);
  r.wayBackShown = true;
  const std::wstring line = RecordLine(r, L"test line");
  // Even with CR and LF in the device text, the record stays one line of the log.
  EXPECT_EQ(line.find_first_of(L"\r\n"), std::wstring::npos);
  RunRecord back;
  ASSERT_TRUE(ParseRecordLine(line, &back)) << Narrow(line);
  EXPECT_TRUE(back == r) << Narrow(line);
  // A line that still carries the log's time stamp in front of the tag must parse to the same
  // record.
  ASSERT_TRUE(ParseRecordLine(LogStamp(r.programStarted) + line, &back)) << "with the log's time stamp";
  EXPECT_TRUE(back == r);

  // Each of these lines must be refused. The first replaces the first nine characters, the tag
  // with its version, by version 3; two end without the closing field or with it set to 0; one is
  // the record quoted inside another line.
  const struct {
    const char* what;
    std::wstring line;
  } damaged[] = {
      {"another version", L"@r47run/3" + line.substr(9)},
      {"without its closing field", line.substr(0, line.rfind(L" whole=1"))},
      {"a closing field that says otherwise", line.substr(0, line.rfind(L" whole=1")) + L" whole=0"},
      {"no tag", line.substr(1)},
      {"the tag inside another line", L"status: \"" + line + L"\""},
      {"cut in its middle", line.substr(0, line.find(L" outcome="))},
      {"a value out of range", L"@r47run/1 pid=1 started=20261231T235958 updates=0 outcome=none size=4294967296"},
      {"a month 13", L"@r47run/1 pid=1 started=20261331T235958 updates=0 outcome=none"},
      {"an unknown outcome", L"@r47run/1 pid=1 started=20261231T235958 updates=0 outcome=exploded"},
      {"a broken escape", L"@r47run/1 pid=1 started=20261231T235958 updates=1 image=a%4 outcome=none"},
      {"a field without a value's key", L"@r47run/1 =1 pid=1 started=20261231T235958 updates=0 outcome=none"},
  };
  for (const auto& d : damaged) EXPECT_FALSE(ParseRecordLine(d.line, &back)) << d.what;
  // A kind that no name stands for (a record damaged in memory) is saved as no record,
  // never under another kind's name.
  RunRecord unnamed = r;
  unnamed.failure = static_cast<FK>(99);
  EXPECT_FALSE(ParseRecordLine(RecordLine(unnamed, L"test line"), &back));
  // A key a later version adds is passed over.
  EXPECT_TRUE(
      ParseRecordLine(L"@r47run/2 pid=1 started=20261231T235958 updates=0 outcome=none later=x whole=1", &back));
  // The first version's lines, which had no closing field, are read as written.
  ASSERT_TRUE(
      ParseRecordLine(L"@r47run/1 pid=7 started=20261231T235958 updates=1 transfer=1 sent=5 outcome=running", &back));
  EXPECT_EQ(back.processId, 7u);
  EXPECT_TRUE(EndedMidFlash(back));
}

// A line is read whole or not at all: cut after any of its characters (a run killed
// while its record was written), it is no record, and the log's record before it
// counts. Every outcome, and every failure and refusal with it.
TEST(RunRecord, ALineCutAnywhereIsNoRecord) {
  std::vector<RunRecord> records;
  // Each record starts from the same update, with 98304 bytes sent into an OS image, and then gets
  // its own outcome.
  auto base = [] {
    RunRecord r;
    r.processId = 4321;
    r.programStarted = SYSTEMTIME{2026, 3, 0, 4, 5, 6, 7, 0};
    r.updates = 1;
    r.updateStarted = r.programStarted;
    r.devicePath = "\\\\?\\usb#vid_0000&pid_0000#1";
    r.imageName = L"Quon_r47PDA.ubi";
    r.image = ImageKind::Os;
    r.imageSize = 300007;
    r.transferStarted = true;
    r.bytesSent = 98304;
    return r;
  };
  for (O outcome : {O::NoUpdate, O::Running, O::Completed, O::Stopped}) {
    RunRecord r = base();
    r.outcome = outcome;
    records.push_back(r);
  }
  // Each failure kind, also as a closed record with its end time, so the fields of the program's
  // end are in the line and are cut too.
  for (FK kind : {FK::ImageMissing, FK::ImageLocked, FK::ImageUnreadable, FK::ImageReadGivenUp, FK::ImageDamaged,
                  FK::ImageTooLarge, FK::ImageNoMemory, FK::WorkerNotStarted, FK::ConnectionBroken, FK::DeviceFailed,
                  FK::CommandPacketLost, FK::ChecksumMismatch, FK::ChecksumUnreadable, FK::ChecksumNotListed}) {
    RunRecord r = base();
    r.outcome = O::Failed;
    r.failure = kind;
    r.systemError = 121;
    r.closed = true;
    r.programEnded = r.programStarted;
    records.push_back(r);
  }
  using RF = PreflightEvents::Refusal;
  for (RF refusal : {RF::SeveralDevices, RF::DeviceBusy, RF::DeviceNotFound, RF::FilesMissing, RF::SyncClaimsUsb,
                     RF::DeviceClaimed}) {
    RunRecord r = base();
    r.outcome = O::Refused;
    r.refusal = refusal;
    records.push_back(r);
  }
  // The earlier record differs from every tested one in its outcome and its 16384 bytes, so
  // equality with it shows the cut line was not taken.
  RunRecord before = base();
  before.outcome = O::Running;
  before.bytesSent = 16384;
  const std::wstring previous = LogStamp(before.programStarted) + RecordLine(before, L"before") + L"\r\n";
  for (const RunRecord& r : records) {
    const std::wstring line = RecordLine(r, L"test");
    SCOPED_TRACE(Narrow(line));
    RunRecord back;
    ASSERT_TRUE(ParseRecordLine(line, &back));
    EXPECT_TRUE(back == r);
    // Cuts from the empty string up to one character short of the whole line; every one must fail
    // on its own.
    for (size_t cut = 0; cut < line.size(); ++cut) {
      EXPECT_FALSE(ParseRecordLine(line.substr(0, cut), &back)) << "cut after " << cut;
      RunRecord last;
      // The cut line follows the log's time stamp, as a run killed mid-write leaves it in the
      // file, after one whole earlier line.
      ASSERT_TRUE(LastRecordIn(previous + LogStamp(r.programStarted) + line.substr(0, cut), &last));
      EXPECT_TRUE(last == before) << "cut after " << cut;
    }
  }
}

// Log names of one run sort in the order its runs began: "-10" after "-2".
TEST(RunRecord, LogNamesSortInTheOrderTheirRunsBegan) {
  const std::vector<std::wstring> names = {L"r47flash-20260102-080000-12-10.log", L"r47flash-20260102-080000-12-2.log",
                                           L"r47flash-20260102-080000-12-1.log",  L"r47flash-20260101-235959-900.log",
                                           L"r47flash-20260102-080000-88.log",    L"notes.txt"};
  // Keeping two of the five log names prunes the other three, listed oldest first; notes.txt is no
  // log name and is never listed.
  EXPECT_EQ(LogFilesToPrune(names, 2),
            (std::vector<std::wstring>{L"r47flash-20260101-235959-900.log", L"r47flash-20260102-080000-12-1.log",
                                       L"r47flash-20260102-080000-12-2.log"}));
  TempDir dir;
  const std::wstring folder = dir.Path() + L"logs";
  CreateDirectoryW(folder.c_str(), nullptr);
  // Each file gets one byte only, since the order comes from the names alone.
  for (const auto& n : names) std::ofstream(Narrow(folder + L"\\" + n), std::ios::binary) << "x";
  const auto paths = KeptLogPaths(folder, L"");
  // KeptLogPaths lists newest first: the run at 080000 with the suffixes -10, -2 and -1 sorts by
  // the number's value, not as text; the fourth entry is not checked.
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths[0], folder + L"\\r47flash-20260102-080000-88.log");
  EXPECT_EQ(paths[1], folder + L"\\r47flash-20260102-080000-12-10.log");
  EXPECT_EQ(paths[2], folder + L"\\r47flash-20260102-080000-12-2.log");
  EXPECT_EQ(paths[4], folder + L"\\r47flash-20260101-235959-900.log");
}

// Which earlier runs a start tells as cut off: for each handheld its newest run that
// sent an image, when it ended mid-flash and its process is gone.
TEST(RunRecord, EachHandheldsNewestRunCutOffIsTold) {
  struct Run {
    const char* device;
    O outcome;
    bool transfer, live, told;
  };
  const struct {
    const char* what;
    std::vector<Run> newestFirst;
    std::vector<size_t> told;
  } cases[] = {
      {"none", {}, {}},
      {"one killed", {{"a", O::Running, true, false, false}}, {0}},
      {"one still at work", {{"a", O::Running, true, true, false}}, {}},
      {"a live run hides its handheld's older cut-off run",
       {{"a", O::Running, true, true, false}, {"a", O::Running, true, false, false}},
       {}},
      {"a later completed run of the handheld",
       {{"a", O::Completed, true, false, false}, {"a", O::Failed, true, false, false}},
       {}},
      {"three handhelds of one run, each once",
       {{"c", O::Running, true, false, false},
        {"b", O::Running, true, false, false},
        {"a", O::Running, true, false, false},
        {"b", O::Running, true, false, false}},
       {0, 1, 2}},
      {"a run that sent nothing is passed over",
       {{"a", O::Stopped, false, false, false}, {"a", O::Running, true, false, false}},
       {1}},
      {"told ones are given, marked", {{"a", O::Running, true, false, true}}, {0}},
      {"runs without a handheld stand each for itself",
       {{"", O::Running, true, false, false}, {"", O::Failed, true, false, false}},
       {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FoundFlashRun> runs;
    for (const Run& r : c.newestFirst) {
      FoundFlashRun f;
      f.record.devicePath = r.device;
      // Every run counts one update, so only the outcome, the transfer, the liveness and the told
      // flag vary.
      f.record.updates = 1;
      f.record.outcome = r.outcome;
      f.record.transferStarted = r.transfer;
      f.live = r.live;
      f.told = r.told;
      runs.push_back(f);
    }
    EXPECT_EQ(InterruptedRunsOf(runs), c.told);
  }
}

// A run counts as live only while a process with its id runs that began no later
// than it: this process is, for a run begun now; for one begun years ago, its id
// stands for another process.
TEST(RunRecord, ARunLivesWhileItsOwnProcessRuns) {
  RunRecord run;
  run.processId = GetCurrentProcessId();
  GetLocalTime(&run.programStarted);
  // This process, with a record begun at this moment, counts as live.
  EXPECT_TRUE(RunProcessLives(run));
  RunRecord closed = run;
  closed.closed = true;
  EXPECT_FALSE(RunProcessLives(closed)) << "a closed record";
  RunRecord reused = run;
  // This process started after a run begun in 2020, so the id must belong to another process and
  // the run counts as gone.
  reused.programStarted = SYSTEMTIME{2020, 1, 0, 1, 8, 0, 0, 0};
  EXPECT_FALSE(RunProcessLives(reused)) << "an id given again";
  RunRecord none = run;
  none.processId = 0;
  EXPECT_FALSE(RunProcessLives(none));
}

// Pruning leaves the log of a run cut off mid-flash until a start told it.
TEST(RunRecord, PruningKeepsAnUntoldRunCutOff) {
  TempDir dir;
  const std::wstring folder = dir.Path() + L"logs";
  CreateDirectoryW(folder.c_str(), nullptr);
  // Writes one bare record line, with no time stamp and no start line, as the whole log.
  auto write = [&](const wchar_t* name, O outcome, bool transfer) {
    RunRecord r;
    r.processId = 13;  // no process has an odd id
    r.updates = 1;
    r.outcome = outcome;
    r.transferStarted = transfer;
    r.devicePath = "dev";
    std::ofstream(Narrow(folder + L"\\" + name), std::ios::binary) << Narrow(RecordLine(r, L"test")) << "\r\n";
    return folder + L"\\" + name;
  };
  const std::wstring cut = write(L"r47flash-20260101-080000-13.log", O::Running, true);
  write(L"r47flash-20260102-080000-13.log", O::Stopped, false);
  const std::wstring newest = write(L"r47flash-20260103-080000-13.log", O::Stopped, false);
  // Keeping one log would drop both older ones, but the oldest ended mid-flash and no start has
  // told it yet, so only the middle one goes.
  PruneLogFiles(folder, 1);
  EXPECT_NE(GetFileAttributesW(cut.c_str()), INVALID_FILE_ATTRIBUTES) << "told by no start yet";
  EXPECT_EQ(KeptLogPaths(folder, L""), (std::vector<std::wstring>{newest, cut}));
  // Once the notice is marked, the cut-off log is pruned like any other.
  ASSERT_TRUE(MarkMidFlashNoticeShown(cut));
  PruneLogFiles(folder, 1);
  EXPECT_EQ(KeptLogPaths(folder, L""), std::vector<std::wstring>{newest});
}

TEST(RunRecord, TheNewestRunThatSentAnImageIsFoundAndItsNoticeIsMarkedOnce) {
  TempDir dir;
  const std::wstring folder = dir.Path() + L"logs";
  CreateDirectoryW(folder.c_str(), nullptr);
  // Each line gets the log's time stamp, and the file starts with a UTF-8 byte order mark;
  // characters from 0x80 on become '?', so each character is one byte.
  auto write = [&](const wchar_t* name, const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const auto& l : lines) text += L"2026-01-02 08:00:00.000  " + l + L"\r\n";
    std::string bytes = "\xEF\xBB\xBF";
    for (wchar_t c : text) bytes += static_cast<char>(c < 0x80 ? c : '?');
    std::ofstream(Narrow(folder + L"\\" + name), std::ios::binary) << bytes;
  };
  // A record with no update counts zero updates; every other one counts one.
  auto record = [](O outcome, bool transferStarted, bool closed) {
    RunRecord r;
    r.processId = 12;
    r.updates = outcome == O::NoUpdate ? 0 : 1;
    r.outcome = outcome;
    r.transferStarted = transferStarted;
    r.closed = closed;
    return RecordLine(r, L"test");
  };
  const std::wstring start = StartLine(L"1.0", 12);
  const std::wstring killed = folder + L"\\r47flash-20260102-080000-12.log";
  write(L"r47flash-20260101-080000-11.log", {start, record(O::NoUpdate, false, true)});
  // The killed run's record is followed by a line for people, and the record must still be found.
  write(L"r47flash-20260102-080000-12.log", {start, record(O::Running, true, false), L"monitor report"});
  // Newer, but a run that sent nothing, an earlier version's log (no record, however
  // its lines read), files that hold no record: passed over.
  write(L"r47flash-20260102-090000-16.log", {start, record(O::Stopped, false, true)});
  write(L"r47flash-20260102-100000-17.log", {start, L"transfer started: 300007 bytes"});
  write(L"r47flash-20260103-080000-13.log", {});
  write(L"r47flash-20260104-080000-14.log", {L"Hallo", L"transfer started: 300007 bytes"});
  // This run's own file.
  write(L"r47flash-20260105-080000-15.log", {start, record(O::Running, true, false)});

  std::wstring path;
  RunRecord run;
  // The second argument is this run's own log, passed over though it is the newest and still
  // Running.
  ASSERT_TRUE(ReadNewestFlashRun(folder, folder + L"\\r47flash-20260105-080000-15.log", &path, &run));
  EXPECT_EQ(path, killed);
  EXPECT_TRUE(EndedMidFlash(run));
  // A folder that does not exist yields no run.
  EXPECT_FALSE(ReadNewestFlashRun(dir.Path() + L"none", L"", &path, &run));

  EXPECT_FALSE(MidFlashNoticeShown(killed));
  EXPECT_TRUE(MarkMidFlashNoticeShown(killed));
  EXPECT_TRUE(MidFlashNoticeShown(killed));
  EXPECT_FALSE(MidFlashNoticeShown(folder + L"\\r47flash-20260101-080000-11.log"));
  // Seven logs were written, and marking one adds a file that is not listed among them.
  EXPECT_EQ(KeptLogPaths(folder, L"").size(), 7u) << "the mark is no log";

  // The mark goes with its log.
  PruneLogFiles(folder, 3);
  EXPECT_EQ(GetFileAttributesW(killed.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(MidFlashNoticeShown(killed));
  EXPECT_EQ(KeptLogPaths(folder, L"").size(), 3u);
}

}  // namespace

// The run, not the program, refuses an update whose files are missing: it logs and
// records the refusal, and nothing reaches the front end's listeners or a device.
TEST(UpdateRun, RefusesMissingFilesItselfAndRecordsIt) {
  // The current directory moves to the empty folder, and Back puts it back on every way out of the
  // test, an ASSERT's early return included.
  TempDir dir;  // no image, no version.ver
  wchar_t before[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));
  struct Back {
    const wchar_t* to;
    ~Back() { SetCurrentDirectoryW(to); }
  } restore{before};

  UpdateRun run;
  run.Start(L"9.9", {L"a test"});
  auto flash = std::make_shared<RecordedEvents>();
  UpdateRun::Update update;
  update.programDirectory = dir.Path();
  update.found = DiscoverImagesIn(dir.Path());
  update.flashEvents = flash;
  update.control = std::make_shared<PreflightControl>();
  bool told = false;
  // Set only when the checks report that the version file was not read.
  update.checked = [&told](const UpdateChecks& checks) { told = !checks.versionRead; };

  const UpdateRun::Begun begun = run.BeginUpdate(update);
  EXPECT_EQ(begun.kind, UpdateRun::Begun::Kind::FilesMissing);
  EXPECT_NE(begun.checks.missing.find(L"version.ver"), std::wstring::npos) << Narrow(begun.checks.missing);
  EXPECT_TRUE(told);
  // The refusal comes before any flash event, so the listener got nothing.
  EXPECT_TRUE(flash->Log().empty());
  RunRecord record = run.Record();
  EXPECT_EQ(record.outcome, O::Refused);
  EXPECT_EQ(record.refusal, PreflightEvents::Refusal::FilesMissing);
  EXPECT_EQ(record.updates, 1);

  // After End the record must be closed, and the log's text must hold it as its last record.
  run.End();
  record = run.Record();
  EXPECT_TRUE(record.closed);
  // Read back from the log alone, as the next start reads it.
  const std::wstring text = run.Log().Text();
  RunRecord back;
  ASSERT_TRUE(LastRecordIn(text, &back)) << Narrow(text);
  EXPECT_TRUE(back == record) << Narrow(text);
  for (const wchar_t* line : {L"update started", L"refused: files missing", L"a test"})
    EXPECT_NE(text.find(line), std::wstring::npos) << Narrow(line);
}
