/*
 * Lists the handhelds PresentDevicePaths finds, numbered from 1 in its order (the numbers
 * ChooseDevices gives --device), each with its port location and what a boot-version question
 * under its claim answered. Each gets a line for people and a JSON object; with --json an overall
 * object ends the list, and the code is 0 in every case.
 */
#include "console/listing.h"

#include <string>
#include <vector>

#include "console/console_resource.h"
#include "console/exit_codes.h"
#include "console/json.h"
#include "device/device_pin.h"
#include "device/discovery.h"
#include "device/messages.h"
#include "text/text.h"

int ListDevices(ConsoleOutput& output) {
  const std::vector<std::string> present = PresentDevicePaths();
  // Nothing present: only the none line, and under --json still the overall object with 0 devices.
  if (present.empty()) output.Line(LoadText(IDS_C_LIST_NONE));
  int number = 0;
  for (const std::string& path : present) {
    ++number;
    JsonObject o;
    o.Add(L"event", L"device").Add(L"number", number).Add(L"device", path);
    // Which port: what tells two handhelds of one model apart on the bench.
    const std::string location = DeviceLocation(path);
    if (location.empty())
      o.AddNull(L"location");
    else
      o.Add(L"location", location);
    std::wstring state;
    // Asked once, holding the handheld's claim meanwhile: a run of either program that
    // starts now finds it taken rather than losing a report to this question.
    DevicePin pin;
    pin.Claiming();
    pin.Pin(path);
    VersionAnswer answer;
    // Taken by another run, or our own claim failing, means the handheld is not asked at all.
    bool claimed = DeviceClaimedElsewhere(path) || !pin.Claim(path);
    if (!claimed) {
      answer = QueryBootVersion(pin, nullptr, nullptr);
      // The question itself can meet a refused claim; that too is shown as claimed, not as its
      // answer.
      claimed = pin.ClaimRefused();
    }
    if (claimed) {
      state = LoadText(IDS_C_LIST_CLAIMED);
      o.AddBool(L"busy", true).AddNull(L"bootLoader");
    } else if (answer.kind == VersionAnswer::Kind::Busy) {
      state = LoadText(IDS_C_LIST_FLASHING);
      o.AddBool(L"busy", true).AddNull(L"bootLoader");
    } else if (answer.kind == VersionAnswer::Kind::Version && answer.version != 0) {
      // The high byte and low byte are the two parts, e.g. 0x0203 gives DottedVersion(2, 3); a
      // version of 0 falls to the no-answer branch.
      const std::wstring version = DottedVersion(answer.version >> 8, answer.version & 0xFF);
      state = FormatTextString(IDS_C_LIST_BOOT, version);
      o.AddBool(L"busy", false).Add(L"bootLoader", version);
    } else {
      state = LoadText(IDS_C_LIST_NO_ANSWER);
      o.AddBool(L"busy", false).AddNull(L"bootLoader");
    }
    std::wstring line = std::to_wstring(number) + L"  " + WidenAscii(path);
    if (!location.empty()) line += L"  " + FormatTextString(IDS_C_LIST_LOCATION, WidenAscii(location));
    line += L"  " + state;
    output.Line(line);
    o.Add(L"text", state);
    output.Object(o.Text());
  }
  if (output.Json()) {
    JsonObject o;
    o.Add(L"event", L"overall")
        .Add(L"exit", static_cast<int>(kExitWritten))
        .Add(L"devices", static_cast<int>(present.size()));
    output.Object(o.Text());
  }
  return kExitWritten;
}
