/*
 * Turns the process command line into arguments and runs the one command they name, writing
 * through one ConsoleOutput whose destruction at return writes out its queue. Bad arguments are
 * refused first; only list and flash tell an earlier interrupted run before working.
 */
#include "console/program.h"

#include <windows.h>
#include <shellapi.h>

#include "console/arguments.h"
#include "console/console_resource.h"
#include "console/exit_codes.h"
#include "console/json.h"
#include "console/listing.h"
#include "console/output.h"
#include "console/session.h"
#include "text/text.h"
#include "version.h"

std::vector<std::wstring> CommandLineArguments() {
  std::vector<std::wstring> args;
  int count = 0;
  // The first element is the program's own name, which the loop skips; a failed split yields no
  // arguments.
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!list) return args;
  for (int i = 1; i < count; ++i) args.emplace_back(list[i]);
  LocalFree(list);
  return args;
}

int RunProgram(const std::vector<std::wstring>& commandLine) {
  const Arguments args = ParseArguments(commandLine);
  ConsoleOutput output(args.json);
  // Under --json ErrorLine writes nothing, so the refusal text reaches the reader only in the
  // overall object.
  if (!args.Valid()) {
    const std::wstring text = FormatTextString(args.errorText, args.errorArgument);
    output.ErrorLine(text);
    output.ErrorLine(LoadText(IDS_C_SEE_HELP));
    if (output.Json()) {
      JsonObject o;
      o.Add(L"event", L"overall").Add(L"exit", static_cast<int>(kExitBadArguments)).Add(L"text", text);
      output.Object(o.Text());
    }
    return kExitBadArguments;
  }
  switch (args.command) {
    case Arguments::Command::Help:
      // With --json Line writes nothing, so help prints nothing and still ends with 0.
      output.Line(LoadText(IDS_C_HELP));
      return kExitWritten;
    case Arguments::Command::Version:
      output.Line(FormatTextString(IDS_C_VERSION, WidenAscii(R47_VERSION_TEXT)));
      if (output.Json()) {
        JsonObject o;
        o.Add(L"event", L"version").Add(L"version", WidenAscii(R47_VERSION_TEXT));
        output.Object(o.Text());
      }
      return kExitWritten;
    case Arguments::Command::List:
      TellEarlierRun(output);
      return ListDevices(output);
    case Arguments::Command::Flash:
      TellEarlierRun(output);
      return Flash(args, output);
    case Arguments::Command::None:
      break;
  }
  return kExitBadArguments;
}
