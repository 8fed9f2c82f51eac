/*
 * Turns the console tool's argument list into an Arguments value, or into one whose errorText and
 * errorArgument say why it was refused. ParseArguments walks the list once from left to right. It
 * lets through one command, takes --device and --report together with the value after each, and
 * sets the flags. Then it checks how they combine. The first problem ends the parse, so a refused
 * result names only that one.
 */
#include "console/arguments.h"

#include "console/console_resource.h"

namespace {

// Every other field keeps its default, so a refused result has command None and no device chosen.
Arguments Refused(UINT text, const std::wstring& argument = std::wstring()) {
  Arguments refused;
  refused.errorText = text;
  refused.errorArgument = argument;
  return refused;
}

// A number from 1 of at most six digits, or 0: "3" is a number, "3a" and "0" are not.
int DeviceNumber(const std::wstring& text) {
  // At most six digits keep n below 1,000,000, so it cannot overflow; "42" is traced as 0*10+4 =
  // 4, then 4*10+2 = 42.
  if (text.empty() || text.size() > 6) return 0;
  int n = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return 0;
    n = n * 10 + (c - L'0');
  }
  return n;
}

// Device paths are ASCII; one with any other character names no device of ours.
bool AsciiPath(const std::wstring& text, std::string* path) {
  // The output is cleared first so earlier contents never mix in; 0x20..0x7E is printable ASCII,
  // and an empty text yields false.
  path->clear();
  for (wchar_t c : text) {
    if (c < 0x20 || c > 0x7E) return false;
    *path += static_cast<char>(c);
  }
  return !path->empty();
}

}  // namespace

Arguments ParseArguments(const std::vector<std::wstring>& args) {
  Arguments a;
  bool deviceGiven = false, reportGiven = false;
  // The same command twice, such as --help then /?, is accepted; a different second command is
  // refused.
  auto setCommand = [&a](Arguments::Command c) {
    if (a.command != Arguments::Command::None && a.command != c) return false;
    a.command = c;
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    // /? is what Windows users type for help.
    if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
      if (!setCommand(Arguments::Command::Help)) return Refused(IDS_C_TWO_COMMANDS);
    } else if (arg == L"--version") {
      if (!setCommand(Arguments::Command::Version)) return Refused(IDS_C_TWO_COMMANDS);
    } else if (arg == L"--list") {
      if (!setCommand(Arguments::Command::List)) return Refused(IDS_C_TWO_COMMANDS);
    } else if (arg == L"--flash") {
      if (!setCommand(Arguments::Command::Flash)) return Refused(IDS_C_TWO_COMMANDS);
    } else if (arg == L"--yes") {
      a.yes = true;
    } else if (arg == L"--all") {
      a.all = true;
    } else if (arg == L"--json") {
      a.json = true;
    } else if (arg == L"--device" || arg == L"--report") {
      // The value must exist, be non-empty and not start with "--": "--device --all" is refused as
      // needing a value, naming --device.
      if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].compare(0, 2, L"--") == 0)
        return Refused(IDS_C_NEEDS_VALUE, arg);
      const std::wstring& value = args[++i];
      if (arg == L"--report") {
        if (reportGiven) return Refused(IDS_C_UNKNOWN_ARGUMENT, arg);
        reportGiven = true;
        a.reportFile = value;
        continue;
      }
      if (deviceGiven) return Refused(IDS_C_UNKNOWN_ARGUMENT, arg);
      deviceGiven = true;
      a.deviceNumber = DeviceNumber(value);
      // A text that is not a number must be a printable ASCII path; if it is not, the value itself
      // is named.
      if (a.deviceNumber == 0 && !AsciiPath(value, &a.devicePath)) return Refused(IDS_C_UNKNOWN_ARGUMENT, value);
      // "0" or a number too long is no path either.
      if (a.deviceNumber == 0 && value.find(L'\\') == std::wstring::npos) return Refused(IDS_C_UNKNOWN_ARGUMENT, value);
    } else {
      return Refused(IDS_C_UNKNOWN_ARGUMENT, arg);
    }
  }
  if (a.command == Arguments::Command::None) return Refused(IDS_C_NO_COMMAND);
  // These flags mean something only to --flash and are checked in this order, so only the first
  // one present is named.
  if (a.command != Arguments::Command::Flash) {
    if (a.yes) return Refused(IDS_C_ONLY_WITH_FLASH, L"--yes");
    if (a.all) return Refused(IDS_C_ONLY_WITH_FLASH, L"--all");
    if (deviceGiven) return Refused(IDS_C_ONLY_WITH_FLASH, L"--device");
    if (reportGiven) return Refused(IDS_C_ONLY_WITH_FLASH, L"--report");
  }
  if (a.all && deviceGiven) return Refused(IDS_C_DEVICE_AND_ALL);
  return a;
}
