// The property handler's logic: the 36 property keys it knows, the
// conversions between shell property values and the tag record, and the
// handler's state (file, record, whether the load succeeded). The COM class
// only turns PROPVARIANTs into TPropValue and back.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "UnitMiscFunctions.h"
#include "vtnTagData.h"

namespace quillora::shellext {

// The value kinds the handler produces and accepts, as a tagged value.
enum class TPropKind { Empty, LPWStr, LPWStrVector, UI4, UI8, Bool };

struct TPropValue {
  TPropKind Kind = TPropKind::Empty;
  std::u16string Text;                // LPWStr
  std::vector<std::u16string> Texts;  // LPWStrVector
  std::uint32_t UI4 = 0;
  std::uint64_t UI8 = 0;
  bool Bool = false;

  static TPropValue String(std::u16string s);
  static TPropValue Strings(std::vector<std::u16string> s);
  static TPropValue Number(std::uint32_t v);
  static TPropValue Number64(std::uint64_t v);
  static TPropValue Flag(bool v);
};

// "VT_EMPTY", "VT_LPWSTR", "VT_VECTOR|VT_LPWSTR", "VT_UI4", "VT_UI8", "VT_BOOL"
const char* PropKindName(TPropKind kind);

struct TPropKey {
  TGuid FmtId;
  std::uint32_t Pid = 0;
  bool operator==(const TPropKey& o) const { return FmtId == o.FmtId && Pid == o.Pid; }
};

extern const TGuid FMTID_MUSIC;
extern const TGuid FMTID_MediaFileSummaryInformation;
extern const TGuid FMTID_SummaryInformation;
extern const TGuid FMTID_AudioSummaryInformation;

struct TPropertyRow {
  const char* Name;  // the shell's canonical name, or a description
  TPropKey Key;
  bool Writable;
};

constexpr std::size_t kPropertyKeyCount = 36;
// What GetCount answers: the last key (System.Comment) is served but not listed.
constexpr std::uint32_t kEnumeratedPropertyCount = 35;
const std::array<TPropertyRow, kPropertyKeyCount>& PropertyTable();
// The row index of a key, or -1.
int FindPropertyKey(const TPropKey& key);
bool IsWritablePropertyKey(const TPropKey& key);

// The record to shell value of one key. An unknown key gives S_FALSE and
// leaves value untouched.
THResult TagDataToPropValue(const TFileTagData& tagData, const TPropKey& key, TPropValue& value);
// A shell value into the record. A read-only or unknown key, or a value of a
// kind the key does not take, gives E_INVALIDARG and changes nothing.
THResult PropValueToTagData(const TPropValue& value, const TPropKey& key, TFileTagData& tagData);

// The single conversions, exposed for tests.
THResult TextToPropValue(const std::u16string& text, TPropValue& value);
THResult YearToPropValue(const std::u16string& year, TPropValue& value);
THResult TrackNumberToPropValue(const std::u16string& track, TPropValue& value);

// The handler: one file, one record.
class TPropertyStoreCore {
 public:
  // Loads the file silently. S_OK; S_FALSE when the load failed (the handler
  // then answers empty values and refuses to write).
  THResult Initialize(const std::filesystem::path& fileName);
  std::uint32_t GetCount() const { return kEnumeratedPropertyCount; }
  THResult GetAt(std::uint32_t index, TPropKey& key) const;
  // An unknown key answers S_OK with an empty value.
  THResult GetValue(const TPropKey& key, TPropValue& value) const;
  // E_FAIL when the file could not be loaded.
  THResult SetValue(const TPropKey& key, const TPropValue& value);
  // Saves the whole record; E_FAIL when the load had failed (nothing is
  // written then) or the save failed.
  THResult Commit();
  THResult IsPropertyWritable(const TPropKey& key) const;

  const TFileTagData& TagData() const { return FFileTagData; }
  bool Loaded() const { return FLoaded; }

 private:
  std::filesystem::path FFileName;
  TFileTagData FFileTagData;
  bool FLoaded = false;
};

}  // namespace quillora::shellext
