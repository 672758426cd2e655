// The per-extension registration plan against the in-memory registry: the
// offered extensions, ticking and unticking with the backup in both views,
// another program's entries, unreadable values, missing rights, -u.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UnitFormOptions.h"
#include "UnitMiscFunctions.h"

using namespace quillora;
using namespace quillora::app;
using namespace quillora::test;

namespace {

// Compared byte for byte after a restore, so the restore must give back exactly this text.
const std::u16string kOtherThumbnail = u"{11111111-2222-3333-4444-555555555555}";
const std::u16string kOtherProperty = u"{66666666-7777-8888-9999-AAAAAAAAAAAA}";
// The order matters: index 0 is the 32-bit view and index 1 the 64-bit one, and the tests pair
// before[i] with kBothViews[i].
const TRegView kBothViews[] = {TRegView::View32, TRegView::View64};

// For ".flac" this gives ".flac\shellex\" followed by kThumbnailHandlerKeyName, read under
// ClassesRoot.
std::u16string ThumbKey(const std::u16string& ext) { return ext + u"\\shellex\\" + kThumbnailHandlerKeyName; }
// The property handler key sits under LocalMachine, one subkey per extension below
// kPropertyHandlersKey.
std::u16string PropKey(const std::u16string& ext) { return std::u16string(kPropertyHandlersKey) + u"\\" + ext; }
// The key whose values InfoTip, ExtendedTileInfo, FullDetails and PreviewDetails carry the
// property lists.
std::u16string AssocKey(const std::u16string& ext) { return u"SystemFileAssociations\\" + ext; }
// Tests append "\32" or "\64" to this key, naming the view each backup was taken from.
std::u16string BackupOf(const std::u16string& ext) { return std::u16string(kBackupKey) + u"\\" + ext; }

// Type and bytes together, so a restore that turned REG_EXPAND_SZ into plain text would not
// compare equal; any read status other than Ok gives nullopt, so a missing value and an unreadable
// one look the same here.
std::optional<TRegRawValue> Raw(TMemoryRegistry& r, TRegRoot root, const std::u16string& key,
                                const std::u16string& name, TRegView view) {
  TRegRawValue v;
  if (r.ReadRawValue(root, key, name, v, view) != TRegReadStatus::Ok) return std::nullopt;
  return v;
}

// Another program's handler for .flac in both views: its thumbnail handler
// as REG_EXPAND_SZ, its property handler, and an info tip of its own.
void OtherProgramOwnsFlac(TMemoryRegistry& r) {
  for (TRegView v : kBothViews) {
    // Encoded as text and then retyped, so putting it back must keep the type as well as the text.
    TRegRawValue expand = EncodeRegValue(TRegValue::Text(kOtherThumbnail));
    expand.Type = kRegExpandSz;
    r.WriteRawValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", expand, true, v);
    r.WriteValue(TRegRoot::LocalMachine, PropKey(u".flac"), u"", TRegValue::Text(kOtherProperty), true, v);
    r.WriteValue(TRegRoot::ClassesRoot, AssocKey(u".flac"), u"InfoTip", TRegValue::Text(u"prop:System.Title"), true, v);
  }
}

// Every entry ExtensionEntries lists must read back as its exact text; the key name is streamed so
// a failure shows which entry differs.
void ExpectOurs(TMemoryRegistry& r, const std::u16string& ext, TRegView v) {
  for (const auto& e : ExtensionEntries(ext))
    EXPECT_EQ(r.ReadValue(e.Root, e.Key, e.ValueName, v), TRegValue::Text(e.Data)) << Utf16ToUtf8(e.Key);
}

// Only the two handler keys and four named values are checked; the association key itself may
// stay.
void ExpectNothingOf(TMemoryRegistry& r, const std::u16string& ext, TRegView v) {
  EXPECT_FALSE(r.KeyExists(TRegRoot::ClassesRoot, ThumbKey(ext), v));
  EXPECT_FALSE(r.KeyExists(TRegRoot::LocalMachine, PropKey(ext), v));
  for (const char16_t* name : {u"InfoTip", u"ExtendedTileInfo", u"FullDetails", u"PreviewDetails"})
    EXPECT_FALSE(r.ReadValue(TRegRoot::ClassesRoot, AssocKey(ext), name, v));
}

}  // namespace

