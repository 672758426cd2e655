/*
 * Turns a mask of tokens such as %1 or %aa into a new file name from a file's tag record, fits
 * that name into the file system's path and name limits, finds a numbered free variant when the
 * name is taken, and moves the file. BuildName does the filling, cleaning and fitting.
 * BuildNewFileName exposes it, and TRenamer::RenameFile chains tag loading, BuildName,
 * MakeUniqueFileName and the move. In a dry run the renamer keeps the names it handed out in
 * FPlanned, so later files of the same run treat them as taken. The rest formats the report and
 * caption, edits the saved mask list and reads and writes the mask settings in the registry.
 */
#include "UnitFormRenameFiles.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "UnitMiscFunctions.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnStringsUtils.h"

namespace quillora::app {

namespace fs = std::filesystem;

namespace {

// Numbers of the tries of MakeUniqueFileName.
constexpr int kMaxUniqueNumber = 9999;
// The first line of a comment is cut to this many characters.
constexpr std::size_t kMaxCommentChars = 70;

// Every token of the mask is first prefixed with this marker, and afterwards only marker plus
// token is filled in. The mask and the tag texts pass through ReplaceBackslashes first. So a tag
// value such as "%2" cannot be taken for a token and filled in a second time.
const char16_t kMarker[] = u":\\/";  // cannot occur once every "\" is gone

// Scanning goes on after each inserted piece, so a with that contains what is not replaced again:
// "aaa" with "a" → "aa" gives "aaaaaa". An empty what would never advance, hence the early return.
void ReplaceAll(std::u16string& text, std::u16string_view what, std::u16string_view with) {
  if (what.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(what, at)) != std::u16string::npos) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The first count characters (a surrogate pair stays whole or goes whole).
std::u16string CutChars(std::u16string_view s, std::size_t count) {
  if (s.size() <= count) return std::u16string(s);
  std::size_t end = count;
  // If the cut would fall between the two halves of a surrogate pair, one unit less is kept. With
  // count 3 and a pair at units 2 and 3, the result has 2 units.
  if (end > 0 && IsHighSurrogate(s[end - 1]) && IsLowSurrogate(s[end])) --end;
  return std::u16string(s.substr(0, end));
}

// "3/12" gives "03"; "12" stays.
std::u16string NumberVariable(std::u16string_view value) {
  // Takes everything before the first slash, or the whole text when there is none. An empty value
  // stays empty, since only a one-character number gets the leading zero.
  std::u16string number(value.substr(0, value.find(u'/')));
  if (number.size() == 1) number = u"0" + number;
  return ReplaceBackslashes(number);
}

std::u16string FirstLine(std::u16string_view text) {
  // Stops at whichever of CR or LF comes first; a text with no line end is returned whole.
  return std::u16string(text.substr(0, text.find_first_of(u"\r\n")));
}

// Characters below 32 and DEL have no place in a file name.
std::u16string RemoveControlChars(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char16_t c : s)
    if (c >= 32 && c != 0x7F) out += c;
  return out;
}

std::size_t Measure(std::u16string_view s, const TNameLimits& limits) {
  // Counts UTF-8 bytes when the limits ask for it, otherwise UTF-16 units: "é" counts 2 in the
  // first case and 1 in the second.
  return limits.CountUtf8Bytes ? Utf16ToUtf8(s).size() : s.size();
}

// Cuts the stem, character by character from its end, until stem + tail
// is at most room long; trailing blanks go too. Nothing when no stem is
// left.
std::optional<std::u16string> FitStem(std::u16string stem, std::u16string_view tail, std::size_t room,
                                       const TNameLimits& limits) {
  const std::size_t tailLength = Measure(tail, limits);
  // A tail that alone fills the room leaves nothing for the stem. For example, room 20 with tail
  // ".mp3" leaves a budget of 16 for the stem.
  if (tailLength >= room) return std::nullopt;
  const std::size_t budget = room - tailLength;
  if (Measure(stem, limits) > budget) {
    while (!stem.empty() && Measure(stem, limits) > budget) {
      std::size_t drop = 1;
      // A low surrogate preceded by a high one is dropped as a pair, so the cut never leaves half
      // a character.
      if (stem.size() >= 2 && IsLowSurrogate(stem.back()) && IsHighSurrogate(stem[stem.size() - 2])) drop = 2;
      stem.erase(stem.size() - drop);
    }
    // Trimming happens only after a cut, so a stem that already fits keeps its trailing blanks.
    stem = TrimRight(stem);
  }
  if (IsBlank(stem)) return std::nullopt;
  return stem;
}

// How much room a name has in its folder.
std::size_t NameRoom(const fs::path& folder, const TNameLimits& limits) {
  // Example with UTF-16 counting and a folder text of 8 units: used is 9 with the separator, 259 −
  // 9 = 250, so the name gets min(255, 250) = 250. An empty folder adds no separator. A folder
  // that already reaches MaxPath gives 0, which FitStem always rejects.
  const std::u16string folderText = FileNameText(folder);
  std::size_t used = Measure(folderText, limits);
  if (!folderText.empty()) used += 1;  // the separator
  if (used >= limits.MaxPath) return 0;
  return std::min(limits.MaxName, limits.MaxPath - used);
}

// True for "", "." and "..", and for any run of dots only.
bool OnlyDots(std::u16string_view name) { return name.find_first_not_of(u'.') == std::u16string_view::npos; }

// Result of BuildName: Status says why no name was made, and Path is set only together with
// Renamed.
struct TBuiltName {
  TRenameStatus Status = TRenameStatus::NoName;
  fs::path Path;
};

TBuiltName BuildName(const TFileTagData& tag, int position, const fs::path& present, std::u16string_view mask,
                     const TNameLimits& limits) {
  TBuiltName out;
  // A record with no tag keeps the default NoName.
  if (!tag.TagExists) return out;
  static const std::u16string_view kMarkerOrder[] = {u"%1", u"%2", u"%3",  u"%4",  u"%5",  u"%6",  u"%7",
                                                     u"%8", u"%9", u"%0",  u"%t",  u"%b",  u"%#",  u"%aa",
                                                     u"%co", u"%cp", u"%rt", u"%md", u"%lb", u"%rb"};
  // The mask's own backslashes become "_" before the markers go in, so the mask cannot already
  // contain the marker.
  std::u16string text = ReplaceBackslashes(mask);
  for (std::u16string_view token : kMarkerOrder) ReplaceAll(text, token, std::u16string(kMarker) + std::u16string(token));

  const fs::path fileName = present.filename();
  const std::u16string presentStem = FileNameText(fileName.stem());
  const std::u16string extension = FileNameText(fileName.extension());
  // %8 is the position padded to two digits: 0 gives "00", 7 gives "07", and 123 stays "123".
  std::u16string number = IntToStr(position);
  if (number.size() < 2) number.insert(0, 2 - number.size(), u'0');
  std::u16string bitrate = IntToStr(tag.FileProperties.Bitrate);
  // A VBR file gets "VBR" in front of its bitrate, e.g. "VBR192".
  if (tag.FileProperties.IsVBR) bitrate.insert(0, u"VBR");
  std::u16string playTime = FormatDuration(tag.FileProperties.Duration);
  // The colons of the duration become dashes, since a colon is not allowed in a Windows file name.
  for (char16_t& c : playTime)
    if (c == u':') c = u'-';

  // Tag texts and the present stem pass through ReplaceBackslashes, so none of them can bring in
  // the marker. The comment value is its first line, cut to kMaxCommentChars units.
  const std::pair<std::u16string_view, std::u16string> values[] = {
      {u"%1", ReplaceBackslashes(tag.Artist)},
      {u"%2", ReplaceBackslashes(tag.Title)},
      {u"%3", ReplaceBackslashes(tag.Album)},
      {u"%4", ReplaceBackslashes(tag.Year)},
      {u"%5", ReplaceBackslashes(tag.Genre)},
      {u"%co", ReplaceBackslashes(tag.Conductor)},
      {u"%aa", ReplaceBackslashes(tag.AlbumArtist)},
      {u"%cp", ReplaceBackslashes(tag.Composer)},
      {u"%rt", ReplaceBackslashes(tag.ReleaseTime)},
      {u"%md", ReplaceBackslashes(tag.Mood)},
      {u"%lb", ReplaceBackslashes(tag.LabelTitle)},
      {u"%rb", ReplaceBackslashes(tag.RemixedBy)},
      {u"%6", NumberVariable(tag.TrackNr)},
      {u"%#", NumberVariable(tag.DiscNr)},
      {u"%7", ReplaceBackslashes(presentStem)},
      {u"%8", number},
      {u"%9", ReplaceBackslashes(CutChars(FirstLine(tag.Comment), kMaxCommentChars))},
      {u"%0", bitrate},
      {u"%t", playTime},
      {u"%b", ReplaceBackslashes(tag.BPM)},
  };
  // Both tables hold the same twenty tokens, so every marker set in the first pass gets filled
  // here.
  for (const auto& [token, value] : values)
    ReplaceAll(text, std::u16string(kMarker) + std::u16string(token), value);

  // A mask that fills in to nothing but blanks gives NoName.
  if (IsBlank(text)) return out;
  // Cleaning order: invalid name characters first, then control characters, then blanks at both
  // ends.
  std::u16string stem = Trim(RemoveControlChars(RemoveInvalidFileNameChars(text)));
  // A stem that, together with the extension, is only dots ("." or "..") would name the folder or
  // its parent, so it gives NoName.
  if (stem.empty() || OnlyDots(stem + extension)) return out;

  const fs::path folder = present.parent_path();
  // The extension stays whole and only the stem is cut. When not even one character of stem fits,
  // the status becomes NoRoom.
  auto fitted = FitStem(std::move(stem), extension, NameRoom(folder, limits), limits);
  if (!fitted) {
    out.Status = TRenameStatus::NoRoom;
    return out;
  }
  out.Status = TRenameStatus::Renamed;
  out.Path = folder / PathOfText(*fitted + extension);
  return out;
}

}  // namespace

