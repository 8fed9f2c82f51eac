// What a download reports while it runs. The flash code shows nothing and knows no
// front end: the window or the console implements these calls and does the showing
// on its own thread, and the log and the run's record listen to the same calls. They
// come from the thread that runs the step: the pre-flight's thread until the worker
// runs, then the worker.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "device/messages.h"
#include "flash/device_stage.h"
#include "images/image_header.h"

// A failure the user is told about: what happened and the system's cause behind it.
// How it is shown (text, caption, icon, owner, the controls after it) is the
// front end's business.
struct FlashFailure {
  enum class Kind {
    ImageMissing,        // the image file did not open
    ImageLocked,         // another program holds the image file
    ImageUnreadable,     // a read failed, came short or stalled
    ImageReadGivenUp,    // the read was given up because the program is ending
    ImageDamaged,        // the header is neither image's
    ImageTooLarge,       // 4 GiB or more
    ImageNoMemory,       // more than the memory free for it
    WorkerNotStarted,    // the worker thread could not be created
    ConnectionBroken,    // a chunk write or a status read failed: the USB link is gone
    DeviceFailed,        // the device's own failure report
    CommandPacketLost,   // the closing command packet could not be written
    ChecksumMismatch,    // the image's SHA-256 is not the one its checksum file names
    ChecksumUnreadable,  // a checksum file beside the image cannot be read or names no digest
    ChecksumNotListed,   // a checksum list beside the image does not name it
  };
  Kind kind = Kind::ImageUnreadable;
  DWORD systemError = 0;   // the system error code behind it, 0 when it has none
  std::wstring imageName;  // the image failures: the file's name
  // A device failure: the stage whose failure the device reported (Format or Write),
  // and the report's bytes up to its first zero.
  DeviceStage::Kind deviceStage = DeviceStage::Kind::Format;
  std::string deviceText;
  // The checksum failures (with imageName): the checksum file, the digest it names
  // (empty when unreadable) and the digest of the image's bytes.
  std::wstring checksumFile;
  std::string expectedSha256, actualSha256;
};

// How many kinds of failure there are, counted by a switch that names each one: a kind
// added above and not here does not compile (-Wswitch), and each table of the kinds
// (their saved names, the window's texts) is checked against this count when it compiles.
constexpr size_t FailureKindCount() {
  size_t n = 0;
  for (;; ++n) {
    switch (static_cast<FlashFailure::Kind>(n)) {
      case FlashFailure::Kind::ImageMissing:
      case FlashFailure::Kind::ImageLocked:
      case FlashFailure::Kind::ImageUnreadable:
      case FlashFailure::Kind::ImageReadGivenUp:
      case FlashFailure::Kind::ImageDamaged:
      case FlashFailure::Kind::ImageTooLarge:
      case FlashFailure::Kind::ImageNoMemory:
      case FlashFailure::Kind::WorkerNotStarted:
      case FlashFailure::Kind::ConnectionBroken:
      case FlashFailure::Kind::DeviceFailed:
      case FlashFailure::Kind::CommandPacketLost:
      case FlashFailure::Kind::ChecksumMismatch:
      case FlashFailure::Kind::ChecksumUnreadable:
      case FlashFailure::Kind::ChecksumNotListed:
        continue;
    }
    return n;
  }
}

class FlashEvents {
 public:
  virtual ~FlashEvents() = default;

  // The progress bar's value (a bar is capped below 100 until done).
  virtual void Progress(int value, bool done) = 0;
  // The status line's percentage of the transfer or of the device's stages.
  virtual void StatusPercent(int percent) = 0;
  // Something failed; the user is to be told.
  virtual void Failure(const FlashFailure& failure) = 0;
  // The image of `kind` is on the device: the closing message, then the last status.
  virtual void Success(ImageKind kind) = 0;
  // The download is over, whichever way: the window's program ends. Nothing follows it.
  virtual void Done() = 0;

  // The device exchanges in summary, for whoever keeps a record.
  virtual void DeviceMissing(DWORD /*systemError*/) {}  // the data pipe did not open: not in flash mode
  // The image file as read whole, before anything of it is sent: `size` is what a
  // started download sends.
  virtual void ImageLoaded(const std::wstring& /*name*/, uint32_t /*size*/, ImageKind /*kind*/) {}
  // Bytes of the image file read so far, on the thread that reads it (the pre-flight's).
  virtual void ImageReadProgress(uint32_t /*done*/, uint32_t /*size*/) {}
  // The SHA-256 of the image as read, before anything of it is sent.
  virtual void ImageChecksum(const std::wstring& /*name*/, const std::string& /*sha256*/) {}
  // A checksum file beside the image named the same digest.
  virtual void ChecksumMatched(const std::wstring& /*checksumFile*/) {}
  // The device this download talks to, from its first opening on.
  virtual void DeviceUsed(const std::string& /*devicePath*/) {}
  // The worker is about to write the image's first byte: from here on the device may
  // hold part of it. `size` is what the transfer sends.
  virtual void TransferStarted(uint32_t /*size*/) {}
  // Bytes of the image written so far, as often as the progress shows something new.
  virtual void BytesSent(uint64_t /*bytesSent*/) {}
  virtual void TransferEnded(uint32_t /*chunks*/, uint64_t /*bytesSent*/, DWORD /*systemError*/) {}
  // One read of the status pipe by the monitor, as it came (`bytesRead` may be short).
  virtual void MonitorReport(const StatusReport& /*report*/, DWORD /*bytesRead*/) {}
  // The device's stage changed (a whole report that names a stage, a failure too).
  virtual void StageReported(const DeviceStage& /*stage*/) {}
  virtual void CommandPacketWritten(const CommandPacket& /*packet*/, DWORD /*systemError*/) {}
};