// As in the 32-bit test at the end, the registrar's second argument goes with the registry's own
// flag: true here, with both views.
TEST(OptionsRegistration, OfferedExtensionsLeaveOutWindowsOwnHandlers) {
  TMemoryRegistry r;
  TExtensionRegistrar plan(r, true);
  // Starts true, so the test proves that OfferedExtensions clears it when nothing is left out.
  bool hidden = true;
  auto offered = plan.OfferedExtensions(hidden);
  EXPECT_FALSE(hidden);
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.front(), u".3gp");
  EXPECT_NE(std::find(offered.begin(), offered.end(), u".mp+"), offered.end());
  EXPECT_NE(std::find(offered.begin(), offered.end(), u".mp3"), offered.end());
  // The list comes sorted, so ".3gp" is its first entry.
  EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end()));

  // Windows' handlers are looked up in the 64-bit view on a 64-bit system.
  r.WriteValue(TRegRoot::LocalMachine, kSystemPropertyHandlersKey, u".MP3", TRegValue::Text(u"{x}"), true,
               TRegView::View32);
  // The entry written only in the 32-bit view hides nothing.
  plan.OfferedExtensions(hidden);
  EXPECT_FALSE(hidden);
  r.WriteValue(TRegRoot::LocalMachine, kSystemPropertyHandlersKey, u".mp3", TRegValue::Text(u"{x}"), true,
               TRegView::View64);
  r.WriteValue(TRegRoot::LocalMachine, kSystemPropertyHandlersKey, u".wma", TRegValue::Text(u"{y}"), true,
               TRegView::View64);
  // Two entries in the 64-bit view drop exactly those two extensions and set hidden.
  auto fewer = plan.OfferedExtensions(hidden);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(fewer.size(), offered.size() - 2);
  EXPECT_EQ(std::find(fewer.begin(), fewer.end(), u".mp3"), fewer.end());
  EXPECT_EQ(std::find(fewer.begin(), fewer.end(), u".wma"), fewer.end());
}

