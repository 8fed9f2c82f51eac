/*
 * Runs the two simplest exchanges with the handheld: a status-pipe read of its boot version, which
 * pins the device that answered, and a data-pipe write of one command packet. Both open their pipe
 * through the pin, so its claim and pinning rules apply, and report the system error behind a
 * failure.
 */
#include "device/messages.h"

#include "device/device_pin.h"
#include "device/discovery.h"
#include "device/error.h"
#include "device/pipe_io.h"
#include "util/handle.h"

VersionAnswer QueryBootVersion(DevicePin& pin, HANDLE stop, DWORD* error) {
  StatusReport report{};
  DWORD openError = 0;
  std::string device;
  UniqueHandle pipe(OpenDevicePipe(pin, kStatusPipe, &device, &openError));
  if (!pipe.valid()) {
    KeepError(error, openError);
    return VersionAnswer{};
  }
  DWORD got = 0;
  IoResult read = ReadBounded(pipe.get(), report.data(), kStatusReportSize, &got, kStatusReadTimeoutMs, nullptr, stop);
  KeepError(error, read.error);
  if (read != IoStatus::Ok) return VersionAnswer{};
  // A read that delivered no byte brought no report: no answer either.
  if (got == 0) KeepError(error, ERROR_HANDLE_EOF);
  VersionAnswer answer = JudgeVersionReport(report, got);
  // Pinned only on an answer, so every later opening of the run reaches this same device.
  if (answer.IsAnswer()) pin.Pin(device);
  return answer;
}

bool WriteCommandPacket(unsigned code, const DevicePin& pin, DWORD* error) {
  CommandPacket packet = BuildCommandPacket(code);
  DWORD openError = 0;
  UniqueHandle pipe(OpenDevicePipe(pin, kDataPipe, nullptr, &openError));
  if (!pipe.valid()) {
    KeepError(error, openError);
    return false;
  }
  IoResult write = WriteAll(pipe.get(), packet.data(), kCommandPacketSize, kDataWriteTimeoutMs);
  KeepError(error, write.error);
  return write == IoStatus::Ok;
}