const std::vector<TMaskVariable>& MaskVariables() {
  // One static list, built on first use; its views point at string literals, so they stay valid.
  static const std::vector<TMaskVariable> variables = {
      {u"%1", u"Artist (%1)", u"<Artist>"},
      {u"%2", u"Title (%2)", u"<Title>"},
      {u"%3", u"Album (%3)", u"<Album>"},
      {u"%4", u"Year (%4)", u"<Year>"},
      {u"%5", u"Genre (%5)", u"<Genre>"},
      {u"%6", u"Track # (%6)", u"<Track #>"},
      {u"%7", u"File name (%7)", u"<File name>"},
      {u"%8", u"File number (%8)", u"<File number>"},
      {u"%9", u"Comment (%9)", u"<Comment>"},
      {u"%0", u"Bitrate (%0)", u"<Bitrate>"},
      {u"%t", u"Play time (%t)", u"<Play time>"},
      {u"%b", u"BPM (%b)", u"<BPM>"},
      {u"%cp", u"Composer (%cp)", u"<Composer>"},
      {u"%aa", u"A. Artist (%aa)", u"<Album Artist>"},
      {u"%co", u"Conductor (%co)", u"<Conductor>"},
      {u"%#", u"Disc # (%#)", u"<Disc #>"},
      {u"%rt", u"Release Time (%rt)", u"<Release Time>"},
      {u"%md", u"Mood (%md)", u"<Mood>"},
      {u"%lb", u"Label (%lb)", u"<Label>"},
      {u"%rb", u"Remixed by (%rb)", u"<Remixed by>"},
  };
  return variables;
}

