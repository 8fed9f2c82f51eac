/*
 * Gives a RunRecord its equality and answers the questions later code asks of a record. Equality
 * compares every field, the times byte by byte, and the recorder relies on it to write a line only
 * when something really changed. HoldsOf turns the stage and the byte counts into what the
 * handheld may hold, and HoldsTextId maps that to a shared text.
 */
#include "run/run_record.h"

#include <cstring>

#include "text/shared_texts.h"

namespace {

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool RunRecord::operator==(const RunRecord& o) const {
  return processId == o.processId && SameTime(programStarted, o.programStarted) && closed == o.closed &&
         SameTime(programEnded, o.programEnded) && updates == o.updates && SameTime(updateStarted, o.updateStarted) &&
         bootVersionKnown == o.bootVersionKnown && bootVersion == o.bootVersion && devicePath == o.devicePath &&
         imageName == o.imageName && image == o.image && imageSize == o.imageSize &&
         transferStarted == o.transferStarted && bytesSent == o.bytesSent && bytesExact == o.bytesExact &&
         stage == o.stage && outcome == o.outcome && failure == o.failure && systemError == o.systemError &&
         deviceText == o.deviceText && refusal == o.refusal && wayBackShown == o.wayBackShown;
}

// Any outcome but Completed after the first byte counts, including Running, which is how a killed
// run's record looks.
bool EndedMidFlash(const RunRecord& run) { return run.transferStarted && run.outcome != RunRecord::Outcome::Completed; }

bool WroteBootLoader(const RunRecord& run) {
  return run.outcome == RunRecord::Outcome::Completed && run.image == ImageKind::Boot;
}

bool ConfirmsBootLoader(const RunRecord& run, uint16_t deviceVersion) {
  return WroteBootLoader(run) && run.bootVersionKnown && run.bootVersion == deviceVersion;
}

// A reported stage decides first; without one, only an exact count decides. With imageSize 1000,
// sending 1000 bytes gives AllSent and 600 gives Unchanged; imageSize 0 always gives Unchanged.
DeviceHolds HoldsOf(const RunRecord& run) {
  switch (run.stage.kind) {
    case DeviceStage::Kind::Format:
      return DeviceHolds::Erasing;
    case DeviceStage::Kind::Write:
      return run.stage.finished ? DeviceHolds::Stored : DeviceHolds::Writing;
    case DeviceStage::Kind::None:
      break;
  }
  if (!run.bytesExact) return DeviceHolds::Unknown;
  return run.imageSize > 0 && run.bytesSent >= run.imageSize ? DeviceHolds::AllSent : DeviceHolds::Unchanged;
}

UINT HoldsTextId(DeviceHolds holds) {
  switch (holds) {
    case DeviceHolds::Unchanged:
      return IDS_HOLDS_PART;
    case DeviceHolds::AllSent:
      return IDS_HOLDS_SENT;
    case DeviceHolds::Erasing:
      return IDS_HOLDS_FORMAT;
    case DeviceHolds::Writing:
      return IDS_HOLDS_WRITE;
    case DeviceHolds::Stored:
      return IDS_HOLDS_STORED;
    case DeviceHolds::Unknown:
      break;
  }
  // Reached for Unknown and for any value that none of the cases names.
  return IDS_HOLDS_UNKNOWN;
}
