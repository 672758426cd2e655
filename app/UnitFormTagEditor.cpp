/*
 * Describes every field of the tag editor in one table, converts between a tag record and the
 * editor's field values, and runs a session that loads, shows and saves the tags of one file or of
 * many at once. EditorFields gives each field an id, a page, control names, a kind and, for text
 * fields, an accessor into TFileTagData. FieldsFromRecord, FieldsToRecord and ApplyTickedFields
 * walk that table, while rating and video kind travel as list indexes. TTagEditorSession::Show
 * loads the working file and returns the starting fields, and ViewState derives which controls are
 * visible and enabled. Save, SaveAndMove, SaveAllFiles and RemoveTag write back.
 */
#include "UnitFormTagEditor.h"

#include <algorithm>

#include "UnitQuilloraTextConstants.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnTagID3v1.h"

namespace quillora::app {

namespace fs = std::filesystem;

namespace {

// Makes a captureless lambda that returns a reference to one member of the record, so the same
// accessor both reads a field into the editor and writes it back.
#define QL_TEXT(expr) [](TFileTagData& r) -> std::u16string& { return r.expr; }

using K = TFieldControlKind;
using P = TEditorPage;
using V = TFieldValueKind;

// Row ids are grouped by page: 1xx General, 201 Lyrics, 3xx Additional, 4xx MoreAdditional, 5xx
// Sorting. Rating and video kind have a nullptr accessor because their values travel as list
// indexes in ApplyField. ViewState adds fixed offsets to these ids to reach each row's label,
// checkbox and link button.
std::vector<TFieldDef> BuildFieldTable() {
  const V T = V::Text;
  return {
      {101, P::General, u"标题", "EditTitle", "CheckBoxTitle", K::Edit, false, 0, false, T, "Title", QL_TEXT(Title)},
      {102, P::General, u"艺术家", "EditArtist", "CheckBoxArtist", K::Edit, false, 0, false, T, "Artist",
       QL_TEXT(Artist)},
      {103, P::General, u"专辑", "EditAlbum", "CheckBoxAlbum", K::Edit, false, 0, false, T, "Album", QL_TEXT(Album)},
      {104, P::General, u"年代", "EditYear", "CheckBoxYear", K::Edit, false, 0, false, T, "Year", QL_TEXT(Year)},
      {105, P::General, u"流派", "ComboBoxGenre", "CheckBoxGenre", K::ComboEdit, true, 0, false, T, "Genre",
       QL_TEXT(Genre)},
      {106, P::General, u"注释", "MemoComment", "CheckBoxComment", K::Memo, false, 0, false, T, "Comment",
       QL_TEXT(Comment)},
      {107, P::General, u"作曲家", "EditComposer", "CheckBoxComposer", K::Edit, false, 0, false, T, "Composer",
       QL_TEXT(Composer)},
      {108, P::General, u"原艺术家", "EditOrigArtist", "CheckBoxOrigArtist", K::Edit, false, 0, false, T,
       "OrigArtist", QL_TEXT(OrigArtist)},
      {109, P::General, u"版权", "EditCopyright", "CheckBoxCopyright", K::Edit, false, 0, false, T, "Copyright",
       QL_TEXT(Copyright)},
      {110, P::General, u"链接", "EditUrl", "CheckBoxUrl", K::LinkEdit, false, 0, false, T, "URL", QL_TEXT(URL)},
      {111, P::General, u"编码", "EditEncodedBy", "CheckBoxEncodedBy", K::Edit, false, 0, false, T, "EncodedBy",
       QL_TEXT(EncodedBy)},
      {112, P::General, u"音轨 #", "ComboBoxTrackNr", "CheckBoxTrackNr", K::ComboEdit, false, 0, false, T, "TrackNr",
       QL_TEXT(TrackNr)},
      {113, P::General, u"CD号 #", "EditDiskNr", "CheckBoxDiskNr", K::Edit, false, 0, false, T, "DiscNr",
       QL_TEXT(DiscNr)},
      {114, P::General, u"评分", "ComboBoxRating", "CheckBoxRating", K::ComboFixed, false, 0, false, V::Rating,
       "Rating", nullptr},
      {115, P::General, u"基调", "ComboBoxMood", "CheckBoxMood", K::ComboEdit, true, 0, false, T, "Mood",
       QL_TEXT(Mood)},
      {116, P::General, u"BPM", "EditBpm", "CheckBoxBpm", K::Edit, false, 0, false, T, "BPM", QL_TEXT(BPM)},
      {201, P::Lyrics, u"", "MemoLyrics", "CheckBoxLyrics", K::MemoLyrics, false, 0, false, T, "Lyrics",
       QL_TEXT(Lyrics)},
      {301, P::Additional, u"专辑艺术家", "EditOrchestra", "CheckBoxAlbumArtist", K::Edit, false, 0, false, T,
       "AlbumArtist", QL_TEXT(AlbumArtist)},
      {302, P::Additional, u"指挥", "EditConductor", "CheckBoxConductor", K::Edit, false, 0, false, T, "Conductor",
       QL_TEXT(Conductor)},
      {303, P::Additional, u"作词", "EditLyricist", "CheckBoxLyricist", K::Edit, false, 0, false, T, "Lyricist",
       QL_TEXT(Lyricist)},
      {304, P::Additional, u"原作词", "EditOriginalLyricist", "CheckBoxOriginalLyricist", K::Edit, false, 0, false,
       T, "OrigLyricist", QL_TEXT(OrigLyricist)},
      {305, P::Additional, u"标签", "EditLabel", "CheckBoxLabel", K::Edit, false, 0, false, T, "LabelTitle",
       QL_TEXT(LabelTitle)},
      {306, P::Additional, u"电台名称", "EditRadioStationName", "CheckBoxRadioStationName", K::Edit, false, 0, false,
       T, "RadioName", QL_TEXT(RadioName)},
      {307, P::Additional, u"音频文件信息网页", "ButtonedEditFilePage", "CheckBoxFileInformationWebpage", K::LinkEdit,
       false, 0, false, T, "FilePage", QL_TEXT(FilePage)},
      {308, P::Additional, u"艺术家网页信息", "ButtonedEditArtistWebpage", "CheckBoxArtistWebpage", K::LinkEdit,
       false, 0, false, T, "ArtistPage", QL_TEXT(ArtistPage)},
      {309, P::Additional, u"音频文件来源网页", "ButtonedEditAudioSourcePage", "CheckBoxAudioSourcePage",
       K::LinkEdit, false, 0, false, T, "SourcePage", QL_TEXT(SourcePage)},
      {310, P::Additional, u"电台网页", "ButtonedEditRadioStationPage", "CheckBoxRadioStationPage", K::LinkEdit,
       false, 0, false, T, "RadioPage", QL_TEXT(RadioPage)},
      {311, P::Additional, u"CD购买网页", "ButtonedEditBuyCdWebpage", "CheckBoxBuyCdWebpage", K::LinkEdit, false, 0,
       false, T, "BuyPage", QL_TEXT(BuyPage)},
      {312, P::Additional, u"ISRC #", "EditISRC", "CheckBoxIsrcNr", K::Edit, false, 0, false, T, "ISRC",
       QL_TEXT(ISRC)},
      {313, P::Additional, u"编目 #", "EditCatalogNr", "CheckBoxCatalogNr", K::Edit, false, 0, false, T, "CatalogNr",
       QL_TEXT(CatalogNr)},
      {314, P::Additional, u"混音", "EditRemixedBy", "CheckBoxRemixedBy", K::Edit, false, 0, false, T, "RemixedBy",
       QL_TEXT(RemixedBy)},
      {315, P::Additional, u"初始KEY", "EditInitialKey", "CheckBoxInitialKey", K::Edit, false, 0, false, T,
       "InitialKey", QL_TEXT(InitialKey)},
      {401, P::MoreAdditional, u"分组", "EditGrouping", "CheckBoxGrouping", K::Edit, false, 0, false, T, "Grouping",
       QL_TEXT(Grouping)},
      {402, P::MoreAdditional, u"副标题", "EditSubtitle", "CheckBoxSubtitle", K::Edit, false, 0, false, T,
       "Subtitle", QL_TEXT(Subtitle)},
      {403, P::MoreAdditional, u"发布时间", "EditReleaseTime", "CheckBoxReleaseTime", K::Edit, false, 0, false, T,
       "ReleaseTime", QL_TEXT(ReleaseTime)},
      {404, P::MoreAdditional, u"播客类别", "EditPodcastCategory", "CheckBoxPodcastCategory", K::Edit, false, 0,
       false, T, "PodcastCategory", QL_TEXT(PodcastCategory)},
      {405, P::MoreAdditional, u"播客描述", "EditPodcastDescription", "CheckBoxPodcastDescription", K::Edit, false, 0,
       false, T, "PodcastDescription", QL_TEXT(PodcastDescription)},
      {406, P::MoreAdditional, u"播客 ID", "EditPodcastID", "CheckBoxPodcastID", K::Edit, false, 0, false, T,
       "PodcastID", QL_TEXT(PodcastID)},
      {407, P::MoreAdditional, u"播客 URL", "ButtonedEditPodcastURL", "CheckBoxPodcastURL", K::LinkEdit, false, 0,
       false, T, "PodcastURL", QL_TEXT(PodcastURL)},
      {408, P::MoreAdditional, u"音乐/视频类", "ComboBoxVideoKind", "CheckBoxVideoKind", K::ComboFixed, false, 0,
       false, V::VideoKind, "VideoKind", nullptr},
      {409, P::MoreAdditional, u"显示标题", "EditShowTitle", "CheckBoxShowTitle", K::Edit, false, 0, false, T,
       "ShowTitle", QL_TEXT(ShowTitle)},
      {410, P::MoreAdditional, u"插曲 ID", "EditEpisodeID", "CheckBoxEpisodeID", K::Edit, false, 0, false, T,
       "EpisodeID", QL_TEXT(EpisodeID)},
      {411, P::MoreAdditional, u"季数", "EditSeasonNumber", "CheckBoxSeasonNumber", K::Edit, false, 9, true, T,
       "SeasonNumber", QL_TEXT(SeasonNumber)},
      {412, P::MoreAdditional, u"季#", "EditEpisodeNumber", "CheckBoxEpisodeNumber", K::Edit, false, 9, true, T,
       "EpisodeNumber", QL_TEXT(EpisodeNumber)},
      {501, P::Sorting, u"标题分类", "EditSortTitle", "CheckBoxSortTitle", K::Edit, false, 0, false, T,
       "Sorting.Title", QL_TEXT(Sorting.Title)},
      {502, P::Sorting, u"艺术家分类", "EditSortArtist", "CheckBoxSortArtist", K::Edit, false, 0, false, T,
       "Sorting.Artist", QL_TEXT(Sorting.Artist)},
      {503, P::Sorting, u"专辑艺术家分类", "EditSortAlbumArtist", "CheckBoxSortAlbumArtist", K::Edit, false, 0, false,
       T, "Sorting.AlbumArtist", QL_TEXT(Sorting.AlbumArtist)},
      {504, P::Sorting, u"专辑分类", "EditSortAlbum", "CheckBoxSortAlbum", K::Edit, false, 0, false, T,
       "Sorting.Album", QL_TEXT(Sorting.Album)},
      {505, P::Sorting, u"作曲家分类", "EditSortComposer", "CheckBoxSortComposer", K::Edit, false, 0, false, T,
       "Sorting.Composer", QL_TEXT(Sorting.Composer)},
      {506, P::Sorting, u"展示分类", "EditSortShow", "CheckBoxSortShow", K::Edit, false, 0, false, T, "Sorting.Show",
       QL_TEXT(Sorting.Show)},
  };
}

#undef QL_TEXT

// The lines of a CR LF text; a final line end gives no empty last line.
std::vector<std::u16string> SplitLines(const std::u16string& text) {
  // "a\r\nb\r\n" gives {"a","b"}, "a\r\n\r\nb" gives {"a","","b"}, and an empty text gives no
  // lines. A lone CR or LF is not a line end here.
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u"\r\n", start);
    if (end == std::u16string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Only the first match is replaced; with no match the text comes back unchanged.
std::u16string ReplaceFirst(std::u16string text, std::u16string_view what, std::u16string_view with) {
  std::size_t p = text.find(what);
  if (p != std::u16string::npos) text.replace(p, what.size(), with);
  return text;
}

// The video kind codes of the list, by index (Unknown has none).
constexpr int kVideoKindCodes[] = {0, 1, 2, 5, 6, 9, 10, 11, 14};

bool IsMpegOrApeFile(const fs::path& file) {
  // The list is one string of dot-prefixed extensions: the MPEG ones followed by the extra ones
  // written here.
  return IsExtensionInList(file, GetMpegExtensions() + u".MPC.MP+.APE.OFR.OFS.WV.TTA");
}

// Grey, the third state, leaves the flag as the record had it.
void ApplyFlag(TCheckState state, bool& flag) {
  if (state == TCheckState::Checked)
    flag = true;
  else if (state == TCheckState::Unchecked)
    flag = false;
}

// A text id with no entry writes an empty string, since TEditorFields::Text returns one. A rating
// or video kind index outside its list keeps the record's value.
void ApplyField(const TFieldDef& field, const TEditorFields& fields, TFileTagData& record) {
  switch (field.Value) {
    case TFieldValueKind::Text:
      field.Text(record) = fields.Text(field.Tag);
      break;
    case TFieldValueKind::Rating:
      record.Rating = IndexToRating(fields.RatingIndex, record.Rating);
      break;
    case TFieldValueKind::VideoKind:
      record.VideoKind = IndexToVideoKind(fields.VideoKindIndex, record.VideoKind);
      break;
  }
}

}  // namespace

const char16_t* EditorPageCaption(TEditorPage page) {
  switch (page) {
    case TEditorPage::General: return kPageGeneral;
    case TEditorPage::Lyrics: return kPageLyrics;
    case TEditorPage::Additional: return kPageAdditional;
    case TEditorPage::MoreAdditional: return kPageMoreAdditional;
    case TEditorPage::Sorting: return kPageSorting;
  }
  // A value outside the five pages gives an empty caption.
  return u"";
}

const std::vector<TFieldDef>& EditorFields() {
  // Built once on the first call; the returned reference stays valid for the rest of the program.
  static const std::vector<TFieldDef> table = BuildFieldTable();
  return table;
}

const TFieldDef* FindEditorField(int tag) {
  // Linear search over the table; nullptr when no row has the id.
  for (const TFieldDef& f : EditorFields())
    if (f.Tag == tag) return &f;
  return nullptr;
}

std::vector<std::u16string> TrackNumberItems() {
  std::vector<std::u16string> items;
  // Items "01" to "30", each made by ID3v1TrackText.
  for (int i = 1; i <= 30; ++i) items.push_back(ID3v1TrackText(static_cast<std::uint8_t>(i)));
  return items;
}

std::vector<std::u16string> MoodItems() {
  return {u"Angry", u"Groovy", u"Happy", u"Party", u"Quirky", u"Rockin",
          u"Sad", u"Soothing", u"Spooky", u"Sunday Brunch", u"Trippy", u"Work"};
}

std::vector<std::u16string> GenreItems() {
  std::vector<std::u16string> items = SplitLines(GetGenreList());
  // A list that ends with an empty line: SplitLines drops the empty piece
  // after the last line end, but the empty entry itself is a line.
  while (items.size() < kID3v1GenreCount) items.emplace_back();
  return items;
}

std::vector<std::u16string> RatingItems() { return SplitLines(GetRatingLabels()); }

std::vector<std::u16string> VideoKindItems() {
  std::vector<std::u16string> items;
  // The captions in table order, then "Unknown" last, so list index i stands for
  // kVideoKindCodes[i] for every coded entry.
  for (int code : kVideoKindCodes) items.push_back(VideoKindCaption(code));
  items.push_back(u"Unknown");
  return items;
}

// Rating 3 gives index 2; 0 or anything else outside 1..5 gives the unrated entry.
int RatingToIndex(int rating) { return (rating >= 1 && rating <= 5) ? rating - 1 : kRatingUnratedIndex; }

// Indexes 0..4 give ratings 1..5, and the unrated entry gives 0. Any other index, e.g. -1 for no
// selection, keeps the file's rating.
int IndexToRating(int index, int fileRating) {
  if (index >= 0 && index <= 4) return index + 1;
  if (index == kRatingUnratedIndex) return 0;
  return fileRating;
}

// Code 5 sits at index 3; a code not in the table gives the unknown index.
int VideoKindToIndex(int code) {
  for (int i = 0; i < static_cast<int>(std::size(kVideoKindCodes)); ++i)
    if (kVideoKindCodes[i] == code) return i;
  return kVideoKindUnknownIndex;
}

int IndexToVideoKind(int index, int fileCode) {
  // Index 3 gives code 5; a negative index or one past the table keeps the file's code.
  if (index >= 0 && index < static_cast<int>(std::size(kVideoKindCodes))) return kVideoKindCodes[index];
  return fileCode;
}

void LoadRatingLabels() {
  // Sets the six rating texts of the global WriteTagsOptions from the text constants, from rate 5
  // down to rate 0.
  WriteTagsOptions.StrC_Rate5 = kStrRate5;
  WriteTagsOptions.StrC_Rate4 = kStrRate4;
  WriteTagsOptions.StrC_Rate3 = kStrRate3;
  WriteTagsOptions.StrC_Rate2 = kStrRate2;
  WriteTagsOptions.StrC_Rate1 = kStrRate1;
  WriteTagsOptions.StrC_Rate0 = kStrRate0;
}

const std::u16string& TEditorFields::Text(int tag) const {
  // An id with no entry gets a reference to one static empty string, and nothing is added to the
  // map.
  static const std::u16string empty;
  auto it = Texts.find(tag);
  return it == Texts.end() ? empty : it->second;
}

void TEditorFields::TickAll(bool value) {
  // Starts from nothing ticked; with value true every table id is ticked. The cover tick is not
  // touched here.
  Ticked.clear();
  if (value)
    for (const TFieldDef& f : EditorFields()) Ticked.insert(f.Tag);
}

TEditorFields FieldsFromRecord(const TFileTagData& record) {
  TEditorFields fields;
  TFileTagData& r = const_cast<TFileTagData&>(record);  // the accessors only read here
  for (const TFieldDef& f : EditorFields())
    if (f.Value == TFieldValueKind::Text) fields.Texts[f.Tag] = f.Text(r);
  fields.RatingIndex = RatingToIndex(record.Rating);
  fields.VideoKindIndex = VideoKindToIndex(record.VideoKind);
  fields.Compilation = record.PartOfACompilation ? TCheckState::Checked : TCheckState::Unchecked;
  fields.Podcast = record.Podcast ? TCheckState::Checked : TCheckState::Unchecked;
  return fields;
}

void FieldsToRecord(const TEditorFields& fields, TFileTagData& record) {
  // Every row is written whether ticked or not, as for a single file.
  for (const TFieldDef& f : EditorFields()) ApplyField(f, fields, record);
  ApplyFlag(fields.Compilation, record.PartOfACompilation);
  ApplyFlag(fields.Podcast, record.Podcast);
}

void ApplyTickedFields(const TEditorFields& fields, TFileTagData& record) {
  // Only ticked rows change the record. The two flags are applied regardless of ticks, but Grey
  // leaves them as they are.
  for (const TFieldDef& f : EditorFields())
    if (fields.IsTicked(f.Tag)) ApplyField(f, fields, record);
  ApplyFlag(fields.Compilation, record.PartOfACompilation);
  ApplyFlag(fields.Podcast, record.Podcast);
}

void ClearAllFields(TEditorFields& fields) {
  // Text entries are emptied, and created when missing. Video kind -1 and the Grey flags keep the
  // file's values on save, while the rating goes to the unrated entry, which saves as 0.
  for (const TFieldDef& f : EditorFields())
    if (f.Value == TFieldValueKind::Text) fields.Texts[f.Tag].clear();
  fields.RatingIndex = kRatingUnratedIndex;
  fields.VideoKindIndex = -1;
  fields.Compilation = TCheckState::Grey;
  fields.Podcast = TCheckState::Grey;
}

std::u16string ID3v1TrackText(std::uint8_t track) {
  // 0 gives an empty text; 7 gives "07" and 12 gives "12".
  if (track == 0) return u"";
  std::u16string text = IntToStr(track);
  if (text.size() < 2) text.insert(text.begin(), u'0');
  return text;
}

void CopyID3v1ToFields(const TId3v1Tag& tag, TEditorFields& fields) {
  // Overwrites only these seven fields; every other field keeps its text.
  fields.SetText(tagTitle, tag.Title);
  fields.SetText(tagArtist, tag.Artist);
  fields.SetText(tagAlbum, tag.Album);
  fields.SetText(tagYear, tag.Year);
  fields.SetText(tagGenre, tag.Genre);
  fields.SetText(tagComment, tag.Comment);
  fields.SetText(tagTrackNr, ID3v1TrackText(tag.TrackNr));
}

bool IsOpenableLink(std::u16string_view text) {
  std::u16string upper = UpperCaseAscii(text.substr(0, 8));
  return upper.rfind(u"HTTP://", 0) == 0 || upper.rfind(u"HTTPS://", 0) == 0;
}

bool LinkButtonEnabled(std::u16string_view text, bool editEnabled) { return editEnabled && IsOpenableLink(text); }

// Digits and key code 8 pass; every other key is refused.
bool DigitsOnlyKeyAllowed(char16_t key) { return (key >= u'0' && key <= u'9') || key == 8; }

std::u16string DigitsOnlyText(std::u16string_view text, int maxLength) {
  // A maxLength of 0 or below means no limit. Otherwise digits past maxLength are cut from the
  // end, so "2024" with 2 gives "20".
  std::u16string digits = KeepDigits(text);
  if (maxLength > 0 && digits.size() > static_cast<std::size_t>(maxLength)) digits.resize(maxLength);
  return digits;
}

std::u16string FileInformationText(const TFileTagData& record) {
  const TFileProperties& p = record.FileProperties;
  std::u16string text;
  text += FormatText(kStrDuration, {FormatDuration(p.Duration)}) + u"\r\n";
  // Filled in two steps: the bitrate number replaces "%d" first, then FormatText fills the
  // remaining slot with the VBR text, or with nothing for a constant bitrate.
  text += FormatText(ReplaceFirst(kStrBitrate, u"%d", IntToStr(p.Bitrate)), {p.IsVBR ? kStrVbr : u""}) + u"\r\n";
  text += FormatText(kStrChannels, {p.Channels}) + u"\r\n";
  text += FormatText(kStrSamplerate, {IntToStr(p.Samplerate)}) + u"\r\n";
  text += FormatText(kStrEncoder, {p.Encoder}) + u"\r\n";
  // The additional property comes last with no line end of its own; NormalizeLineBreaks then evens
  // out the breaks of the whole text.
  text += p.AdditionalPropertyName + p.AdditionalPropertyData;
  return NormalizeLineBreaks(text);
}

std::u16string EditorCaption(bool multiFiles, const fs::path& workingFile, std::size_t fileCount) {
  // Many files show the count in place of "%d"; one file shows its name in place of "%s". Both get
  // the caption prefix.
  if (multiFiles)
    return kCaptionPrefix + ReplaceFirst(kStrTagEditorMulti, u"%d", IntToStr(static_cast<long long>(fileCount)));
  std::u16string caption = kStrTagEditorSingle;
  return kCaptionPrefix + ReplaceFirst(caption, u"%s", FileNameText(workingFile));
}

TPointI PlaceAtMouse(TPointI mouse, const TRectI& workArea, int width, int height) {
  TPointI p = mouse;
  // Right and bottom overflows are pulled back first, then left and top, so a window larger than
  // the work area sticks to its left and top edges. With work area right at 1000, width 300 and
  // mouse X 900, X becomes 700.
  if (p.X + width > workArea.Right) p.X = workArea.Right - width;
  if (p.X < workArea.Left) p.X = workArea.Left;
  if (p.Y + height > workArea.Bottom) p.Y = workArea.Bottom - height;
  if (p.Y < workArea.Top) p.Y = workArea.Top;
  return p;
}

void TFocusReturn::MouseOverSaveMove(std::uintptr_t focused, std::uintptr_t saveNext, std::uintptr_t savePrev) {
  // Remembers the focused control unless it is one of the two save buttons.
  if (focused != saveNext && focused != savePrev) FFocHandle = focused;
}

std::uintptr_t TFocusReturn::AfterShow(std::uintptr_t focused, std::uintptr_t saveNext) {
  // Returns the control to refocus, or 0 when none was remembered or it was the save-and-next
  // button. The current focus then becomes the remembered one.
  if (FFocHandle == 0 || FFocHandle == saveNext) return 0;
  std::uintptr_t target = FFocHandle;
  FFocHandle = focused;
  return target;
}

const TControlState& TEditorViewState::operator[](int id) const {
  // An id without an entry reads as hidden and disabled.
  static const TControlState missing{false, false};
  auto it = Controls.find(id);
  return it == Controls.end() ? missing : it->second;
}

// --- the session -------------------------------------------------------------

TTagEditorSession::TTagEditorSession(std::vector<fs::path> files, bool multiFiles)
    : FFiles(std::move(files)), FMulti(multiFiles) {
  // An empty list gets one empty path, so the file list is never empty; the record starts cleared.
  if (FFiles.empty()) FFiles.emplace_back();
  ClearTagData(FRecord);
}

TEditorFields TTagEditorSession::Show() {
  const fs::path& file = WorkingFileName();
  TBytes cover;
  // The cover bytes are read together with the tags. A failed load marks the session, so
  // single-file saving and tag removal are refused.
  FLoadFailed = !LoadTagsFromFile(FRecord, file, &cover, false);
  // ID3v1 data is merged into the record only after a successful load.
  if (!FLoadFailed) FillTagDataFromID3v1(FRecord, file, 2);
  FID3v1Exists = false;
  // The ID3v1 check runs only for MPEG or listed files; for any other file FID3v1Exists stays
  // false.
  if (IsMpegOrApeFile(file)) {
    TId3v1Tag tag;
    ReadID3v1Tag(ToLongPath(file), tag);
    FID3v1Exists = tag.TagExist;
  }
  // Each Show starts with no save and no removal done.
  FTagSaved = false;
  FTagRemoved = false;
  FCover.ShowFromStream(std::move(cover));
  TEditorFields fields = FieldsFromRecord(FRecord);
  // With many files the flags start Grey and nothing, not even the cover, is ticked, so saving all
  // changes nothing until fields are ticked.
  if (FMulti) {
    fields.Compilation = TCheckState::Grey;
    fields.Podcast = TCheckState::Grey;
    fields.Ticked.clear();
    fields.CoverTicked = false;
  }
  return fields;
}

bool TTagEditorSession::ID3v1ButtonShown() const { return !FMulti && IsMpegOrApeFile(WorkingFileName()); }

std::u16string TTagEditorSession::Caption() const { return EditorCaption(FMulti, WorkingFileName(), FFiles.size()); }

std::u16string TTagEditorSession::FileInformation() const {
  return FMulti ? std::u16string() : FileInformationText(FRecord);
}

TEditorViewState TTagEditorSession::ViewState(const TEditorFields& fields, bool generalPageActive) const {
  TEditorViewState view;
  view.ThreeStateFlags = FMulti;
  auto& c = view.Controls;
  for (const TFieldDef& f : EditorFields()) {
    // In multi mode a field's control is enabled only while its checkbox is ticked; with one file
    // every field is enabled. A field's checkbox is shown only in multi mode.
    bool enabled = !FMulti || fields.IsTicked(f.Tag);
    c[f.Tag] = {true, enabled};
    c[f.Tag + kLabelIdOffset] = {true, true};
    c[f.Tag + kCheckBoxIdOffset] = {FMulti, FMulti};
    if (f.Kind == TFieldControlKind::LinkEdit)
      c[f.Tag + kLinkButtonIdOffset] = {true, LinkButtonEnabled(fields.Text(f.Tag), enabled)};
  }
  // The lyrics buttons follow the enabled state of the lyrics field, read back from the map just
  // filled.
  const bool lyricsEnabled = c[tagLyrics].Enabled;
  for (int id : {idButtonLyricsLoad, idButtonLyricsSave, idButtonLyricsClear, idButtonLyricsRemoveLeadingSpaces})
    c[id] = {true, lyricsEnabled};
  c[idCheckBoxPartOfACompilation] = {true, true};
  c[idCheckBoxPodcast] = {true, true};
  c[idTabControl] = {true, true};

  const bool single = !FMulti;
  // Writing a single file needs a successful load. The file name, file information and tag removal
  // controls show only for a single file.
  const bool canWrite = single && !FLoadFailed;
  c[idLabelFileName] = {single, true};
  c[idEditFileName] = {single, true};
  c[idGroupFileInformation] = {single, true};
  c[idMemoFileInformation] = {single, true};
  // The ID3v1 copy button shows for a single MPEG or listed file and is enabled only when an ID3v1
  // tag was found.
  c[idButtonCopyFromId3Tag] = {ID3v1ButtonShown(), ID3v1ButtonShown() && FID3v1Exists};
  c[idButtonRemoveTag] = {single, canWrite};
  c[idButtonCheckAll] = {FMulti, FMulti};
  c[idButtonUncheckAll] = {FMulti, FMulti};
  c[idButtonClearAll] = {FMulti, FMulti};
  // Save-and-next and save-and-previous show only in a single-file session whose list holds more
  // than one file.
  const bool moves = single && FFiles.size() > 1;
  c[idButtonSaveAndNext] = {moves, moves && canWrite};
  c[idButtonSaveAndPrev] = {moves, moves && canWrite};
  // Save is always shown. In multi mode it is always enabled; with one file it is enabled only
  // after a good load.
  c[idButtonSave] = {true, FMulti || canWrite};
  c[idButtonCancel] = {true, true};
  // The progress bar is hidden in every view state.
  c[idProgressBar] = {false, true};

  c[idGroupBoxCoverArt] = {true, true};
  c[idCheckBoxCoverArt] = {FMulti, FMulti};
  // The picture control is visible only while the cover box holds a picture.
  c[idImageCoverArt] = {FCover.HasPicture(), true};
  c[idLabelPictureSize] = {true, true};
  c[idLabelDropHere] = {true, true};
  // The cover buttons work only while the General page is active.
  c[idButtonAddCover] = {true, generalPageActive};
  c[idButtonSaveCover] = {true, generalPageActive && FCover.SaveEnabled()};
  c[idButtonRemoveCover] = {true, generalPageActive && FCover.RemoveEnabled(FMulti, fields.CoverTicked)};
  return view;
}

bool TTagEditorSession::AddCover(const fs::path& file, TEditorFields& fields) {
  if (!FCover.LoadFromFile(file)) return false;
  // In multi mode a new picture ticks the cover, so SaveAllFiles writes it.
  if (FMulti) fields.CoverTicked = true;
  return true;
}

// Dropping a file onto the editor behaves exactly like adding it.
bool TTagEditorSession::DropCover(const fs::path& file, TEditorFields& fields) { return AddCover(file, fields); }

bool TTagEditorSession::SaveSingle(const TEditorFields& fields) {
  FTagSaved = false;
  if (FMulti || FLoadFailed) return false;
  // The save works on a copy, and FRecord takes it over only after a successful write, so a failed
  // save leaves the session's record as it was. Setting TagExists lets a file without a tag get
  // one.
  TFileTagData record = FRecord;
  record.TagExists = true;
  FieldsToRecord(fields, record);
  const TBytes* cover = FCover.StreamForSave(false, false);
  TBytes coverCopy;  // the save may shrink it; the box keeps what it shows
  if (cover) coverCopy = *cover;
  FTagSaved = SaveTagsToFile(record, WorkingFileName(), cover ? &coverCopy : nullptr);
  if (FTagSaved) {
    FRecord = record;
    // The cover box is marked saved only when the write succeeded.
    FCover.MarkSaved();
  }
  return FTagSaved;
}

bool TTagEditorSession::Save(const TEditorFields& fields) {
  bool ok = SaveSingle(fields);
  // Only a successful save makes Save the default button.
  if (ok) FDefaultButton = idButtonSave;
  return ok;
}

TTagEditorSession::TMoveResult TTagEditorSession::SaveAndMove(const TEditorFields& fields, bool forward) {
  // A failed save stays on the current file. Otherwise the index moves, or Closed comes back at
  // either end with the index unchanged: three files at index 2 going forward give Closed.
  if (!SaveSingle(fields)) return TMoveResult::Stayed;
  // The default button follows the direction even when the end of the list is reached.
  FDefaultButton = forward ? idButtonSaveAndNext : idButtonSaveAndPrev;
  if (forward) {
    if (FIndex + 1 >= FFiles.size()) return TMoveResult::Closed;
    ++FIndex;
  } else {
    if (FIndex == 0) return TMoveResult::Closed;
    --FIndex;
  }
  return TMoveResult::Moved;
}

void TTagEditorSession::SaveAllFiles(const TEditorFields& fields,
                                     const std::function<void(std::size_t, std::size_t)>& progress) {
  // The cover to write is fetched once for all files, in multi mode and with the cover tick.
  const TBytes* cover = FCover.StreamForSave(true, fields.CoverTicked);
  for (std::size_t i = 0; i < FFiles.size(); ++i) {
    const fs::path& file = FFiles[i];
    TFileTagData record;
    // A file whose tags cannot be read is skipped and gets no progress call. The counts passed to
    // progress are list positions, not a count of files saved.
    if (!LoadTagsFromFile(record, file, nullptr, false)) continue;
    FillTagDataFromID3v1(record, file, 1);
    record.TagExists = true;
    // Only ticked fields overwrite the freshly loaded record; everything else keeps the file's own
    // values.
    ApplyTickedFields(fields, record);
    TBytes coverCopy;
    // Each file gets its own copy of the cover bytes, so a save that changes its copy does not
    // affect the next file.
    if (cover) coverCopy = *cover;
    SaveTagsToFile(record, file, cover ? &coverCopy : nullptr);
    if (progress) progress(i + 1, FFiles.size());
  }
}

bool TTagEditorSession::RemoveTag(IEditorPrompt& prompt) {
  // Returns false when refused (many files, failed load) or declined. Returns true once the user
  // agreed, with FTagRemoved telling whether the removal worked.
  FTagRemoved = false;
  if (FMulti || FLoadFailed) return false;
  if (!prompt.AskYesNo(kStrRemoveTagQuestion)) return false;
  FTagRemoved = RemoveTagsFromFile(WorkingFileName());
  if (FTagRemoved) FDefaultButton = idButtonSave;
  return true;
}

bool TTagEditorSession::CopyFromID3v1(TEditorFields& fields) {
  TId3v1Tag tag;
  // ID3v1 is read only for MPEG or listed files; FID3v1Exists is refreshed from the result either
  // way.
  if (IsMpegOrApeFile(WorkingFileName())) ReadID3v1Tag(ToLongPath(WorkingFileName()), tag);
  FID3v1Exists = tag.TagExist;
  if (!tag.TagExist) return false;
  CopyID3v1ToFields(tag, fields);
  return true;
}

void TTagEditorSession::ClearAll(TEditorFields& fields) {
  // Clearing also takes the picture out of the cover box.
  ClearAllFields(fields);
  FCover.Remove();
}

void TTagEditorSession::CheckAll(TEditorFields& fields, bool value) const {
  // Does nothing with a single file; otherwise ticks or unticks every field and the cover
  // together.
  if (!FMulti) return;
  fields.TickAll(value);
  fields.CoverTicked = value;
}

}  // namespace quillora::app