std::u16string ReplaceBackslashes(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c == u'\\') c = u'_';
  return out;
}

std::u16string RenamePreview(std::u16string_view mask) {
  static const std::u16string_view kOrder[] = {u"%1", u"%2", u"%3",  u"%4",  u"%5",  u"%6",  u"%7",
                                               u"%8", u"%9", u"%0",  u"%b",  u"%t",  u"%#",  u"%aa",
                                               u"%co", u"%cp", u"%rt", u"%md", u"%lb", u"%rb"};
  std::u16string text(mask);
  // Each token's preview name is looked up in MaskVariables. Preview names contain no "%", so one
  // replacement cannot create another token.
  for (std::u16string_view token : kOrder)
    for (const auto& v : MaskVariables())
      if (v.Token == token) ReplaceAll(text, token, v.PreviewName);
  // Backslashes become "_" and invalid characters go, as for real names. Control-character
  // removal, trimming and length fitting are not done here.
  return RemoveInvalidFileNameChars(ReplaceBackslashes(text)) + u".mp3";
}

// 259 units of path and 255 per name, counted in UTF-16 units.
TNameLimits WindowsNameLimits() { return TNameLimits{259, 255, false}; }

TNameLimits NativeNameLimits() {
#ifdef _WIN32
  return WindowsNameLimits();
#else
  // Other systems: 4095 bytes of path and 255 per name, counted in UTF-8 bytes.
  return TNameLimits{4095, 255, true};
#endif
}

