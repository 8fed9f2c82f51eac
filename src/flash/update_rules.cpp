/*
 * Decides, with no device involved, which image an update sends, what a device's version answers
 * add up to, and which files the missing-files message names; MissingBeforeUpdate falls back to
 * MissingFileNames when fewer than two images are listed.
 */
#include "flash/update_rules.h"

const wchar_t kVersionFileName[] = L"version.ver";

int ChooseImageIndex(bool mustUpdateBoot, int bootHigh, int bootLow, uint16_t deviceVersion) {
  // deviceVersion holds the major number in its high byte and the minor in its low: 0x0203 gives 2
  // and 3, so bootHigh 2 with bootLow 4 picks the boot image and bootHigh 1 the OS image.
  const int deviceHigh = (deviceVersion >> 8) & 0xFF;
  const int deviceLow = deviceVersion & 0xFF;
  if (mustUpdateBoot) return kBootImageIndex;
  if (bootHigh == deviceHigh) return bootLow == deviceLow ? kOsImageIndex : kBootImageIndex;
  return bootHigh > deviceHigh ? kBootImageIndex : kOsImageIndex;
}

DeviceVersionVerdict DecideDeviceVersion(const std::vector<VersionAnswer>& answers) {
  DeviceVersionVerdict verdict;
  // Newest first; the first whole answer ends the walk, and a busy one leaves version 0.
  for (auto it = answers.rbegin(); it != answers.rend(); ++it) {
    if (!it->IsAnswer()) continue;
    verdict.busy = it->kind == VersionAnswer::Kind::Busy;
    verdict.version = verdict.busy ? 0 : it->version;
    break;
  }
  return verdict;
}

std::wstring MissingFileNames(ImageSet imageSet, bool versionRead) {
  static const wchar_t kSeparator[] = L" ,";
  std::wstring names;
  auto add = [&names](const wchar_t* name) {
    if (!names.empty()) names += kSeparator;
    names += name;
  };
  if (!versionRead) add(kVersionFileName);
  switch (imageSet) {
    case kNoImage:
      add(kBootImageName);
      add(kOsImageName);
      break;
    case kOsImageOnly:
      add(kBootImageName);
      break;
    case kBootImageOnly:  // NOLINT(bugprone-branch-clone): the same name for another reason, below
      add(kOsImageName);
      break;
    case kBothImages:
      // Both files exist but only one is listed: the OS image was refused for its
      // header. Name it rather than claim that nothing is missing.
      add(kOsImageName);
      break;
  }
  return names;
}

const wchar_t* ImageNameAt(int index) { return index == kOsImageIndex ? kOsImageName : kBootImageName; }

std::wstring MissingBeforeUpdate(const ImageDiscovery& found, bool versionRead) {
  if (found.listed.size() < 2) return MissingFileNames(found.set, versionRead);
  return versionRead ? std::wstring() : std::wstring(kVersionFileName);
}
