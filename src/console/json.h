// The little JSON the console writes: one object per line for --json, one document
// for --report. Texts are UTF-8 in the output; here they stay wide until written.
#pragma once
#include <cstdint>
#include <string>

// `text` as a JSON string, quotes included: control characters, quotes and
// backslashes escaped; everything else as it is.
std::wstring JsonString(const std::wstring& text);
std::wstring JsonString(const std::string& ascii);

// Builds one object, member by member, in the order given.
class JsonObject {
 public:
  JsonObject& Add(const wchar_t* key, const std::wstring& text);
  JsonObject& Add(const wchar_t* key, const std::string& ascii);
  JsonObject& Add(const wchar_t* key, const wchar_t* text) { return Add(key, std::wstring(text ? text : L"")); }
  JsonObject& Add(const wchar_t* key, int64_t number);
  JsonObject& Add(const wchar_t* key, int number) { return Add(key, static_cast<int64_t>(number)); }
  JsonObject& Add(const wchar_t* key, uint32_t number) { return Add(key, static_cast<int64_t>(number)); }
  JsonObject& Add(const wchar_t* key, uint64_t number) { return Add(key, static_cast<int64_t>(number)); }
  JsonObject& AddBool(const wchar_t* key, bool value);
  JsonObject& AddNull(const wchar_t* key);
  // `json` is already JSON (an object or an array).
  JsonObject& AddRaw(const wchar_t* key, const std::wstring& json);
  std::wstring Text() const { return text_ + L"}"; }

 private:
  void Key(const wchar_t* key);
  std::wstring text_ = L"{";
};
