/*
 * Decides which audio extensions the options window offers, and registers or gives up the shell
 * thumbnail and property handlers for each of them through IRegistry. ExtensionEntries lists the
 * values that make up one extension's registration. ApplyExtension first runs BackupExtension and
 * then writes those values into every view. RestoreExtension writes the kept values back or
 * deletes ours. Each extension and view has its own backup key, which holds the replaced values
 * under their backup names plus the Absent list, whose presence marks the backup as complete.
 * Backups are always read and written in MainView, while the entries themselves go into each view
 * in turn.
 */
#include "UnitFormOptions.h"

#include <algorithm>

#include "UnitMiscFunctions.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnStringsUtils.h"

namespace quillora::app {

// These prop: lists are written into each extension's InfoTip, ExtendedTileInfo, FullDetails and
// PreviewDetails values, under the shared SystemFileAssociations key.
const char16_t kInfoTipList[] =
    u"prop:System.Title;System.Music.Artist;System.Music.AlbumTitle;System.Media.Year;System.Music.Genre;"
    u"System.Music.TrackNumber;System.Rating;System.Music.AlbumArtist;*System.Media.Duration;"
    u"*System.Audio.EncodingBitrate;*System.Size;System.Media.CreatorApplication";
const char16_t kExtendedTileInfoList[] =
    u"prop:System.ItemType;System.Size;System.Music.Artist;System.Media.Duration;System.OfflineAvailability";
const char16_t kFullDetailsList[] =
    u"prop:System.PropGroup.Description;System.Title;System.Media.SubTitle;System.Rating;System.Comment;"
    u"System.PropGroup.Media;System.Music.Artist;System.Music.AlbumArtist;System.Music.AlbumTitle;System.Media.Year;"
    u"System.Music.TrackNumber;System.Music.Genre;System.Media.Duration;System.PropGroup.Audio;"
    u"System.Audio.EncodingBitrate;System.PropGroup.Origin;System.Media.Publisher;System.Media.EncodedBy;"
    u"System.Media.AuthorUrl;System.Copyright;System.PropGroup.Content;System.ParentalRatingReason;"
    u"System.Music.Composer;System.Music.Conductor;System.Music.ContentGroupDescription;System.Music.Mood;"
    u"System.Music.PartOfSet;System.Music.InitialKey;System.Music.BeatsPerMinute;System.DRM.IsProtected;"
    u"System.Music.IsCompilation;System.PropGroup.FileSystem;System.ItemNameDisplay;System.ItemType;"
    u"System.ItemFolderPathDisplay;System.DateCreated;System.DateModified;System.Size;System.FileAttributes;"
    u"System.OfflineAvailability;System.OfflineStatus;System.SharedWith;System.FileOwner;System.ComputerName";
const char16_t kPreviewDetailsList[] =
    u"prop:System.Music.Artist;System.Music.AlbumTitle;System.Music.Genre;*System.Media.Duration;System.Rating;"
    u"System.Media.Year;*System.Size;System.Music.TrackNumber;System.Music.AlbumArtist;System.Title;"
    u"*System.Audio.EncodingBitrate;*System.DateModified;*System.OfflineAvailability;*System.OfflineStatus;"
    u"*System.DateCreated;System.Media.CreatorApplication;*System.SharedWith";

std::vector<TExtensionEntry> ExtensionEntries(const std::u16string& extension) {
  const std::u16string associations = u"SystemFileAssociations\\" + extension;
  // Only the thumbnail and property handler entries hold class ids and own their keys, so giving
  // those up deletes the key as well. The four list values live in a shared key and only lose
  // their values.
  return {
      {TRegRoot::ClassesRoot, extension + u"\\shellex\\" + kThumbnailHandlerKeyName, u"", u"ThumbnailsHandler",
       shellext::GuidToText(shellext::CLSID_QuilloraThumbnailProvider), true, true},
      {TRegRoot::ClassesRoot, associations, u"InfoTip", u"InfoTip", kInfoTipList, false, false},
      {TRegRoot::ClassesRoot, associations, u"ExtendedTileInfo", u"ExtendedTileInfo", kExtendedTileInfoList, false,
       false},
      {TRegRoot::ClassesRoot, associations, u"FullDetails", u"FullDetails", kFullDetailsList, false, false},
      {TRegRoot::ClassesRoot, associations, u"PreviewDetails", u"PreviewDetails", kPreviewDetailsList, false, false},
      {TRegRoot::LocalMachine, std::u16string(kPropertyHandlersKey) + u"\\" + extension, u"", u"PropertyHandler",
       shellext::GuidToText(shellext::CLSID_QuilloraPropertyStore), true, true},
  };
}

TExtensionRegistrar::TExtensionRegistrar(IRegistry& registry, bool is64BitSystem)
    : FRegistry(registry), FIs64BitSystem(is64BitSystem) {}

std::vector<TExtensionRegistrar::TView> TExtensionRegistrar::Views() const {
  // On a 64-bit system both views are named explicitly, with backup sub-keys "32" and "64".
  // Otherwise the default view is backed up under "32".
  if (FIs64BitSystem) return {{TRegView::View32, u"32"}, {TRegView::View64, u"64"}};
  return {{TRegView::Default, u"32"}};
}

TRegView TExtensionRegistrar::MainView() const { return FIs64BitSystem ? TRegView::View64 : TRegView::Default; }

namespace {

// The extensions of the supported list (".mp3.m4a..."), each with its dot,
// as the list writes them.
std::vector<std::u16string> SupportedExtensionList() {
  std::vector<std::u16string> out;
  const std::u16string all = GetSupportedExtensions();
  std::size_t start = 0;
  while (start < all.size()) {
    // Each extension runs from one dot to the next, and the search starts past the current dot;
    // for example, ".mp3.m4a" gives ".mp3" and then ".m4a".
    std::size_t next = all.find(u'.', start + 1);
    if (next == std::u16string::npos) next = all.size();
    std::u16string extension = all.substr(start, next - start);
    start = next;
    // A lone dot, or text before the first dot, is skipped; for example, "x.mp3" yields only
    // ".mp3".
    if (extension.size() >= 2 && extension[0] == u'.') out.push_back(std::move(extension));
  }
  return out;
}

}  // namespace

std::vector<std::u16string> TExtensionRegistrar::OfferedExtensions(bool& someHidden) {
  someHidden = false;
  std::vector<std::u16string> out;
  for (const std::u16string& extension : SupportedExtensionList()) {
    TRegRawValue ignored;
    // Windows' own handler takes precedence over ours; a value we cannot
    // read is there all the same.
    if (FRegistry.ReadRawValue(TRegRoot::LocalMachine, kSystemPropertyHandlersKey, extension, ignored, MainView()) !=
        TRegReadStatus::Missing) {
      someHidden = true;
      continue;
    }
    const std::u16string lower = LowerCase(extension);
    // Extensions that differ only in case are offered once, in lower case.
    if (std::find(out.begin(), out.end(), lower) == out.end()) out.push_back(lower);
  }
  // Sorted without regard to ASCII case.
  std::sort(out.begin(), out.end(),
            [](const std::u16string& a, const std::u16string& b) { return UpperCaseAscii(a) < UpperCaseAscii(b); });
  return out;
}

bool TExtensionRegistrar::IsOurs(const TExtensionEntry& entry, const TRegRawValue& value) const {
  // Only string types can hold our data, so a value of any other type belongs to someone else.
  if (value.Type != kRegSz && value.Type != kRegExpandSz) return false;
  auto text = DecodeRegValue(value);
  if (!text) return false;
  // Class ids are compared ignoring ASCII case, while the property lists must match exactly.
  return entry.ClassId ? SameTextAscii(text->String, entry.Data) : text->String == entry.Data;
}

bool TExtensionRegistrar::ViewIsOurs(const std::u16string& extension, TRegView view) {
  for (const auto& entry : ExtensionEntries(extension)) {
    // Only the class-id entries decide whether a view is ours; the property lists are not checked.
    if (!entry.ClassId) continue;
    TRegRawValue value;
    // A missing or unreadable handler value means the view is not ours.
    if (FRegistry.ReadRawValue(entry.Root, entry.Key, entry.ValueName, value, view) != TRegReadStatus::Ok ||
        !IsOurs(entry, value))
      return false;
  }
  return true;
}

bool TExtensionRegistrar::IsExtensionRegistered(const std::u16string& extension) {
  return ViewIsOurs(extension, MainView());
}

bool TExtensionRegistrar::BackupComplete(const std::u16string& backupKey) {
  auto absent = FRegistry.ReadValue(TRegRoot::LocalMachine, backupKey, kBackupAbsentValue, MainView());
  // A backup counts as complete only when Absent exists as a multi-string. A backup cut off before
  // that last write is therefore taken again on the next call.
  return absent && absent->Type == TRegValueType::MultiString;
}

bool TExtensionRegistrar::BackupExtension(const std::u16string& extension) {
  const std::u16string base = std::u16string(kBackupKey) + u"\\" + extension + u"\\";
  for (const TView& view : Views()) {
    const std::u16string backupKey = base + view.BackupSubKey;
    if (BackupComplete(backupKey)) continue;        // the first backup is kept
    if (ViewIsOurs(extension, view.View)) continue;  // the present entries are our own
    std::vector<std::u16string> absent;
    for (const auto& entry : ExtensionEntries(extension)) {
      TRegRawValue value;
      switch (FRegistry.ReadRawValue(entry.Root, entry.Key, entry.ValueName, value, view.View)) {
        case TRegReadStatus::Ok:
          // Data of ours is nothing to give back.
          if (IsOurs(entry, value)) {
            // An entry that already holds our data is listed as absent, so a restore deletes it
            // instead of writing our own data back.
            absent.push_back(entry.BackupName);
          } else if (!FRegistry.WriteRawValue(TRegRoot::LocalMachine, backupKey, entry.BackupName, value, true,
                                              MainView())) {
            // Returning here leaves no Absent value, so the backup stays incomplete and
            // ApplyExtension writes nothing.
            return false;
          }
          break;
        case TRegReadStatus::Missing: absent.push_back(entry.BackupName); break;
        case TRegReadStatus::Unreadable: return false;  // neither kept nor to be taken for absent
      }
    }
    // Absent is written after every kept value, even when the list is empty, so its presence
    // proves that the backup finished.
    if (!FRegistry.WriteValue(TRegRoot::LocalMachine, backupKey, kBackupAbsentValue, TRegValue::Multi(absent), true,
                              MainView()))
      return false;
  }
  return true;
}

bool TExtensionRegistrar::RestoreExtension(const std::u16string& extension) {
  const std::u16string base = std::u16string(kBackupKey) + u"\\" + extension;
  bool ok = true;
  for (const TView& view : Views()) {
    const std::u16string backupKey = base + u"\\" + view.BackupSubKey;
    const bool complete = BackupComplete(backupKey);
    std::vector<std::u16string> absent;
    // The dereference relies on BackupComplete having just found this value.
    if (complete) absent = FRegistry.ReadValue(TRegRoot::LocalMachine, backupKey, kBackupAbsentValue, MainView())->Strings;
    bool viewOk = true;
    for (const auto& entry : ExtensionEntries(extension)) {
      TRegRawValue current;
      const TRegReadStatus status = FRegistry.ReadRawValue(entry.Root, entry.Key, entry.ValueName, current, view.View);
      if (status == TRegReadStatus::Unreadable) {
        viewOk = false;
        continue;
      }
      // Missing, or another program's since: not ours to change.
      if (status != TRegReadStatus::Ok || !IsOurs(entry, current)) continue;
      TRegRawValue kept;
      const bool wasAbsent = std::find(absent.begin(), absent.end(), entry.BackupName) != absent.end();
      // With a complete backup, an entry that existed before gets its kept type and bytes back. If
      // the kept value cannot be read, the entry falls through to deletion.
      if (complete && !wasAbsent &&
          FRegistry.ReadRawValue(TRegRoot::LocalMachine, backupKey, entry.BackupName, kept, MainView()) ==
              TRegReadStatus::Ok) {
        if (!FRegistry.WriteRawValue(entry.Root, entry.Key, entry.ValueName, kept, true, view.View)) viewOk = false;
        continue;
      }
      // When there is no complete backup, the entry was absent, or the kept value is unreadable,
      // our value is deleted instead.
      if (!FRegistry.DeleteValue(entry.Root, entry.Key, entry.ValueName, view.View)) {
        viewOk = false;
        continue;
      }
      // The handler keys, which exist only for our entry, are deleted along with their value.
      if (entry.OwnKey && !FRegistry.DeleteKey(entry.Root, entry.Key, view.View)) viewOk = false;
    }
    // A view's backup is dropped only when every entry of that view went back, so a failed restore
    // keeps the backup and can be tried again.
    if (viewOk && FRegistry.KeyExists(TRegRoot::LocalMachine, backupKey, MainView()) &&
        !FRegistry.DeleteKey(TRegRoot::LocalMachine, backupKey, MainView()))
      viewOk = false;
    ok = ok && viewOk;
  }
  // The extension's backup key is deleted only after every view succeeded and no view sub-key
  // remains.
  if (ok && FRegistry.KeyExists(TRegRoot::LocalMachine, base, MainView()) &&
      FRegistry.SubKeyNames(TRegRoot::LocalMachine, base, MainView()).empty())
    ok = FRegistry.DeleteKey(TRegRoot::LocalMachine, base, MainView());
  // The store goes with its last backup.
  if (ok && FRegistry.KeyExists(TRegRoot::LocalMachine, kBackupKey, MainView()) &&
      FRegistry.SubKeyNames(TRegRoot::LocalMachine, kBackupKey, MainView()).empty())
    FRegistry.DeleteKey(TRegRoot::LocalMachine, kBackupKey, MainView());
  return ok;
}

bool TExtensionRegistrar::ApplyExtension(const std::u16string& extension, bool ticked) {
  if (!ticked) return RestoreExtension(extension);
  // Nothing is written unless the backup succeeded for every view.
  if (!BackupExtension(extension)) return false;
  bool ok = true;
  // Every entry is written in every view; a failed write is recorded, but the remaining writes
  // still happen.
  for (const TView& view : Views())
    for (const auto& entry : ExtensionEntries(extension))
      if (!FRegistry.WriteValue(entry.Root, entry.Key, entry.ValueName, TRegValue::Text(entry.Data), true, view.View))
        ok = false;
  return ok;
}

std::vector<std::u16string> TExtensionRegistrar::BackedUpExtensions() {
  return FRegistry.SubKeyNames(TRegRoot::LocalMachine, kBackupKey, MainView());
}

bool TExtensionRegistrar::UninstallAll() {
  std::vector<std::u16string> extensions;
  auto add = [&](const std::u16string& extension) {
    // Duplicates are dropped ignoring ASCII case, so a backup named ".MP3" and the supported
    // ".mp3" are restored only once.
    for (const auto& e : extensions)
      if (SameTextAscii(e, extension)) return;
    extensions.push_back(extension);
  };
  // Every supported extension, also those Windows handles itself now: they
  // may have been registered before it did.
  for (const auto& extension : SupportedExtensionList()) add(LowerCase(extension));
  for (const auto& extension : BackedUpExtensions())
    if (!extension.empty() && extension[0] == u'.' && extension.find(u'\\') == std::u16string::npos) add(extension);
  bool ok = true;
  for (const auto& extension : extensions)
    if (!RestoreExtension(extension)) ok = false;
  return ok;
}

}  // namespace quillora::app