std::optional<fs::path> BuildNewFileName(const TFileTagData& tagData, int position, const fs::path& present,
                                         std::u16string_view mask, const TNameLimits& limits) {
  TBuiltName built = BuildName(tagData, position, present, mask, limits);
  // NoName and NoRoom both come back as nothing; the distinction is lost here.
  if (built.Status != TRenameStatus::Renamed) return std::nullopt;
  return built.Path;
}

std::optional<fs::path> MakeUniqueFileName(const fs::path& wanted, const fs::path& present, const TNameTaken& taken,
                                           const TNameLimits& limits) {
  const fs::path folder = wanted.parent_path();
  const std::u16string stem = FileNameText(wanted.filename().stem());
  const std::u16string extension = FileNameText(wanted.filename().extension());
  const std::size_t room = NameRoom(folder, limits);
  // For "Song.mp3" the tries are "Song (1).mp3", "Song (2).mp3" and so on. The tail only grows
  // with n, so the first try whose stem cannot fit ends the search.
  for (int n = 1; n <= kMaxUniqueNumber; ++n) {
    const std::u16string tail = u" (" + IntToStr(n) + u")" + extension;
    auto fitted = FitStem(stem, tail, room, limits);
    if (!fitted) return std::nullopt;
    const fs::path candidate = folder / PathOfText(*fitted + tail);
    // The present file's own name counts as free, so a file that already bears the numbered name
    // finds it again.
    if (IsSameFile(candidate, present) || !taken(candidate)) return candidate;
  }
  return std::nullopt;
}

bool IsSameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Any error, such as either name not existing, gives false.
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

bool NameExists(const fs::path& name) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(name, ec);
  // Only a definite not_found counts as free. symlink_status does not follow links, so a dangling
  // link counts as existing.
  if (status.type() == fs::file_type::not_found) return false;
  return true;  // there, or not to be told apart from there
}

// ---- renaming ------------------------------------------------------------------

TTagLoader DefaultTagLoader() {
  // Reads the tags only; nullptr is passed for the cover output.
  return [](TFileTagData& tagData, const fs::path& file) { return LoadTagsFromFile(tagData, file, nullptr, false); };
}

TRenamer::TRenamer(std::u16string mask, bool dryRun, TTagLoader load, TNameLimits limits)
    : FMask(std::move(mask)), FDryRun(dryRun), FLoad(std::move(load)), FLimits(limits) {}

bool TRenamer::Taken(const fs::path& name) const {
  // Planned names are stored and looked up in lexically normal form, so "a/./b.mp3" and "a/b.mp3"
  // match.
  return NameExists(name) || FPlanned.count(name.lexically_normal()) > 0;
}

TRenameOutcome TRenamer::RenameFile(const fs::path& file, int position) {
  TRenameOutcome outcome;
  // Each early return leaves NewPath empty.
  if (!FileExists(file)) {
    outcome.Status = TRenameStatus::Missing;
    return outcome;
  }
  TFileTagData tagData;
  if (!FLoad(tagData, file)) {
    outcome.Status = TRenameStatus::LoadFailed;
    return outcome;
  }
  TBuiltName built = BuildName(tagData, position, file, FMask, FLimits);
  if (built.Status != TRenameStatus::Renamed) {
    outcome.Status = built.Status;
    return outcome;
  }
  fs::path target = built.Path;
  // When the target leads to the file itself, for example when only the letter case differs on a
  // case-ignoring file system, it is not treated as taken and keeps its exact spelling.
  if (!IsSameFile(target, file) && Taken(target)) {
    auto unique = MakeUniqueFileName(target, file, [this](const fs::path& p) { return Taken(p); }, FLimits);
    if (!unique) {
      outcome.Status = TRenameStatus::NoRoom;
      return outcome;
    }
    target = *unique;
  }
  outcome.NewPath = target;
  // The name it has already (in the very same spelling) needs no move.
  if (IsSameFile(target, file) && FileNameText(target.filename()) == FileNameText(file.filename())) {
    outcome.Status = TRenameStatus::Renamed;
    return outcome;
  }
  // A dry run reports Renamed and reserves the name for the rest of the run without touching the
  // disk.
  if (FDryRun) {
    FPlanned.insert(target.lexically_normal());
    outcome.Status = TRenameStatus::Renamed;
    return outcome;
  }
  // A name that was taken between the check and the move ends as MoveFailed, carrying the system's
  // error code.
  if (MoveFileNoReplace(file, target)) {
    outcome.Status = TRenameStatus::Renamed;
  } else {
    outcome.Status = TRenameStatus::MoveFailed;
    outcome.SystemError = LastSystemErrorCode();
  }
  return outcome;
}

