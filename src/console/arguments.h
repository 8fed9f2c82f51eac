// The console tool's command line, read without touching anything: which command,
// which handhelds, and how to report. A line it cannot read is refused with the
// text that says why, before anything is opened.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

struct Arguments {
  enum class Command { None, Help, Version, List, Flash };
  Command command = Command::None;
  bool yes = false;   // --yes: write; without it nothing is opened
  bool all = false;   // --all: every handheld present, at once
  bool json = false;  // --json: one JSON object per line
  // --device: a number from --list (from 1), or a device path.
  int deviceNumber = 0;
  std::string devicePath;
  std::wstring reportFile;  // --report FILE, "" for none

  // Refused: the text id (console_resource.h) and the argument it names, if any.
  UINT errorText = 0;
  std::wstring errorArgument;
  bool Valid() const { return errorText == 0; }
  bool DeviceChosen() const { return deviceNumber > 0 || !devicePath.empty(); }
};

// Reads the arguments after the program's name.
Arguments ParseArguments(const std::vector<std::wstring>& args);