TEST(OptionsRegistration, TickingBacksUpAnotherHandlerAndUntickingPutsItBack) {
  TMemoryRegistry r;
  OtherProgramOwnsFlac(r);
  // Read before registering, one per view in kBothViews order, to compare after giving up.
  std::optional<TRegRawValue> before[2];
  for (int i = 0; i < 2; ++i) before[i] = Raw(r, TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", kBothViews[i]);

  TExtensionRegistrar plan(r, true);
  // Another program's handler alone does not count as registered.
  EXPECT_FALSE(plan.IsExtensionRegistered(u".flac"));
  ASSERT_TRUE(plan.ApplyExtension(u".flac", true));
  EXPECT_TRUE(plan.IsExtensionRegistered(u".flac"));
  for (TRegView v : kBothViews) ExpectOurs(r, u".flac", v);
  // The backups sit under HKEY_LOCAL_MACHINE in the 64-bit view, one per view.
  for (const char16_t* sub : {u"\\32", u"\\64"}) {
    const std::u16string key = BackupOf(u".flac") + sub;
    ASSERT_TRUE(r.KeyExists(TRegRoot::LocalMachine, key, TRegView::View64));
    // OtherProgramOwnsFlac writes the same value in both views, so before[0] stands for either
    // backup.
    EXPECT_EQ(Raw(r, TRegRoot::LocalMachine, key, u"ThumbnailsHandler", TRegView::View64), before[0]);
    // The other program had only InfoTip; the three values it lacked are listed so that giving up
    // deletes them instead of restoring anything.
    EXPECT_EQ(r.ReadValue(TRegRoot::LocalMachine, key, u"Absent", TRegView::View64),
              TRegValue::Multi({u"ExtendedTileInfo", u"FullDetails", u"PreviewDetails"}));
  }

  ASSERT_TRUE(plan.ApplyExtension(u".flac", false));
  EXPECT_FALSE(plan.IsExtensionRegistered(u".flac"));
  for (int i = 0; i < 2; ++i) {
    const TRegView v = kBothViews[i];
    // Raw comparison: type and bytes must both come back.
    EXPECT_EQ(Raw(r, TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", v), before[i]);  // type and bytes
    EXPECT_EQ(before[i]->Type, kRegExpandSz);
    EXPECT_EQ(r.ReadValue(TRegRoot::LocalMachine, PropKey(u".flac"), u"", v), TRegValue::Text(kOtherProperty));
    EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, AssocKey(u".flac"), u"InfoTip", v),
              TRegValue::Text(u"prop:System.Title"));
    // Listed under Absent in the backup, so it is deleted rather than restored.
    EXPECT_FALSE(r.ReadValue(TRegRoot::ClassesRoot, AssocKey(u".flac"), u"FullDetails", v));
  }
  // Once restored, the extension's backup key is removed.
  EXPECT_FALSE(r.KeyExists(TRegRoot::LocalMachine, BackupOf(u".flac"), TRegView::View64));
}

TEST(OptionsRegistration, NothingBeforeLeavesNothingAfter) {
  TMemoryRegistry r;
  TExtensionRegistrar plan(r, true);
  ASSERT_TRUE(plan.ApplyExtension(u".ogg", true));
  for (TRegView v : kBothViews) ExpectOurs(r, u".ogg", v);
  ASSERT_TRUE(plan.ApplyExtension(u".ogg", false));
  for (TRegView v : kBothViews) ExpectNothingOf(r, u".ogg", v);
  EXPECT_FALSE(r.KeyExists(TRegRoot::LocalMachine, kBackupKey, TRegView::View64));  // the store goes with it
  // Giving up what was never registered changes nothing.
  EXPECT_TRUE(plan.ApplyExtension(u".wv", false));
  for (TRegView v : kBothViews) ExpectNothingOf(r, u".wv", v);
}

TEST(OptionsRegistration, RegisteringAgainKeepsTheFirstBackup) {
  TMemoryRegistry r;
  OtherProgramOwnsFlac(r);
  TExtensionRegistrar plan(r, true);
  ASSERT_TRUE(plan.ApplyExtension(u".flac", true));
  // The 32-bit view's backup, taken while the other program's entries were still in place.
  const auto kept = Raw(r, TRegRoot::LocalMachine, BackupOf(u".flac") + u"\\32", u"ThumbnailsHandler", TRegView::View64);
  ASSERT_TRUE(kept);
  // A second registration must not overwrite a backup that already exists.
  ASSERT_TRUE(plan.ApplyExtension(u".flac", true));
  EXPECT_EQ(Raw(r, TRegRoot::LocalMachine, BackupOf(u".flac") + u"\\32", u"ThumbnailsHandler", TRegView::View64),
            kept);
  // Without the 64-bit view's backup, registering again backs up nothing
  // there: its entries are ours by then, and ours are never kept as if
  // they were another program's.
  r.DeleteKey(TRegRoot::LocalMachine, BackupOf(u".flac") + u"\\64", TRegView::View64);
  ASSERT_TRUE(plan.ApplyExtension(u".flac", true));
  EXPECT_FALSE(r.KeyExists(TRegRoot::LocalMachine, BackupOf(u".flac") + u"\\64", TRegView::View64));

  // The 32-bit view gets the other program's handler back; the 64-bit view, whose backup was
  // deleted, is left with nothing.
  ASSERT_TRUE(plan.ApplyExtension(u".flac", false));
  EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", TRegView::View32),
            TRegValue::Text(kOtherThumbnail));
  ExpectNothingOf(r, u".flac", TRegView::View64);
}