TRenameReport RenameFiles(const std::vector<fs::path>& files, std::u16string_view mask, bool dryRun,
                          const TTagLoader& load) {
  TRenameReport report;
  report.Total = static_cast<int>(files.size());
  // One renamer serves the whole list, so a dry run's planned names carry from file to file; the
  // limits are the native ones.
  TRenamer renamer(std::u16string(mask), dryRun, load);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The index is the position used for %8, starting at 0.
    report.Outcomes.push_back(renamer.RenameFile(files[i], static_cast<int>(i)));
    if (report.Outcomes.back().Status == TRenameStatus::Renamed) ++report.Renamed;
  }
  return report;
}

std::u16string RenameReportText(int renamed, int total) {
  std::u16string text = u"从 %d %d 个文件已成功更名";
  const std::u16string numbers[] = {IntToStr(renamed), IntToStr(total)};
  // The first "%d" gets renamed and the next one total: 3 and 5 give "从 3 5 …". If the text holds
  // fewer markers, the loop stops early.
  std::size_t at = 0;
  for (const auto& n : numbers) {
    at = text.find(u"%d", at);
    if (at == std::u16string::npos) break;
    text.replace(at, 2, n);
    at += n.size();
  }
  return text;
}

std::u16string RenameWindowCaption(int files) {
  std::u16string text = u"重命名 [%d 文件(s)]";
  // The single "%d" becomes the file count, and the program name goes in front.
  text.replace(text.find(u"%d"), 2, IntToStr(files));
  return u"Quillora " + text;
}

// ---- saved masks -------------------------------------------------------------

int SaveMaskToList(std::vector<std::u16string>& masks, const std::u16string& mask) {
  // A blank mask returns -1 and leaves the list as it is. For example, ["a","b"] with "b" saved
  // becomes ["b","a"].
  if (IsBlank(mask)) return -1;
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (masks[i] == mask) {
      masks.erase(masks.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  masks.insert(masks.begin(), mask);
  return 0;
}

int RemoveMaskFromList(std::vector<std::u16string>& masks, int selected) {
  // With three entries, deleting index 2 returns 1 and deleting index 0 returns 0.
  if (selected < 0 || selected >= static_cast<int>(masks.size())) return -1;
  masks.erase(masks.begin() + selected);
  if (masks.empty()) return -1;
  return std::min(selected, static_cast<int>(masks.size()) - 1);
}

int MoveMaskInList(std::vector<std::u16string>& masks, int selected, int delta) {
  if (selected < 0 || selected >= static_cast<int>(masks.size())) return selected;
  // Only the sign of delta counts: any negative value moves up one place, and zero or any positive
  // value moves down one place.
  const int to = selected + (delta < 0 ? -1 : 1);
  if (to < 0 || to >= static_cast<int>(masks.size())) return selected;
  std::swap(masks[selected], masks[to]);
  return to;
}

TRenameSettings LoadRenameSettings(IRegistry& registry) {
  TRenameSettings settings;
  const std::u16string key = shellext::kProgramSettingsKey;
  if (auto v = registry.ReadValue(TRegRoot::CurrentUser, key, kRenameMaskValue); v && v->Type == TRegValueType::String)
    settings.Mask = v->String;
  // The reading ends the list at its first empty string.
  if (auto v = registry.ReadValue(TRegRoot::CurrentUser, key, kRenameMasksValue);
      v && v->Type == TRegValueType::MultiString)
    settings.Masks = v->Strings;
  return settings;
}

bool StoreRenameSettings(IRegistry& registry, const std::u16string& mask, const std::vector<std::u16string>& masks) {
  const std::u16string key = shellext::kProgramSettingsKey;
  std::vector<std::u16string> kept;
  // Empty entries are dropped before writing, matching the read side, which stops at the first
  // empty string.
  for (const auto& m : masks)
    if (!m.empty()) kept.push_back(m);
  bool ok = registry.WriteValue(TRegRoot::CurrentUser, key, kRenameMaskValue, TRegValue::Text(mask));
  // Both writes are always attempted. The second runs even when the first failed, and ok stays
  // true only if both succeeded.
  ok = registry.WriteValue(TRegRoot::CurrentUser, key, kRenameMasksValue, TRegValue::Multi(std::move(kept))) && ok;
  return ok;
}

}  // namespace quillora::app
