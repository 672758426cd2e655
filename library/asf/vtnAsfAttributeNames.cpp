// Display names of the attributes that Windows Media programs define, for
// an editor of raw attributes.
#include <cctype>

#include "vtnFileAsf.h"

namespace quillora {

namespace {

// These are Content Description names. They match before the attribute list and come back spelled
// as stored here, with the text editor.
const char* const kContentDescriptionNames[] = {"Title", "Author", "Description", "Rating", "Copyright"};

// An input is matched against these names ignoring ASCII case. A match without an entry in
// kSpecialNames gets a display name from DisplayNameOf.
const char* const kAttributeNames[] = {
    "WM/AlbumTitle", "WM/Track", "WM/PromotionURL", "WM/AlbumCoverURL", "WM/Genre", "WM/Year", "WM/GenreID",
    "WM/MCDI", "WM/Composer", "WM/Lyrics", "WM/TrackNumber", "WM/ToolName", "WM/ToolVersion", "WM/AlbumArtist",
    "WM/Writer", "WM/Conductor", "WM/Producer", "WM/Director", "WM/ContentGroupDescription", "WM/SubTitle",
    "WM/PartOfSet", "WM/ProtectionType", "WM/VideoHeight", "WM/VideoWidth", "WM/Period", "WM/Category",
    "WM/Picture", "WM/Lyrics_Synchronised", "WM/OriginalLyricist", "WM/OriginalArtist", "WM/OriginalAlbumTitle",
    "WM/OriginalReleaseYear", "WM/OriginalFilename", "WM/Publisher", "WM/EncodedBy", "WM/EncodingSettings",
    "WM/EncodingTime", "WM/AuthorURL", "WM/UserWebURL", "WM/AudioFileURL", "WM/AudioSourceURL", "WM/Language",
    "WM/ParentalRating", "WM/BeatsPerMinute", "WM/InitialKey", "WM/Mood", "WM/Text", "WM/DVDID", "WM/WMContentID",
    "WM/WMCollectionID", "WM/WMCollectionGroupID", "WM/UniqueFileIdentifier", "WM/ModifiedBy",
    "WM/RadioStationName", "WM/RadioStationOwner", "WM/PlaylistDelay", "WM/Codec", "WM/DRM", "WM/ISRC",
    "WM/Provider", "WM/ProviderRating", "WM/ProviderStyle", "WM/ContentDistributor", "WM/SubscriptionContentID",
    "WM/WMADRCPeakReference", "WM/WMADRCPeakTarget", "WM/WMADRCAverageReference", "WM/WMADRCAverageTarget",
    "WM/URL", "WM/BPM", "WM/CodedBy",
};

// Fixed display names and editor kinds for attributes whose generated name would not read well.
struct TSpecialName {
  const char* Attribute;
  const char* Display;
  TAtributeEditorType Editor;
};

const TSpecialName kSpecialNames[] = {
    {"WM/AlbumTitle", "Album", TAtributeEditorType::AED_Text},
    {"WM/AlbumArtist", "Album primary artist", TAtributeEditorType::AED_Text},
    {"WM/GenreID", "Genre ID", TAtributeEditorType::AED_Combo},
    {"WM/Genre", "Genre", TAtributeEditorType::AED_Combo},
    {"WM/Lyrics", "Lyrics", TAtributeEditorType::AED_Memo},
    {"WM/Lyrics_Synchronised", "Synchronised lyrics", TAtributeEditorType::AED_Memo},
    {"WM/DVDID", "DVD ID", TAtributeEditorType::AED_Text},
    {"WM/WMContentID", "Content ID", TAtributeEditorType::AED_Text},
    {"WM/WMCollectionID", "Collection ID", TAtributeEditorType::AED_Text},
    {"WM/WMCollectionGroupID", "Collection group ID", TAtributeEditorType::AED_Text},
    {"WM/WMADRCPeakReference", "DRC peak reference", TAtributeEditorType::AED_Text},
    {"WM/WMADRCPeakTarget", "DRC peak target", TAtributeEditorType::AED_Text},
    {"WM/WMADRCAverageReference", "DRC average reference", TAtributeEditorType::AED_Text},
    {"WM/WMADRCAverageTarget", "DRC average target", TAtributeEditorType::AED_Text},
    {"WM/SubTitle", "Subtitle", TAtributeEditorType::AED_Text},
    {"WM/CodedBy", "Encoded by", TAtributeEditorType::AED_Text},
};

// These are ASCII-only tests, so the result does not depend on the locale.
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// "WM/AlbumCoverURL" gives "Album cover URL": words start at a capital
// after a lower-case letter; words after the first are lower-cased unless
// written in capitals throughout.
std::string DisplayNameOf(std::string_view attribute) {
  // Drops the three-character "WM/" prefix, which every entry of kAttributeNames has.
  const std::string_view name = attribute.substr(3);
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A word starts only at a capital following a lower-case letter, so runs of capitals stay
    // together. "PromotionURL" splits into "Promotion" and "URL".
    if (i > 0 && IsUpper(name[i]) && IsLower(name[i - 1])) words.emplace_back();
    words.back() += name[i];
  }
  std::string out;
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::string word = words[w];
    bool allCapitals = true;
    for (char c : word) allCapitals = allCapitals && !IsLower(c);
    // The first word keeps its case, and so does an all-capital word. "AlbumCoverURL" becomes
    // "Album cover URL".
    if (w > 0 && !allCapitals)
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w > 0) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

// Returns true with the display name and editor kind of a known attribute. Otherwise it returns
// false, leaving the name empty and the editor as text. Surrounding blanks in the input are
// ignored.
bool GetAtributeName(std::string& name, TAtributeEditorType& editorType, std::u16string_view atribute) {
  editorType = TAtributeEditorType::AED_Text;
  name.clear();
  const std::u16string wanted = Trim(atribute);
  for (const char* n : kContentDescriptionNames)
    if (SameTextAscii(wanted, U16(n))) {
      name = n;
      return true;
    }
  for (const char* n : kAttributeNames) {
    if (!SameTextAscii(wanted, U16(n))) continue;
    // The special names are compared with the table's own spelling, so the input's case does not
    // affect this lookup.
    for (const auto& s : kSpecialNames)
      if (std::string_view(s.Attribute) == n) {
        name = s.Display;
        editorType = s.Editor;
        return true;
      }
    name = DisplayNameOf(n);
    return true;
  }
  return false;
}

}  // namespace quillora
