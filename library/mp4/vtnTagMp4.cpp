// The MP4 item list mapped onto the tag record: the front's load, save and
// remove routines of the MP4 group.
#include "vtnErrors.h"
#include "vtnFileMp4.h"
#include "vtnPlatformFile.h"
#include "vtnTagData.h"
#include "vtnTagID3v1.h"

namespace quillora {

namespace {

constexpr char16_t kReadMessage[] = u"Error reading m4a information from file: %s\r\nError message: %s";
constexpr char16_t kWriteMessage[] = u"Error writing m4a information to file: %s\r\nError message: %s";
constexpr char16_t kBiggerThan2Gb[] =
    u"Error writing mp4 file, mp4 files bigger that 2GB is not supported right now.";

// Items written with the 255-byte limit, and the record fields they carry.
struct TTextItem {
  const char* Name;
  std::u16string TFileTagData::*Field;
};

const TTextItem kLeadingTexts[] = {
    {"\xA9nam", &TFileTagData::Title},
    {"\xA9" "ART", &TFileTagData::Artist},
    {"\xA9" "alb", &TFileTagData::Album},
    {"\xA9" "day", &TFileTagData::Year},
};

const TTextItem kMiddleTexts[] = {
    {"\xA9" "cmt", &TFileTagData::Comment},  {"\xA9wrt", &TFileTagData::Composer},
    {"\xA9ope", &TFileTagData::OrigArtist},  {"\xA9" "cpy", &TFileTagData::Copyright},
    {"\xA9url", &TFileTagData::URL},         {"\xA9" "enc", &TFileTagData::EncodedBy},
    {"mood", &TFileTagData::Mood},
};

const TTextItem kPeopleTexts[] = {
    {"cond", &TFileTagData::Conductor},   {"lyrt", &TFileTagData::Lyricist},
    {"olyr", &TFileTagData::OrigLyricist}, {"furl", &TFileTagData::FilePage},
    {"aurl", &TFileTagData::ArtistPage},  {"surl", &TFileTagData::SourcePage},
    {"rnam", &TFileTagData::RadioName},   {"rurl", &TFileTagData::RadioPage},
    {"burl", &TFileTagData::BuyPage},     {"ISRC", &TFileTagData::ISRC},
    {"cat#", &TFileTagData::CatalogNr},   {"labl", &TFileTagData::LabelTitle},
    {"rmix", &TFileTagData::RemixedBy},
};

struct TSortItem {
  const char* Name;
  std::u16string TSorting::*Field;
};
const TSortItem kSortItems[] = {
    {"sonm", &TSorting::Title}, {"soar", &TSorting::Artist},   {"soaa", &TSorting::AlbumArtist},
    {"soal", &TSorting::Album}, {"soco", &TSorting::Composer}, {"sosn", &TSorting::Show},
};

// Record fields that Windows Media programs keep in the Xtra atom, in the
// order a load fills the empty ones; a save writes them all.
const TTextItem kXtraFields[] = {
    {"WM/Publisher", &TFileTagData::LabelTitle},
    {"WM/SubTitle", &TFileTagData::Subtitle},
    {"WM/Mood", &TFileTagData::Mood},
    {"WM/Conductor", &TFileTagData::Conductor},
    {"WM/PartOfSet", &TFileTagData::DiscNr},
    {"WM/InitialKey", &TFileTagData::InitialKey},
    {"WM/ContentGroupDescription", &TFileTagData::Grouping},
    {"WM/AuthorURL", &TFileTagData::ArtistPage},
    {"WM/EncodedBy", &TFileTagData::EncodedBy},
};

std::u16string Wrap(const char16_t* format, const std::filesystem::path& fileName, const std::exception& e) {
  return FormatText(format, {FileNameText(fileName), ExceptionMessage(e)});
}

void FillRecord(TMp4File& mp4, TFileTagData& d) {
  auto& p = d.FileProperties;
  p.Channels = mp4.Chanels() == 1 ? u"mono" : u"stereo";
  p.Duration = mp4.Duration();
  p.Bitrate = mp4.Bitrate();
  p.Samplerate = mp4.Samplearate();
  p.BitDepth = mp4.BitDepth();
  p.FileSize = mp4.FileSize();
  p.IsVBR = false;
  p.TagVersion = u"mp4";

  d.PartOfACompilation = mp4.GetCompilationFlag();
  for (const auto& t : kLeadingTexts) d.*t.Field = mp4.GetItemText(t.Name);
  d.Genre = mp4.GetItemText("\xA9gen");
  d.Comment = mp4.GetItemText("\xA9" "cmt");
  d.Composer = mp4.GetItemText("\xA9wrt");
  d.OrigArtist = mp4.GetItemText("\xA9ope");
  d.Copyright = mp4.GetItemText("\xA9" "cpy");
  d.URL = mp4.GetItemText("\xA9url");
  d.EncodedBy = mp4.GetItemText("\xA9" "enc");
  d.TrackNr = mp4.GetTrackText();
  d.BPM = mp4.GetTempoText();
  d.Lyrics = NormalizeLineBreaks(mp4.GetItemText("\xA9lyr"));
  if (d.Genre.empty()) d.Genre = mp4.GetGenreText();
  d.DiscNr = mp4.GetDiscText();
  p.Encoder = mp4.GetItemText("\xA9too");
  d.Rating = mp4.GetRatingValue();
  d.Mood = mp4.GetItemText("mood");
  std::u16string aart = mp4.GetItemText("aART"), orch = mp4.GetItemText("orch");
  d.AlbumArtist = !IsBlank(aart) ? aart : !IsBlank(orch) ? orch : aart;
  for (const auto& t : kPeopleTexts) d.*t.Field = mp4.GetItemText(t.Name);
  d.Grouping = mp4.GetItemText("\xA9grp");
  d.Subtitle = mp4.GetItemText("subt");
  d.ReleaseTime = mp4.GetItemText("relt");
  d.Podcast = mp4.GetPodcastFlag();
  d.PodcastCategory = mp4.GetItemText("catg");
  std::u16string desc = mp4.GetItemText("desc"), ldes = mp4.GetItemText("ldes");
  d.PodcastDescription = ldes.size() > desc.size() ? ldes : desc;
  d.PodcastID = mp4.GetItemText("egid");
  d.PodcastURL = mp4.GetItemText("purl");
  d.ShowTitle = mp4.GetItemText("tvsh");
  d.EpisodeID = mp4.GetItemText("tven");
  d.SeasonNumber = mp4.GetSeasonText();
  d.EpisodeNumber = mp4.GetEpisodeText();
  d.VideoKind = mp4.GetMediaKind();
  d.InitialKey = mp4.GetFreeformText(u"INITIALKEY");
  for (const auto& s : kSortItems) d.Sorting.*s.Field = mp4.GetItemText(s.Name);

  if (!mp4.XtraItems().empty())
    for (const auto& x : kXtraFields)
      if ((d.*x.Field).empty()) d.*x.Field = mp4.GetXtraText(Latin1ToUtf16(x.Name));
}

void StoreRecord(TMp4File& mp4, const TFileTagData& d, const TBytes* coverStream, bool hadKind) {
  mp4.SetCompilationFlag(d.PartOfACompilation);
  for (const auto& t : kLeadingTexts) mp4.FSetStringByFrameName255(t.Name, d.*t.Field);
  if (GenreNameToIndex(d.Genre) == 255) {
    mp4.SetGenreIndex(u"");
    mp4.FSetStringByFrameName255("\xA9gen", d.Genre);
  } else {
    mp4.SetGenreIndex(d.Genre);
    mp4.FSetStringByFrameName255("\xA9gen", u"");
  }
  for (const auto& t : kMiddleTexts) mp4.FSetStringByFrameName255(t.Name, d.*t.Field);
  mp4.FSetStringByFrameName255("orch", u"");
  mp4.FSetStringByFrameName255("aART", d.AlbumArtist);
  for (const auto& t : kPeopleTexts) mp4.FSetStringByFrameName255(t.Name, d.*t.Field);
  mp4.SetItemText("\xA9lyr", d.Lyrics);
  mp4.FSetStringByFrameName255("\xA9grp", d.Grouping);
  mp4.SetItemText("subt", d.Subtitle);
  mp4.FSetStringByFrameName255("relt", d.ReleaseTime);
  mp4.FSetStringByFrameName255("catg", d.PodcastCategory);
  mp4.SetPodcastFlag(d.Podcast);
  mp4.FSetStringByFrameName255("desc", d.PodcastDescription);
  if (d.PodcastDescription.size() < 256)
    mp4.SetItemText("ldes", u"");
  else
    mp4.SetItemText("ldes", d.PodcastDescription);
  mp4.FSetStringByFrameName255("purl", d.PodcastURL);
  mp4.FSetStringByFrameName255("egid", d.PodcastID);
  mp4.FSetStringByFrameName255("tvsh", d.ShowTitle);
  mp4.FSetStringByFrameName255("tven", d.EpisodeID);
  mp4.SetSeasonNumber(d.SeasonNumber);
  mp4.SetEpisodeNumber(d.EpisodeNumber);
  mp4.SetTrackText(d.TrackNr);
  mp4.SetTempoText(d.BPM);
  mp4.SetDiscText(d.DiscNr);
  mp4.SetRatingValue(d.Rating);
  // A music file without a media kind does not become a movie (kind 0).
  if (hadKind || d.VideoKind != 0) mp4.SetMediaKind(d.VideoKind);
  mp4.SetFreeformText(u"INITIALKEY", d.InitialKey);
  for (const auto& s : kSortItems) mp4.FSetStringByFrameName255(s.Name, d.Sorting.*s.Field);
  for (const auto& x : kXtraFields) mp4.SetXtraText(Latin1ToUtf16(x.Name), d.*x.Field);
  if (coverStream) mp4.SetCoverFromStream(coverStream);
  mp4.BuildXtraData();
}

}  // namespace

bool LoadMp4Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  try {
    tagData.TagExists = false;
    TMp4File mp4;
    if (!mp4.LoadFromFile(fileName)) return false;
    FillRecord(mp4, tagData);
    if (mp4.CoverExists()) mp4.GetCoverToStream(coverStream);
    tagData.TagExists = true;
    return true;
  } catch (const std::exception& e) {
    throw ETagError(Wrap(kReadMessage, fileName, e));
  }
}

