// What flashing several handhelds at once costs against one: r47flash.com --flash --yes
// --all with one simulated handheld and with four, each round from the start of the
// console tool to its end. The device's own pauses (ten version queries a second
// apart, 3 s before the download, its erase and write) overlap when the runs go side by
// side, so four should take hardly longer than one.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "program_driver.h"
#include "sim_harness.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr int kRounds = 3;
constexpr DWORD kRunBoundMs = 180000;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "console_all_bench: %s\n", why.c_str());
  std::exit(2);
}

// One run of the console tool, its output thrown away; its seconds.
double TimedRun(const ProgramFolder& folder, const TempDir& work, DWORD* exitCode) {
  std::wstring commandLine = L"\"" + folder.Console() + L"\" --flash --yes --all";
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = nul;
  startup.hStdError = nul;
  PROCESS_INFORMATION process{};
  const LARGE_INTEGER start = Now();
  if (!CreateProcessW(folder.Console().c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                      work.Path().c_str(), &startup, &process))
    Fail("r47flash.com did not start");
  CloseHandle(nul);
  if (WaitForSingleObject(process.hProcess, kRunBoundMs) != WAIT_OBJECT_0) Fail("r47flash.com did not end");
  const double seconds = Seconds(start, Now());
  GetExitCodeProcess(process.hProcess, exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return seconds;
}

double MedianOf(size_t handhelds) {
  std::vector<double> rounds;
  for (int round = 0; round < kRounds; ++round) {
    ProgramFolder folder(L"r47bench");
    TempDir work(L"r47benchwork");
    const auto os = MakeImage("X000FF\n", 300007);
    folder.Write(L"Quon_r47PDA.ubi", os);
    folder.Write(L"Quon_r47Boot.ubi", MakeImage("B000FF\n", 100000));
    work.Write(L"version.ver", VersionFileText(1, 3));
    std::vector<std::unique_ptr<simctl::SimDevice>> devices;
    for (size_t i = 0; i < handhelds; ++i) {
      devices.push_back(simctl::SimDevice::Start({"--version", "0x0103"}));
      if (!devices.back()) Fail("no simulated handheld: " + simctl::LastError());
    }
    DWORD code = 0;
    rounds.push_back(TimedRun(folder, work, &code));
    if (code != 0) Fail("r47flash.com ended with " + std::to_string(code));
    for (auto& d : devices) {
      if (d->ReceivedStream() != os) Fail("a handheld did not receive the image byte for byte");
      d->Stop();
    }
  }
  return Median(rounds);
}

}  // namespace

int main() {
  const double one = MedianOf(1);
  const double four = MedianOf(4);
  std::printf("console --all: one handheld %.2f s, four %.2f s (median of %d rounds): %.3f times as long\n", one, four,
              kRounds, four / one);
  return 0;
}
