// Where the device is in its own work on an image: formatting (erasing) its flash,
// writing the image, or neither yet. One type for the monitor, the run's record and
// every text that names the stage.
#pragma once
#include "device/records.h"

struct DeviceStage {
  enum class Kind { None, Format, Write };
  Kind kind = Kind::None;  // None: the device reported no stage
  int percent = 0;         // 0..100; 100 once the stage finished
  bool finished = false;   // the format finished; for Write: the image is stored
  bool failed = false;     // the device reported that this stage failed
  bool Stored() const { return kind == Kind::Write && finished; }
  bool operator==(const DeviceStage& o) const {
    return kind == o.kind && percent == o.percent && finished == o.finished && failed == o.failed;
  }
  bool operator!=(const DeviceStage& o) const { return !(*this == o); }
};

// The stage after a whole report, from the stage before it. A report that names no
// stage (another kind, a version reply) leaves it as it was; a failure report keeps
// the percentage its stage had reached.
DeviceStage NextStage(const DeviceStage& last, const DecodedReport& report);