TEST(OptionsRegistration, AnotherProgramsLaterRegistrationIsLeftAlone) {
  TMemoryRegistry r;
  TExtensionRegistrar plan(r, true);
  ASSERT_TRUE(plan.ApplyExtension(u".flac", true));
  // Another program takes the thumbnail handler (in upper-case braces ours
  // would still be ours) and the property list afterwards.
  for (TRegView v : kBothViews) {
    r.WriteValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", TRegValue::Text(kOtherThumbnail), true, v);
    r.WriteValue(TRegRoot::ClassesRoot, AssocKey(u".flac"), u"InfoTip", TRegValue::Text(u"prop:Other"), true, v);
  }
  // Only entries that still hold our data are removed; the other program's later values survive.
  ASSERT_TRUE(plan.ApplyExtension(u".flac", false));
  for (TRegView v : kBothViews) {
    EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", v), TRegValue::Text(kOtherThumbnail));
    EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, AssocKey(u".flac"), u"InfoTip", v), TRegValue::Text(u"prop:Other"));
    // The property handler was still ours, so its key goes.
    EXPECT_FALSE(r.KeyExists(TRegRoot::LocalMachine, PropKey(u".flac"), v));
    // FullDetails was still ours and goes, while InfoTip, now the other program's, stays.
    EXPECT_FALSE(r.ReadValue(TRegRoot::ClassesRoot, AssocKey(u".flac"), u"FullDetails", v));
  }
}

TEST(OptionsRegistration, OurClassIdsInAnyLetterCaseAreOurs) {
  TMemoryRegistry r;
  TExtensionRegistrar plan(r, true);
  for (TRegView v : kBothViews)
    for (const auto& e : ExtensionEntries(u".ape"))
      r.WriteValue(e.Root, e.Key, e.ValueName, TRegValue::Text(e.ClassId ? LowerCase(e.Data) : e.Data), true, v);
  EXPECT_TRUE(plan.IsExtensionRegistered(u".ape"));
  ASSERT_TRUE(plan.ApplyExtension(u".ape", false));  // no backup: our entries simply go
  for (TRegView v : kBothViews) ExpectNothingOf(r, u".ape", v);
}

TEST(OptionsRegistration, AnUnreadableValueStopsTheRegistration) {
  TMemoryRegistry r;
  OtherProgramOwnsFlac(r);
  // Only the 64-bit view's property handler is unreadable; the 32-bit view still reads.
  r.MakeUnreadable(TRegRoot::LocalMachine, PropKey(u".flac"), u"", TRegView::View64);
  TExtensionRegistrar plan(r, true);
  // Fails, and the thumbnail handler is unchanged in both views, so neither view was written
  // before the failure.
  EXPECT_FALSE(plan.ApplyExtension(u".flac", true));
  for (TRegView v : kBothViews)
    EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", v), TRegValue::Text(kOtherThumbnail));
  // The incomplete backup is not trusted later: once the value reads
  // again, the backup is taken anew and giving up restores everything.
  EXPECT_FALSE(r.ReadValue(TRegRoot::LocalMachine, BackupOf(u".flac") + u"\\64", u"Absent", TRegView::View64));
  // Writing the value again makes it readable.
  r.WriteValue(TRegRoot::LocalMachine, PropKey(u".flac"), u"", TRegValue::Text(kOtherProperty), true,
               TRegView::View64);
  ASSERT_TRUE(plan.ApplyExtension(u".flac", true));
  ASSERT_TRUE(plan.ApplyExtension(u".flac", false));
  for (TRegView v : kBothViews) {
    EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", v), TRegValue::Text(kOtherThumbnail));
    EXPECT_EQ(r.ReadValue(TRegRoot::LocalMachine, PropKey(u".flac"), u"", v), TRegValue::Text(kOtherProperty));
  }
}