bool SaveMp4Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  try {
    TMp4File mp4;
    if (!mp4.LoadFromFile(fileName)) {
      if (mp4.FileIsBiggerThan2Gb()) throw ETagError(kBiggerThan2Gb);
      return false;
    }
    StoreRecord(mp4, tagData, coverStream, mp4.HasItem("stik"));
    return mp4.SaveToFile();
  } catch (const std::exception& e) {
    throw ETagError(Wrap(kWriteMessage, fileName, e));
  }
}

bool RemoveMp4Tags(const std::filesystem::path& fileName) {
  try {
    TMp4File mp4;
    if (!mp4.LoadFromFile(fileName)) {
      if (mp4.FileIsBiggerThan2Gb()) throw ETagError(kBiggerThan2Gb);
      return false;
    }
    mp4.SetCompilationFlag(false);
    for (const char* name : {"\xA9nam", "\xA9" "ART", "\xA9" "alb", "\xA9" "day", "\xA9gen", "\xA9" "cmt", "\xA9wrt",
                             "\xA9ope", "\xA9" "cpy", "\xA9url", "\xA9" "enc"})
      mp4.SetItemText(name, u"");
    mp4.SetTrackText(u"");
    mp4.SetTempoText(u"");
    mp4.SetGenreIndex(u"");
    mp4.SetItemText("\xA9lyr", u"");
    mp4.SetCoverFromStream(nullptr);
    mp4.SetDiscText(u"");
    mp4.SetRatingValue(0);
    for (const char* name : {"mood", "orch", "aART", "cond", "lyrt", "olyr", "furl", "aurl", "surl", "rnam", "rurl",
                             "burl", "ISRC", "cat#", "labl", "rmix"})
      mp4.SetItemText(name, u"");
    mp4.SetFreeformText(u"INITIALKEY", u"");
    for (const auto& s : kSortItems) mp4.SetItemText(s.Name, u"");
    mp4.ClearXtraData();
    return mp4.SaveToFile();
  } catch (const std::exception& e) {
    throw ETagError(Wrap(kWriteMessage, fileName, e));
  }
}

}  // namespace quillora
