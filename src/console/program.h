// The console tool from its command line to its exit code: the arguments read, then
// the one command they name run (exit_codes.h).
#pragma once
#include <string>
#include <vector>

// The arguments after the program's name, as Windows splits its command line.
std::vector<std::wstring> CommandLineArguments();

// Runs the command that `commandLine` names and returns its exit code; a line it
// cannot read is refused with kExitBadArguments before anything is opened.
int RunProgram(const std::vector<std::wstring>& commandLine);