TEST(OptionsRegistration, WithoutRightsNothingChanges) {
  TMemoryRegistry r;
  OtherProgramOwnsFlac(r);
  // A snapshot of every ClassesRoot key in the 32-bit view, compared after the failed attempt.
  const auto before = r.AllKeys(TRegRoot::ClassesRoot, TRegView::View32);
  r.DenyWrites(TRegRoot::LocalMachine);
  r.DenyWrites(TRegRoot::ClassesRoot);
  TExtensionRegistrar plan(r, true);
  // With both roots denied, registration reports failure.
  EXPECT_FALSE(plan.ApplyExtension(u".flac", true));
  EXPECT_EQ(r.AllKeys(TRegRoot::ClassesRoot, TRegView::View32), before);
  EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", TRegView::View32),
            TRegValue::Text(kOtherThumbnail));
}

TEST(OptionsRegistration, UninstallAllGivesEveryExtensionUp) {
  TMemoryRegistry r;
  OtherProgramOwnsFlac(r);
  TExtensionRegistrar plan(r, true);
  // ".flac" has another program's entries to back up; ".mp3" and ".m4a" start empty.
  for (const char16_t* ext : {u".flac", u".mp3", u".m4a"}) ASSERT_TRUE(plan.ApplyExtension(ext, true));
  // A backup left by an older version for an extension no longer offered.
  r.WriteValue(TRegRoot::LocalMachine, BackupOf(u".xyz") + u"\\32", u"Absent", TRegValue::Multi({}), true,
               TRegView::View64);
  // Our entries for ".xyz" exist only in the 32-bit view, beside its backup.
  for (const auto& e : ExtensionEntries(u".xyz"))
    r.WriteValue(e.Root, e.Key, e.ValueName, TRegValue::Text(e.Data), true, TRegView::View32);

  ASSERT_TRUE(plan.UninstallAll());
  for (TRegView v : kBothViews) {
    for (const char16_t* ext : {u".mp3", u".m4a", u".xyz"}) ExpectNothingOf(r, ext, v);
    // ".flac" is given back to the other program in both views rather than cleared.
    EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", v), TRegValue::Text(kOtherThumbnail));
  }
  EXPECT_FALSE(r.KeyExists(TRegRoot::LocalMachine, kBackupKey, TRegView::View64));
}

// A failed uninstall must leave both the registration and its backup usable.
TEST(OptionsRegistration, UninstallWithoutRightsFails) {
  TMemoryRegistry r;
  TExtensionRegistrar plan(r, true);
  ASSERT_TRUE(plan.ApplyExtension(u".opus", true));
  r.DenyWrites(TRegRoot::LocalMachine);
  r.DenyWrites(TRegRoot::ClassesRoot);
  EXPECT_FALSE(plan.UninstallAll());
  EXPECT_TRUE(plan.IsExtensionRegistered(u".opus"));
  EXPECT_TRUE(r.KeyExists(TRegRoot::LocalMachine, BackupOf(u".opus") + u"\\64", TRegView::View64));
}

TEST(OptionsRegistration, OneViewOnA32BitSystem) {
  // A registry with a single view, paired with false for the registrar.
  TMemoryRegistry r(false);
  TExtensionRegistrar plan(r, false);
  ASSERT_TRUE(plan.ApplyExtension(u".wav", true));
  // On this system the entries go to the Default view only.
  ExpectOurs(r, u".wav", TRegView::Default);
  ExpectNothingOf(r, u".wav", TRegView::View64);
  // Only a "32" backup is made; there is no 64-bit view to back up.
  EXPECT_EQ(r.SubKeyNames(TRegRoot::LocalMachine, BackupOf(u".wav")), (std::vector<std::u16string>{u"32"}));
  ASSERT_TRUE(plan.ApplyExtension(u".wav", false));
  ExpectNothingOf(r, u".wav", TRegView::Default);
}
