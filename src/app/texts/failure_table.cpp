/*
 * Turns a flash failure into what the window shows. kRows gives each failure kind its text id,
 * caption id, icon, owner, status-line flag and the controls left after it. ViewOf copies the
 * matching row, then builds the texts that need data from the failure itself: the device's own
 * words, the system error, file names and digests. OutcomeMessage feeds a stored run record back
 * through ViewOf, so the log window's summary matches the box. The remaining functions pick
 * string-table texts for refusals, progress, success and images refused at start.
 */
#include "app/texts/failure_table.h"

#include <windows.h>

#include <cstring>
#include <iterator>

#include "res/resource.h"
#include "text/text.h"
#include "util/system_text.h"

namespace {

// Device failure captions are Big5 whatever the system code page, so they read as written.
constexpr UINT kBig5CodePage = 950;

// The caption of each stage's failure, as the device's makers wrote it:
// "FORMAT" + 失敗 and 下載失敗.
const char* DeviceFailureCaptionBig5(DeviceStage::Kind stage) {
  // Returns a literal for every stage, an empty one for None, so the strlen at the decode step
  // always has a string to measure.
  switch (stage) {
    case DeviceStage::Kind::Format:
      return "\x46\x4F\x52\x4D\x41\x54\xA5\xA2\xB1\xD1";
    case DeviceStage::Kind::Write:
      return "\xA4\x55\xB8\xFC\xA5\xA2\xB1\xD1";
    case DeviceStage::Kind::None:
      break;
  }
  return "";
}

// One table row; a text or caption id of 0 leaves that field of the view empty, so ViewOf can fill
// it from the failure.
struct Row {
  FlashFailure::Kind kind;
  UINT text;           // 0: no box
  bool namesTheImage;  // the text takes the image file's name
  UINT caption;
  BoxIcon icon;
  bool ownerless;
  bool statusLine;
  ControlsAfter controls;
};

using Kind = FlashFailure::Kind;
// Rows may come in any order: ViewOf searches by kind, and the static_assert below checks the set.
constexpr Row kRows[] = {
    {Kind::ImageMissing, IDS_FILE_MISSING, true, IDS_CAPTION_ERROR, BoxIcon::Error, false, true, ControlsAfter::Idle},
    {Kind::ImageLocked, IDS_IMAGE_LOCKED, true, IDS_CAPTION_ERROR, BoxIcon::Error, false, true, ControlsAfter::Idle},
    // Text with the file and the system's words (see ViewOf).
    {Kind::ImageUnreadable, 0, false, IDS_CAPTION_ERROR, BoxIcon::Error, false, true, ControlsAfter::Idle},
    // The program is ending: nothing left to show it on.
    {Kind::ImageReadGivenUp, 0, false, 0, BoxIcon::None, false, false, ControlsAfter::Idle},
    {Kind::ImageDamaged, IDS_IMAGE_DAMAGED, false, IDS_CAPTION_ERROR, BoxIcon::Error, false, true, ControlsAfter::Idle},
    {Kind::ImageTooLarge, IDS_IMAGE_TOO_LARGE, true, IDS_CAPTION_ERROR, BoxIcon::Error, false, true,
     ControlsAfter::Idle},
    {Kind::ImageNoMemory, IDS_IMAGE_NO_MEMORY, true, IDS_CAPTION_ERROR, BoxIcon::Error, false, true,
     ControlsAfter::Idle},
    {Kind::WorkerNotStarted, IDS_THREAD_FAILED, false, IDS_CAPTION_ERROR, BoxIcon::Error, false, true,
     ControlsAfter::Idle},
    {Kind::ConnectionBroken, IDS_USB_BROKEN, false, IDS_CAPTION_ERROR, BoxIcon::Error, false, true,
     ControlsAfter::OnlyExit},
    // The device's own text under its failed stage's caption (see ViewOf).
    {Kind::DeviceFailed, 0, false, 0, BoxIcon::None, false, false, ControlsAfter::Busy},
    {Kind::CommandPacketLost, IDS_PACKET_FAILED, false, IDS_CAPTION_START, BoxIcon::None, true, false,
     ControlsAfter::Busy},
    // Texts with the files and both digests (see ViewOf); nothing was sent.
    {Kind::ChecksumMismatch, 0, false, IDS_CAPTION_ERROR, BoxIcon::Error, false, true, ControlsAfter::Idle},
    {Kind::ChecksumUnreadable, 0, false, IDS_CAPTION_ERROR, BoxIcon::Error, false, true, ControlsAfter::Idle},
    {Kind::ChecksumNotListed, 0, false, IDS_CAPTION_ERROR, BoxIcon::Error, false, true, ControlsAfter::Idle},
};

// One row for each kind, each kind once: a kind without a row does not compile.
constexpr bool EachKindOnce() {
  // Kinds are taken as numbered 0 to FailureKindCount() - 1. A missing kind plus a doubled one
  // keeps the size equal, so each number's rows are also counted; e.g. two rows for one kind give
  // 2 and fail the build.
  if (std::size(kRows) != FailureKindCount()) return false;
  for (size_t k = 0; k < FailureKindCount(); ++k) {
    size_t rows = 0;
    for (const Row& row : kRows) rows += static_cast<size_t>(row.kind) == k ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(EachKindOnce(), "every failure kind has its row, once");

// Each char becomes one wchar_t, so only ASCII text keeps its meaning.
std::wstring Ascii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

FailureView ViewOf(const FlashFailure& failure) {
  FailureView view;
  for (const Row& row : kRows) {
    if (row.kind != failure.kind) continue;
    // namesTheImage rows put failure.imageName into the text; the others load it as it stands.
    if (row.text) view.text = row.namesTheImage ? FormatTextString(row.text, failure.imageName) : LoadText(row.text);
    if (row.caption) view.caption = LoadText(row.caption);
    view.icon = row.icon;
    view.ownerless = row.ownerless;
    view.statusLine = row.statusLine;
    view.controls = row.controls;
    break;
  }
  // The DeviceFailed row has neither text nor caption. The device's bytes are decoded in the
  // system's ANSI code page, while the caption is always decoded as Big5.
  if (failure.kind == Kind::DeviceFailed) {
    view.text = DecodeBytes(failure.deviceText.data(), failure.deviceText.size(), CP_ACP);
    const char* caption = DeviceFailureCaptionBig5(failure.deviceStage);
    view.caption = DecodeBytes(caption, std::strlen(caption), kBig5CodePage);
  }
  // These kinds have text id 0 in the table, so their text is built here with the fields in the
  // order the string expects; e.g. the mismatch text takes image, checksum file, expected digest
  // and actual digest.
  if (failure.kind == Kind::ImageUnreadable) {
    std::wstring fields[2] = {failure.imageName, SystemErrorText(failure.systemError)};
    view.text = FormatText(LoadText(IDS_IMAGE_UNREADABLE), fields, 2, nullptr, 0);
  } else if (failure.kind == Kind::ChecksumMismatch) {
    std::wstring fields[4] = {failure.imageName, failure.checksumFile, Ascii(failure.expectedSha256),
                              Ascii(failure.actualSha256)};
    view.text = FormatText(LoadText(IDS_CHECKSUM_MISMATCH), fields, 4, nullptr, 0);
  } else if (failure.kind == Kind::ChecksumUnreadable) {
    std::wstring fields[3] = {failure.checksumFile, failure.imageName, Ascii(failure.actualSha256)};
    view.text = FormatText(LoadText(IDS_CHECKSUM_UNREADABLE), fields, 3, nullptr, 0);
  } else if (failure.kind == Kind::ChecksumNotListed) {
    std::wstring fields[3] = {failure.checksumFile, failure.imageName, Ascii(failure.actualSha256)};
    view.text = FormatText(LoadText(IDS_CHECKSUM_NOT_LISTED), fields, 3, nullptr, 0);
  }
  return view;
}

UINT RefusalTextId(PreflightEvents::Refusal refusal) {
  switch (refusal) {
    case PreflightEvents::Refusal::SeveralDevices:
      return IDS_SEVERAL_DEVICES;
    case PreflightEvents::Refusal::DeviceBusy:
      return IDS_DEVICE_BUSY;
    case PreflightEvents::Refusal::SyncClaimsUsb:
      return IDS_SYNC_CLAIMS_USB;
    case PreflightEvents::Refusal::DeviceClaimed:
      return IDS_DEVICE_CLAIMED;
    case PreflightEvents::Refusal::FilesMissing:
    case PreflightEvents::Refusal::DeviceNotFound:
      break;
  }
  // FilesMissing, DeviceNotFound and any value outside the enum all get the not-found text.
  return IDS_DEVICE_NOT_FOUND;
}

std::wstring OutcomeMessage(const RunRecord& run) {
  std::wstring text;
  if (run.outcome == RunRecord::Outcome::Failed) {
    FlashFailure f;
    f.kind = run.failure;
    f.systemError = run.systemError;
    f.imageName = run.imageName;
    f.deviceText = run.deviceText;
    // A record with no stage leaves deviceStage as FlashFailure sets it.
    if (run.stage.kind != DeviceStage::Kind::None) f.deviceStage = run.stage.kind;
    text = ViewOf(f).text;
  } else if (run.outcome == RunRecord::Outcome::Refused) {
    text = LoadText(RefusalTextId(run.refusal));
  }
  // Keeps the first line only: with no newline, find gives npos and the whole text stays; an empty
  // text (a run that neither failed nor was refused) stays empty.
  return text.substr(0, text.find(L'\n'));
}

std::wstring ProgressStatusText(int percent) { return FormatTextNumber(IDS_PROGRESS, percent); }
std::wstring SuccessText(ImageKind kind) {
  if (kind == ImageKind::Os) return LoadText(IDS_OS_UPDATED);
  // The box ends the program: without this paragraph it reads as if the job were done,
  // while the operating system is still to be written. Its own paragraph break, as 119's.
  return LoadText(IDS_BOOT_RESET) + L"\n" + LoadText(IDS_BOOT_NEXT_STEP);
}
std::wstring SuccessCaption() { return LoadText(IDS_CAPTION_SUCCESS); }
std::wstring FinishedStatusText() { return LoadText(IDS_USB_DONE); }

std::wstring RefusedImageText(const RefusedImage& refused) {
  const std::wstring name = refused.name ? refused.name : L"";
  switch (refused.reason) {
    case ImageRefusal::TooShort: {
      // The size goes in as an int for the number field.
      const int size = static_cast<int>(refused.size);
      return FormatText(LoadText(IDS_START_IMAGE_TOO_SHORT), &name, 1, &size, 1);
    }
    case ImageRefusal::Damaged:
      return FormatTextString(IDS_START_IMAGE_DAMAGED, name);
    case ImageRefusal::TooLarge:
      // Same string id as the ImageTooLarge row of the table.
      return FormatTextString(IDS_IMAGE_TOO_LARGE, name);
    case ImageRefusal::Unreadable:
      return FormatTextString(IDS_START_IMAGE_UNREADABLE, name);
    case ImageRefusal::Locked:
      return FormatTextString(IDS_START_IMAGE_LOCKED, name);
    case ImageRefusal::None:
      break;
  }
  return std::wstring();
}
