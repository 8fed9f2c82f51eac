/*
 * Turns a RunRecord into one line of key=value fields behind a version tag, and reads such lines
 * back. RecordLine writes the fields through the name tables and the Encode, TimeText and
 * StageText helpers. ParseRecordLine splits a line on blanks and hands each field to a
 * FieldReader, which fills a fresh record and then says whether it is whole. LastRecordIn scans a
 * log from its end for the last line that parses, so a record cut while being written gives way to
 * the one before it. Compile-time checks keep each outcome, failure kind and refusal named once.
 */
#include "run/record_lines.h"

#include <cwchar>
#include <vector>

#include "run/log_lines.h"

const wchar_t kRecordTag[] = L"@r47run/2";

namespace {

// The first version's tag: its lines have no closing field, and are read as they
// were written, so that logs of earlier versions keep telling their runs.
const wchar_t kFirstRecordTag[] = L"@r47run/1";
// The field that closes every line of this version: a line without it was cut.
const wchar_t kWholeKey[] = L"whole";

// The names of the enumerations' values in the saved form. The form is an interface
// between versions of the program: a name, once written, keeps its meaning.
template <typename E>
struct Name {
  E value;
  const wchar_t* name;
};

// ParseRecordLine matches these names exactly, case and all, so renaming a row makes the records
// of older logs unreadable.
constexpr Name<RunRecord::Outcome> kOutcomes[] = {
    {RunRecord::Outcome::NoUpdate, L"none"},       {RunRecord::Outcome::Running, L"running"},
    {RunRecord::Outcome::Completed, L"completed"}, {RunRecord::Outcome::Failed, L"failed"},
    {RunRecord::Outcome::Refused, L"refused"},     {RunRecord::Outcome::Stopped, L"stopped"},
};

using FK = FlashFailure::Kind;
constexpr Name<FK> kFailures[] = {
    {FK::ImageMissing, L"image-missing"},
    {FK::ImageLocked, L"image-locked"},
    {FK::ImageUnreadable, L"image-unreadable"},
    {FK::ImageReadGivenUp, L"image-read-given-up"},
    {FK::ImageDamaged, L"image-damaged"},
    {FK::ImageTooLarge, L"image-too-large"},
    {FK::ImageNoMemory, L"image-no-memory"},
    {FK::WorkerNotStarted, L"worker-not-started"},
    {FK::ConnectionBroken, L"connection-broken"},
    {FK::DeviceFailed, L"device-failed"},
    {FK::CommandPacketLost, L"command-packet-lost"},
    {FK::ChecksumMismatch, L"checksum-mismatch"},
    {FK::ChecksumUnreadable, L"checksum-unreadable"},
    {FK::ChecksumNotListed, L"checksum-not-listed"},
};

using RF = PreflightEvents::Refusal;
constexpr Name<RF> kRefusals[] = {
    {RF::SeveralDevices, L"several-devices"},  {RF::DeviceBusy, L"device-busy"},
    {RF::DeviceNotFound, L"device-not-found"}, {RF::FilesMissing, L"files-missing"},
    {RF::SyncClaimsUsb, L"sync-claims-usb"},   {RF::DeviceClaimed, L"device-claimed"},
};

// Each value of the outcome and the refusal, named by a switch that lists every one (the
// failure kinds by their own count, events.h): a value added to its enumeration and not
// here does not compile (-Wswitch), and the table above must then give it its name (below).
constexpr bool Listed(RunRecord::Outcome value) {
  switch (value) {
    case RunRecord::Outcome::NoUpdate:
    case RunRecord::Outcome::Running:
    case RunRecord::Outcome::Completed:
    case RunRecord::Outcome::Failed:
    case RunRecord::Outcome::Refused:
    case RunRecord::Outcome::Stopped:
      return true;
  }
  return false;
}
// Failure kinds are counted rather than switched on: a value is listed when it is below
// FailureKindCount(), so the kinds must run from 0 without gaps.
constexpr bool Listed(FK value) { return static_cast<size_t>(value) < FailureKindCount(); }
constexpr bool Listed(RF value) {
  switch (value) {
    case RF::SeveralDevices:
    case RF::DeviceBusy:
    case RF::DeviceNotFound:
    case RF::FilesMissing:
    case RF::SyncClaimsUsb:
    case RF::DeviceClaimed:
      return true;
  }
  return false;
}

// The table names each value exactly once: no value is saved under another's name.
template <typename E, size_t N>
constexpr bool NamesEachOnce(const Name<E> (&names)[N]) {
  // Counts the enumeration's values by casting 0, 1, 2, … until Listed refuses one. For example
  // the six outcomes give 6, and a table of five or seven rows fails the assertion. Each value
  // must then appear in exactly one row, so a duplicate row for one value and a missing row for
  // another are caught even though N is right.
  size_t values = 0;
  while (Listed(static_cast<E>(values))) ++values;
  if (values != N) return false;
  for (size_t v = 0; v < values; ++v) {
    size_t rows = 0;
    for (const Name<E>& n : names) rows += static_cast<size_t>(n.value) == v ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(NamesEachOnce(kOutcomes), "every outcome has a saved name of its own");
static_assert(NamesEachOnce(kFailures), "every failure kind has a saved name of its own");
static_assert(NamesEachOnce(kRefusals), "every refusal has a saved name of its own");

const Name<ImageKind> kImages[] = {{ImageKind::Unknown, L"unknown"},
                                   {ImageKind::Os, L"os"},
                                   {ImageKind::Boot, L"boot"},
                                   {ImageKind::Damaged, L"damaged"}};

const Name<DeviceStage::Kind> kStages[] = {
    {DeviceStage::Kind::None, L"none"}, {DeviceStage::Kind::Format, L"format"}, {DeviceStage::Kind::Write, L"write"}};

template <typename E, size_t N>
const wchar_t* NameOf(const Name<E> (&names)[N], E value) {
  for (const auto& n : names)
    if (n.value == value) return n.name;
  // A value no table names (a damaged record in memory) is saved as a name that no
  // reader takes: better no record than one that says another thing.
  return L"?";
}

// The whole name must match exactly. An unknown name, "?" included, leaves *value untouched and
// returns false, and that false makes the whole record line unreadable.
template <typename E, size_t N>
bool ValueOf(const Name<E> (&names)[N], const std::wstring& name, E* value) {
  for (const auto& n : names) {
    if (name == n.name) {
      *value = n.value;
      return true;
    }
  }
  return false;
}

// Text fields: every byte of their UTF-8 outside printable ASCII, and '%', ' ' and
// '=', as %XX, so that a field never holds a blank or a line break.
std::wstring Encode(const std::string& bytes) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    // Only bytes 0x21 to 0x7E pass as they are, less '%' and '='. For example "a b=c" becomes
    // "a%20b%3Dc", and the UTF-8 bytes C3 A9 become "%C3%A9".
    if (c > 0x20 && c < 0x7F && c != '%' && c != '=') {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

bool Decode(const std::wstring& text, std::string* bytes) {
  bytes->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      // A bare character must be one Encode could have left as it is. A blank, a control character
      // or anything above 0x7E means the field is not encoded text.
      if (text[i] <= 0x20 || text[i] >= 0x7F) return false;
      *bytes += static_cast<char>(text[i]);
      continue;
    }
    // A '%' needs two more characters, so a trailing "%4", or a "%G1", fails the field.
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call asks for the UTF-8 length and the second converts into a string of that size.
  // When the length query yields 0, the result is an empty string.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0u, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 0u, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
  return out;
}

// Times as YYYYMMDDThhmmss, local time as the log's stamps.
std::wstring TimeText(const SYSTEMTIME& t) {
  wchar_t text[24];
  // Writes fifteen characters. An all-zero SYSTEMTIME gives "00000000T000000", which ParseTime
  // reads back as no time.
  std::swprintf(text, 24, L"%04u%02u%02uT%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return text;
}

// Takes 1 to 20 decimal digits, leading zeros allowed and no sign, and refuses a value above
// `limit` before it can overflow. The test works because n*10+digit <= limit exactly when n <=
// (limit-digit)/10. With limit 100, "100" passes, while at the last step of "101" the check finds
// 10 > 99/10 = 9 and fails. `limit` must be at least 9, as every caller's is.
bool Number(const std::wstring& text, uint64_t limit, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t n = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - L'0');
    if (n > (limit - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *value = n;
  return true;
}

bool ParseTime(const std::wstring& text, SYSTEMTIME* time) {
  // A time the run never had: written as zeros, read back as none.
  if (text == L"00000000T000000") {
    *time = SYSTEMTIME{};
    return true;
  }
  if (text.size() != 15 || text[8] != L'T') return false;
  uint64_t parts[6];
  // These are the offsets of YYYY, MM and DD, then of hh, mm and ss after the 'T' at 8. The 9999
  // limit only keeps out non-digits; the ranges are checked below.
  const size_t at[6] = {0, 4, 6, 9, 11, 13}, len[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i)
    if (!Number(text.substr(at[i], len[i]), 9999, &parts[i])) return false;
  // These are the same ranges as in SplitLogLine's stamp, a second of 60 included; the year is not
  // checked.
  if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 || parts[4] > 59 ||
      parts[5] > 60) {
    return false;
  }
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(parts[0]), t.wMonth = static_cast<WORD>(parts[1]), t.wDay = static_cast<WORD>(parts[2]);
  t.wHour = static_cast<WORD>(parts[3]), t.wMinute = static_cast<WORD>(parts[4]);
  t.wSecond = static_cast<WORD>(parts[5]);
  *time = t;
  return true;
}

bool Flag(const std::wstring& text, bool* value) {
  if (text != L"0" && text != L"1") return false;
  *value = text == L"1";
  return true;
}

// "format:40", "write:100:done", "format:40:failed".
std::wstring StageText(const DeviceStage& s) {
  std::wstring out = NameOf(kStages, s.kind);
  // A None stage is written as the bare name with no percent, and ParseStage requires exactly
  // that.
  if (s.kind == DeviceStage::Kind::None) return out;
  out += L":" + std::to_wstring(s.percent);
  if (s.finished) out += L":done";
  if (s.failed) out += L":failed";
  return out;
}

bool ParseStage(const std::wstring& text, DeviceStage* stage) {
  std::vector<std::wstring> parts;
  // Splits on every ':' without dropping empty pieces, so parts always holds at least one element.
  // For example "write::done" gives an empty percent, which Number refuses.
  for (size_t at = 0;;) {
    const size_t colon = text.find(L':', at);
    parts.push_back(text.substr(at, colon == std::wstring::npos ? std::wstring::npos : colon - at));
    if (colon == std::wstring::npos) break;
    at = colon + 1;
  }
  DeviceStage s;
  if (!ValueOf(kStages, parts[0], &s.kind)) return false;
  if (s.kind == DeviceStage::Kind::None) {
    *stage = s;
    return parts.size() == 1;
  }
  uint64_t percent = 0;
  // A started stage needs a percent from 0 to 100 and at most one suffix. For example
  // "format:40:failed" gives 40 with failed set.
  if (parts.size() < 2 || parts.size() > 3 || !Number(parts[1], 100, &percent)) return false;
  s.percent = static_cast<int>(percent);
  if (parts.size() == 3) {
    if (parts[2] == L"done")
      s.finished = true;
    else if (parts[2] == L"failed")
      s.failed = true;
    else
      return false;
  }
  *stage = s;
  return true;
}

// Reads the fields of one record. Unknown keys are passed over: a later version of
// the same format may add some. Every field a record must have is checked at the end.
class FieldReader {
 public:
  // Holds a reference to the record being filled. ParseRecordLine passes a local one, so a refused
  // line never reaches the caller's record.
  explicit FieldReader(RunRecord* r) : r_(*r) {}

  // Returns false only for a known key whose value does not parse. An unknown key is accepted, and
  // so is a repeated key, whose later value wins. Branches that return at once set no seen-flag,
  // so those fields are optional.
  bool Field(const std::wstring& key, const std::wstring& value) {
    uint64_t n = 0;
    std::string bytes;
    if (key == L"pid") {
      if (!Number(value, 0xFFFFFFFFu, &n)) return false;
      r_.processId = static_cast<DWORD>(n);
      seenPid_ = true;
    } else if (key == L"started") {
      if (!ParseTime(value, &r_.programStarted)) return false;
      seenStart_ = true;
    } else if (key == L"ended") {
      if (!ParseTime(value, &r_.programEnded)) return false;
      r_.closed = true;
    } else if (key == L"updates") {
      if (!Number(value, 1000000, &n)) return false;
      r_.updates = static_cast<int>(n);
    } else if (key == L"update") {
      if (!ParseTime(value, &r_.updateStarted)) return false;
    } else if (key == L"eboot") {
      // A '-' means the boot version was not known: the field is accepted and bootVersionKnown
      // keeps its default.
      if (value == L"-") return true;
      if (!Number(value, 0xFFFF, &n)) return false;
      r_.bootVersionKnown = true;
      r_.bootVersion = static_cast<uint16_t>(n);
    } else if (key == L"device") {
      // The device path and device text are kept as the decoded bytes; only the image name is
      // converted from UTF-8.
      return Decode(value, &r_.devicePath);
    } else if (key == L"image") {
      if (!Decode(value, &bytes)) return false;
      r_.imageName = FromUtf8(bytes);
    } else if (key == L"kind") {
      return ValueOf(kImages, value, &r_.image);
    } else if (key == L"size") {
      if (!Number(value, 0xFFFFFFFFu, &n)) return false;
      r_.imageSize = static_cast<uint32_t>(n);
    } else if (key == L"sent") {
      return Number(value, UINT64_MAX, &r_.bytesSent);
    } else if (key == L"exact") {
      return Flag(value, &r_.bytesExact);
    } else if (key == L"transfer") {
      return Flag(value, &r_.transferStarted);
    } else if (key == L"stage") {
      return ParseStage(value, &r_.stage);
    } else if (key == L"outcome") {
      if (!ValueOf(kOutcomes, value, &r_.outcome)) return false;
      seenOutcome_ = true;
    } else if (key == L"failure") {
      return ValueOf(kFailures, value, &r_.failure);
    } else if (key == L"error") {
      if (!Number(value, 0xFFFFFFFFu, &n)) return false;
      r_.systemError = static_cast<DWORD>(n);
    } else if (key == L"devtext") {
      return Decode(value, &r_.deviceText);
    } else if (key == L"refusal") {
      return ValueOf(kRefusals, value, &r_.refusal);
    } else if (key == L"wayback") {
      return Flag(value, &r_.wayBackShown);
    } else if (key == kWholeKey) {
      if (value != L"1") return false;
      seenWhole_ = true;
    }
    return true;
  }

  // Both versions need pid, started and outcome. Only version-2 lines must also carry whole=1, so
  // a first-version line is whole without it.
  bool Whole(bool closingFieldRequired) const {
    return seenPid_ && seenStart_ && seenOutcome_ && (seenWhole_ || !closingFieldRequired);
  }

 private:
  RunRecord& r_;
  bool seenPid_ = false, seenStart_ = false, seenOutcome_ = false, seenWhole_ = false;
};

}  // namespace

// Which fields are written depends on the record. The update's details appear only once updates >
// 0, the failure's only for Failed, the refusal only for Refused, and the end time only when the
// record is closed. The "at" field carries the milestone or "-", and FieldReader passes it over as
// an unknown key.
std::wstring RecordLine(const RunRecord& r, const wchar_t* milestone) {
  std::wstring line = kRecordTag;
  auto add = [&line](const wchar_t* key, const std::wstring& value) {
    line += L" " + std::wstring(key) + L"=" + value;
  };
  add(L"at", milestone && *milestone ? Encode(Utf8(milestone)) : L"-");
  add(L"pid", std::to_wstring(r.processId));
  add(L"started", TimeText(r.programStarted));
  add(L"updates", std::to_wstring(r.updates));
  if (r.updates > 0) {
    // An update time whose year is 0 is taken as not set and left out.
    if (r.updateStarted.wYear) add(L"update", TimeText(r.updateStarted));
    add(L"eboot", r.bootVersionKnown ? std::to_wstring(r.bootVersion) : L"-");
    if (!r.devicePath.empty()) add(L"device", Encode(r.devicePath));
    if (!r.imageName.empty()) add(L"image", Encode(Utf8(r.imageName)));
    add(L"kind", NameOf(kImages, r.image));
    add(L"size", std::to_wstring(r.imageSize));
    add(L"transfer", r.transferStarted ? L"1" : L"0");
    add(L"sent", std::to_wstring(r.bytesSent));
    add(L"exact", r.bytesExact ? L"1" : L"0");
    add(L"stage", StageText(r.stage));
  }
  add(L"outcome", NameOf(kOutcomes, r.outcome));
  if (r.outcome == RunRecord::Outcome::Failed) {
    add(L"failure", NameOf(kFailures, r.failure));
    add(L"error", std::to_wstring(r.systemError));
    if (!r.deviceText.empty()) add(L"devtext", Encode(r.deviceText));
    add(L"wayback", r.wayBackShown ? L"1" : L"0");
  }
  if (r.outcome == RunRecord::Outcome::Refused) add(L"refusal", NameOf(kRefusals, r.refusal));
  if (r.closed) add(L"ended", TimeText(r.programEnded));
  // Last: a line cut anywhere before its end lacks it.
  add(kWholeKey, L"1");
  return line;
}

bool ParseRecordLine(const std::wstring& line, RunRecord* record) {
  std::wstring text;
  // A line may come with or without a log stamp; without one, the whole line is taken as the
  // record text.
  if (!SplitLogLine(line, nullptr, &text)) text = line;
  const size_t tag = wcslen(kRecordTag);
  static_assert(sizeof kRecordTag == sizeof kFirstRecordTag, "both tags of one length");
  const bool first = text.compare(0, tag, kFirstRecordTag) == 0;
  // After the tag there must be a blank or the line's end, so a line beginning "@r47run/20" is
  // refused.
  if ((!first && text.compare(0, tag, kRecordTag) != 0) || (text.size() > tag && text[tag] != L' ')) return false;
  RunRecord r;
  FieldReader reader(&r);
  for (size_t at = tag; at < text.size();) {
    if (text[at] == L' ') {
      ++at;
      continue;
    }
    size_t end = text.find(L' ', at);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring field = text.substr(at, end - at);
    const size_t equals = field.find(L'=');
    if (equals == std::wstring::npos || equals == 0 || !reader.Field(field.substr(0, equals), field.substr(equals + 1)))
      return false;
    at = end;
  }
  // *record is written only once the record is whole, so a refused line leaves it as it was.
  if (!reader.Whole(!first)) return false;
  *record = r;
  return true;
}

bool LastRecordIn(const std::wstring& text, RunRecord* record) {
  // Walks the lines from the text's end toward its start and returns the first one that parses,
  // which is the last record. CR and LF are stripped from each line's end and blank pieces are
  // skipped. For example, in "A\nB\n" the empty piece after the last LF is skipped, then "B" is
  // tried, then "A".
  for (size_t end = text.size(); end > 0;) {
    size_t start = text.rfind(L'\n', end - 1);
    start = start == std::wstring::npos ? 0 : start + 1;
    size_t stop = end;
    while (stop > start && (text[stop - 1] == L'\r' || text[stop - 1] == L'\n')) --stop;
    if (stop > start && ParseRecordLine(text.substr(start, stop - start), record)) return true;
    if (start == 0) break;
    end = start - 1;
  }
  return false;
}
