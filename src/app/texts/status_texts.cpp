/*
 * Builds status-line and message-box texts from resource strings, with no window involved, so the
 * same text can be checked outside the window. ImageChosenText picks one of three stage texts,
 * depending on whether the device answered and whether its boot loader is confirmed.
 * MissingFilesLine reports missing images before the version file, and returns an empty string
 * when nothing is missing. MissingFilesLineNow derives the version-file state by reading the file.
 * The box builders join one or two formatted resources.
 */
#include "app/texts/status_texts.h"

#include "images/version_file.h"
#include "res/resource.h"
#include "text/text.h"

namespace {

// A folder as Explorer's address bar shows it: without a trailing backslash, except
// for a drive's root.
std::wstring FolderForDisplay(std::wstring folder) {
  // The size test keeps a drive root intact: "C:\Tools\" becomes "C:\Tools", while "C:\" (size 3)
  // stays as it is.
  if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return folder;
}

}  // namespace

std::wstring ImageChosenText(uint16_t deviceVersion, int bootHigh, int bootLow, const std::wstring& image,
                             bool confirmed) {
  const std::wstring needed = DottedVersion(bootHigh, bootLow);
  // A version word of 0 means the device gave no answer, so only the needed version and the image
  // fill the text.
  if (deviceVersion == 0) {
    const std::wstring texts[] = {needed, image};
    return FormatText(LoadText(IDS_STAGE_NO_ANSWER), texts, 2, nullptr, 0);
  }
  // The high byte is the major part and the low byte the minor part: 0x0203 gives DottedVersion(2,
  // 3).
  const std::wstring texts[] = {DottedVersion(deviceVersion >> 8, deviceVersion & 0xFF), needed, image};
  return FormatText(LoadText(confirmed ? IDS_STAGE_BOOT_CONFIRMED : IDS_STAGE_IMAGE_CHOSEN), texts, 3, nullptr, 0);
}

std::wstring MissingFilesLine(ImageSet images, VersionFileState versionFile, const std::wstring& versionFolder) {
  switch (images) {
    case kNoImage: {
      const std::wstring both[] = {kBootImageName, kOsImageName};
      return FormatText(LoadText(IDS_IDLE_IMAGES_MISSING), both, 2, nullptr, 0);
    }
    case kOsImageOnly:
      return FormatTextString(IDS_IDLE_IMAGE_MISSING, kBootImageName);
    case kBootImageOnly:
      return FormatTextString(IDS_IDLE_IMAGE_MISSING, kOsImageName);
    case kBothImages:
      break;
  }
  // This is reached only when both images are present, so a missing image always takes precedence
  // over the version file.
  switch (versionFile) {
    case VersionFileState::Missing:
      return FormatTextString(IDS_IDLE_VERSION_MISSING, FolderForDisplay(versionFolder));
    case VersionFileState::Incomplete:
      // The folder is the start folder, which the box at the click names: beside
      // "unvollständig" a long one would not fit the line.
      return LoadText(IDS_IDLE_VERSION_INCOMPLETE);
    case VersionFileState::Read:
      break;
  }
  return std::wstring();
}

std::wstring MissingFilesLineNow(ImageSet images) {
  int high = 0, low = 0;
  bool must = false;
  VersionFileState state = VersionFileState::Read;
  // A failed read counts as Incomplete when the file exists, and as Missing otherwise.
  if (!ReadVersionFile(&high, &low, &must))
    state = VersionFileExists() ? VersionFileState::Incomplete : VersionFileState::Missing;
  return MissingFilesLine(images, state, VersionFileFolder());
}

std::wstring MissingFilesBoxText(const std::wstring& names, bool versionMissing, const std::wstring& versionFolder) {
  std::wstring text = FormatTextString(IDS_FILE_MISSING, names);
  if (versionMissing) text += L"\n\n" + FormatTextString(IDS_VERSION_FILE_FOLDER, FolderForDisplay(versionFolder));
  return text;
}

std::wstring RefusalBoxText(UINT textId) {
  // The busy text takes the flash-mode steps as its argument, so the box also shows the way into
  // flash mode.
  if (textId == IDS_DEVICE_BUSY) return FormatTextString(IDS_DEVICE_BUSY, LoadText(IDS_FLASH_MODE_STEPS));
  return LoadText(textId);
}
