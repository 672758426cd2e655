// The registry interface (in memory everywhere, and the real registry on
// Windows) and the self-registration plan written against it.
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "UnitMiscFunctions.h"
#include "vtnPlatformFile.h"
#include "vtnRegistry.h"

using namespace quillora;
using namespace quillora::shellext;
using namespace quillora::test;

namespace {

// The same checks against any registry: value kinds, letter case, views
// and the deletion rules.
void CheckRegistryBehaviour(IRegistry& r, TRegRoot root, const std::u16string& base) {
  // The key sits two levels below base so that the deletions at the end can show that a key with a
  // subkey is refused and that the levels must go bottom up.
  const std::u16string key = base + u"\\Sub\\Leaf";
  ASSERT_TRUE(r.CreateKey(root, key));
  // Key paths match without regard to letter case: the key was created as Sub\Leaf and is found as
  // SUB\leaf.
  EXPECT_TRUE(r.KeyExists(root, base + u"\\SUB\\leaf"));
  // The empty name addresses the key's default value; the Chinese text makes the UTF-16 round trip
  // carry characters outside ASCII.
  ASSERT_TRUE(r.WriteValue(root, key, u"", TRegValue::Text(u"默认")));
  ASSERT_TRUE(r.WriteValue(root, key, u"Multi", TRegValue::Multi({u"one", u"二", u"three"})));
  ASSERT_TRUE(r.WriteValue(root, key, u"Number", TRegValue::Number(0xDEADBEEF)));
  ASSERT_TRUE(r.WriteValue(root, key, u"Blob", TRegValue::Bytes({0, 1, 2, 255})));
  EXPECT_EQ(r.ReadValue(root, key, u""), TRegValue::Text(u"默认"));
  // Value names also match without regard to case: written as Multi and Number, read back as multi
  // and NUMBER.
  EXPECT_EQ(r.ReadValue(root, key, u"multi"), TRegValue::Multi({u"one", u"二", u"three"}));
  EXPECT_EQ(r.ReadValue(root, key, u"NUMBER"), TRegValue::Number(0xDEADBEEF));
  EXPECT_EQ(r.ReadValue(root, key, u"Blob"), TRegValue::Bytes({0, 1, 2, 255}));
  // ReadValue gives an empty result, not an error, for a name that was never written.
  EXPECT_FALSE(r.ReadValue(root, key, u"Nothing"));
  // Values as type and bytes: kept exactly, whatever the type; a missing
  // value or key is told apart.
  TRegRawValue expand{kRegExpandSz, {'%', 0, 'A', 0, '%', 0, 0, 0}};
  // The bytes are %A% in little-endian UTF-16 with a closing zero unit, stored under the
  // expandable-string type through the raw call.
  ASSERT_TRUE(r.WriteRawValue(root, key, u"Expand", expand));
  TRegRawValue raw;
  // Raw reads match names without case too (Expand is read as expand), and Ok means the type and
  // the bytes came back.
  ASSERT_EQ(r.ReadRawValue(root, key, u"expand", raw), TRegReadStatus::Ok);
  EXPECT_EQ(raw, expand);
  // The typed read turns the expandable string into plain text and leaves %A% unexpanded.
  EXPECT_EQ(r.ReadValue(root, key, u"Expand"), TRegValue::Text(u"%A%"));
  ASSERT_EQ(r.ReadRawValue(root, key, u"Multi", raw), TRegReadStatus::Ok);
  // A typed Multi write must store exactly the bytes EncodeRegValue produces, so the typed and raw
  // paths share one encoding.
  EXPECT_EQ(raw, EncodeRegValue(TRegValue::Multi({u"one", u"二", u"three"})));
  // The type number is one the typed reads do not know; raw storage must keep it and the bytes
  // unchanged all the same.
  const TRegRawValue odd{0x12345, {1, 2, 3}};
  ASSERT_TRUE(r.WriteRawValue(root, key, u"Odd", odd));
  ASSERT_EQ(r.ReadRawValue(root, key, u"Odd", raw), TRegReadStatus::Ok);
  EXPECT_EQ(raw, odd);
  EXPECT_FALSE(r.ReadValue(root, key, u"Odd"));  // a type the interface does not know
  // Missing is reported both for an absent value in an existing key and, on the next line, for a
  // key that does not exist at all.
  EXPECT_EQ(r.ReadRawValue(root, key, u"Nothing", raw), TRegReadStatus::Missing);
  EXPECT_EQ(r.ReadRawValue(root, base + u"\\Missing", u"", raw), TRegReadStatus::Missing);
  EXPECT_TRUE(r.DeleteValue(root, key, u"Expand"));
  EXPECT_TRUE(r.DeleteValue(root, key, u"Odd"));
  // With false in this argument the write does not create the missing key: it fails, and the next
  // line shows that no key was left behind.
  EXPECT_FALSE(r.WriteValue(root, base + u"\\Missing", u"x", TRegValue::Number(1), false));
  EXPECT_FALSE(r.KeyExists(root, base + u"\\Missing"));
  // SubKeyNames lists only direct children, so base yields Sub alone and not Sub\Leaf; the name is
  // compared without case, so either stored spelling passes.
  auto names = r.SubKeyNames(root, base);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(SameTextAscii(names[0], u"Sub"));

  // DeleteKey refuses a key that still has a subkey instead of removing the whole tree.
  EXPECT_FALSE(r.DeleteKey(root, base + u"\\Sub"));  // it has a subkey
  EXPECT_TRUE(r.DeleteValue(root, key, u"Blob"));
  // Deleting a value that is already gone still reports success, so cleanup can be repeated.
  EXPECT_TRUE(r.DeleteValue(root, key, u"Blob"));  // gone is gone
  EXPECT_FALSE(r.ReadValue(root, key, u"Blob"));
  EXPECT_TRUE(r.DeleteKey(root, key));
  // The same holds for keys: a second delete of a removed key succeeds.
  EXPECT_TRUE(r.DeleteKey(root, key));
  // Only after Leaf is gone can Sub, and then base, be removed.
  EXPECT_TRUE(r.DeleteKey(root, base + u"\\Sub"));
  EXPECT_TRUE(r.DeleteKey(root, base));
  EXPECT_FALSE(r.KeyExists(root, base));
}

// The in-memory registry must pass the same checks that the Windows test below runs against the
// real registry.
TEST(Registry, InMemoryBehavesLikeTheRealOne) {
  TMemoryRegistry r;
  CheckRegistryBehaviour(r, TRegRoot::CurrentUser, u"Software\\QuilloraTest");
}

TEST(Registry, InMemoryUnreadableValues) {
  TMemoryRegistry r;
  // MakeUnreadable marks an existing value so that raw reads report Unreadable instead of Ok or
  // Missing.
  r.WriteValue(TRegRoot::LocalMachine, u"Software\\V", u"x", TRegValue::Text(u"secret"));
  r.MakeUnreadable(TRegRoot::LocalMachine, u"Software\\V", u"x");
  TRegRawValue raw;
  EXPECT_EQ(r.ReadRawValue(TRegRoot::LocalMachine, u"Software\\V", u"x", raw), TRegReadStatus::Unreadable);
  EXPECT_FALSE(r.ReadValue(TRegRoot::LocalMachine, u"Software\\V", u"x"));
  // A fresh write clears the unreadable mark: the following raw read is Ok again.
  r.WriteValue(TRegRoot::LocalMachine, u"Software\\V", u"x", TRegValue::Text(u"new"));
  EXPECT_EQ(r.ReadRawValue(TRegRoot::LocalMachine, u"Software\\V", u"x", raw), TRegReadStatus::Ok);
}

TEST(Registry, InMemoryViews) {
  // The constructor flag picks the view that a write without a view goes to: with true it lands
  // only in View64, with false (below) only in View32.
  TMemoryRegistry r64(true);
  r64.WriteValue(TRegRoot::LocalMachine, u"Software\\V", u"x", TRegValue::Number(64));
  EXPECT_TRUE(r64.ReadValue(TRegRoot::LocalMachine, u"Software\\V", u"x", TRegView::View64));
  EXPECT_FALSE(r64.ReadValue(TRegRoot::LocalMachine, u"Software\\V", u"x", TRegView::View32));
  TMemoryRegistry r32(false);
  r32.WriteValue(TRegRoot::LocalMachine, u"Software\\V", u"x", TRegValue::Number(32));
  EXPECT_TRUE(r32.ReadValue(TRegRoot::LocalMachine, u"Software\\V", u"x", TRegView::View32));
  EXPECT_FALSE(r32.ReadValue(TRegRoot::LocalMachine, u"Software\\V", u"x", TRegView::View64));
}

#ifdef _WIN32
// On Windows the shared checks run against the real registry under
// HKEY_CURRENT_USER\Software\QuilloraTest.
TEST(Registry, SystemRegistry) {
  CheckRegistryBehaviour(SystemRegistry(), TRegRoot::CurrentUser, u"Software\\QuilloraTest");
  // The two views of HKEY_LOCAL_MACHINE\Software are apart on a 64-bit system.
  IRegistry& r = SystemRegistry();
  const std::u16string key = u"Software\\QuilloraViewTest";
  // The first write to HKEY_LOCAL_MACHINE also probes for permission; when it is refused the test
  // is skipped rather than failed.
  if (!r.WriteValue(TRegRoot::LocalMachine, key, u"v", TRegValue::Number(32), true, TRegView::View32))
    GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable here";
  ASSERT_TRUE(r.WriteValue(TRegRoot::LocalMachine, key, u"v", TRegValue::Number(64), true, TRegView::View64));
  // The same key and name hold 32 in one view and 64 in the other, which proves the views are
  // separate stores; the dereference relies on both reads succeeding.
  EXPECT_EQ(r.ReadValue(TRegRoot::LocalMachine, key, u"v", TRegView::View32)->DWord, 32u);
  EXPECT_EQ(r.ReadValue(TRegRoot::LocalMachine, key, u"v", TRegView::View64)->DWord, 64u);
  // Cleanup in both views; the results are ignored.
  r.DeleteKey(TRegRoot::LocalMachine, key, TRegView::View32);
  r.DeleteKey(TRegRoot::LocalMachine, key, TRegView::View64);
}
#endif

std::u16string Text(IRegistry& r, TRegRoot root, const std::u16string& key, const std::u16string& name = u"") {
  auto v = r.ReadValue(root, key, name);
  return v && v->Type == TRegValueType::String ? v->String : u"<none>";
}

// Every class is expected to have its id as a value name here, with its description as the text.
const std::u16string kApproved = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

TEST(RegistrationPlan, WritesEveryEntryAndRemovesThemAgain) {
  TMemoryRegistry r;
  // The false flag selects the machine-wide layout, where the class keys go straight to
  // HKEY_CLASSES_ROOT; true (next test) moves them under the current user.
  const TRegistrationTarget target{u"C:\\PROGRA~1\\Quillora\\Quillora64.dll", false};
  RegisterClasses(r, target);
  const auto once = r.AllKeys(TRegRoot::ClassesRoot);
  // A second registration must leave exactly the same set of keys.
  RegisterClasses(r, target);  // idempotent
  EXPECT_EQ(r.AllKeys(TRegRoot::ClassesRoot), once);

  const std::u16string store = u"CLSID\\" + GuidToText(CLSID_QuilloraPropertyStore);
  EXPECT_EQ(Text(r, TRegRoot::ClassesRoot, store), u"QuilloraPropertyStore Object");
  EXPECT_EQ(Text(r, TRegRoot::ClassesRoot, store + u"\\InprocServer32"), target.ServerPath);
  EXPECT_EQ(Text(r, TRegRoot::ClassesRoot, store + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  EXPECT_EQ(Text(r, TRegRoot::ClassesRoot, store + u"\\ProgID"), u"Quillora Property Handler");
  EXPECT_EQ(Text(r, TRegRoot::ClassesRoot, store + u"\\Version"), u"1.0");
  EXPECT_EQ(Text(r, TRegRoot::ClassesRoot, store + u"\\TypeLib"), GuidToText(LIBID_ProjectQuillora));
  EXPECT_EQ(Text(r, TRegRoot::ClassesRoot, u"Quillora Property Handler\\Clsid"),
            GuidToText(CLSID_QuilloraPropertyStore));
  // The property store gets both flags as the number 1, the thumbnail provider only
  // DisableProcessIsolation, and the context menu neither flag and no ProgID key.
  EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, store, u"DisableProcessIsolation"), TRegValue::Number(1));
  EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, store, u"ManualSafeSave"), TRegValue::Number(1));
  const std::u16string thumb = u"CLSID\\" + GuidToText(CLSID_QuilloraThumbnailProvider);
  EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, thumb, u"DisableProcessIsolation"), TRegValue::Number(1));
  EXPECT_FALSE(r.ReadValue(TRegRoot::ClassesRoot, thumb, u"ManualSafeSave"));
  EXPECT_EQ(Text(r, TRegRoot::ClassesRoot, u"QuilloraThumbnail Handler"), u"QuilloraThumbnailProvider Object");
  const std::u16string menu = u"CLSID\\" + GuidToText(CLSID_QuilloraContextMenu);
  EXPECT_FALSE(r.KeyExists(TRegRoot::ClassesRoot, menu + u"\\ProgID"));
  EXPECT_FALSE(r.ReadValue(TRegRoot::ClassesRoot, menu, u"DisableProcessIsolation"));
  // The context menu handler is registered for every file type under the * key, with the class id
  // as its default value.
  EXPECT_EQ(Text(r, TRegRoot::ClassesRoot, u"*\\shellex\\ContextMenuHandlers\\QuilloraContextMenu"),
            GuidToText(CLSID_QuilloraContextMenu));
  for (const auto& c : ClassRegistrations())
    EXPECT_EQ(Text(r, TRegRoot::LocalMachine, kApproved, GuidToText(c.ClassId)), c.Description);

  // False removes the machine-wide registration.
  UnregisterClasses(r, false);
  for (const auto& c : ClassRegistrations())
    EXPECT_FALSE(r.KeyExists(TRegRoot::ClassesRoot, u"CLSID\\" + GuidToText(c.ClassId)));
  auto left = r.AllKeys(TRegRoot::ClassesRoot);
  // The class keys and the menu handler entry are removed, but the parent keys stay behind, empty;
  // AllKeys must return exactly this list in this order.
  EXPECT_EQ(left, (std::vector<std::u16string>{u"*", u"*\\shellex", u"*\\shellex\\ContextMenuHandlers", u"CLSID"}));
  EXPECT_TRUE(r.SubKeyNames(TRegRoot::ClassesRoot, u"CLSID").empty());
  for (const auto& c : ClassRegistrations())
    EXPECT_FALSE(r.ReadValue(TRegRoot::LocalMachine, kApproved, GuidToText(c.ClassId)));
  // Unregistering again finds nothing and must not fail.
  UnregisterClasses(r, false);  // nothing left to remove is no error
}

TEST(RegistrationPlan, PerUserModeAndNoAdministratorRights) {
  TMemoryRegistry r;
  // Every write to HKEY_LOCAL_MACHINE now fails, as it would for a user without administrator
  // rights.
  r.DenyWrites(TRegRoot::LocalMachine);
  // The true flag puts the class keys under HKEY_CURRENT_USER\Software\Classes.
  RegisterClasses(r, {u"C:\\Users\\me\\Quillora.dll", true});
  const std::u16string store = u"Software\\Classes\\CLSID\\" + GuidToText(CLSID_QuilloraPropertyStore);
  EXPECT_EQ(Text(r, TRegRoot::CurrentUser, store + u"\\InprocServer32"), u"C:\\Users\\me\\Quillora.dll");
  EXPECT_EQ(Text(r, TRegRoot::CurrentUser, u"Software\\Classes\\Quillora Property Handler\\Clsid"),
            GuidToText(CLSID_QuilloraPropertyStore));
  // The server path must not land in HKEY_CLASSES_ROOT in per-user mode.
  EXPECT_FALSE(r.KeyExists(TRegRoot::ClassesRoot, u"CLSID\\" + GuidToText(CLSID_QuilloraPropertyStore) +
                                                        u"\\InprocServer32"));
  // The flags and the menu key still go to HKEY_CLASSES_ROOT; the approval
  // is skipped without an error when HKEY_LOCAL_MACHINE refuses it.
  EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, u"CLSID\\" + GuidToText(CLSID_QuilloraPropertyStore),
                        u"ManualSafeSave"),
            TRegValue::Number(1));
  EXPECT_TRUE(r.KeyExists(TRegRoot::ClassesRoot, u"*\\shellex\\ContextMenuHandlers\\QuilloraContextMenu"));
  // HKEY_LOCAL_MACHINE stays empty: the refused approval write leaves nothing and raises nothing.
  EXPECT_TRUE(r.AllKeys(TRegRoot::LocalMachine).empty());

  // Per-user removal clears the CLSID entries and the ProgID key under HKEY_CURRENT_USER.
  UnregisterClasses(r, true);
  EXPECT_TRUE(r.SubKeyNames(TRegRoot::CurrentUser, u"Software\\Classes\\CLSID").empty());
  EXPECT_FALSE(r.KeyExists(TRegRoot::CurrentUser, u"Software\\Classes\\Quillora Property Handler"));
}

// The machine-wide extra entries of every class: the approval value, the two
// flags and the context menu key for all files.
std::vector<std::optional<TRegValue>> MachineWideEntries(IRegistry& r) {
  // Per class: the approval value, then DisableProcessIsolation, then ManualSafeSave; the menu
  // handler value comes last. The fixed order lets two snapshots be compared as vectors.
  std::vector<std::optional<TRegValue>> entries;
  for (const auto& c : ClassRegistrations()) {
    const std::u16string id = GuidToText(c.ClassId);
    entries.push_back(r.ReadValue(TRegRoot::LocalMachine, kApproved, id));
    entries.push_back(r.ReadValue(TRegRoot::ClassesRoot, u"CLSID\\" + id, u"DisableProcessIsolation"));
    entries.push_back(r.ReadValue(TRegRoot::ClassesRoot, u"CLSID\\" + id, u"ManualSafeSave"));
  }
  entries.push_back(r.ReadValue(TRegRoot::ClassesRoot, u"*\\shellex\\ContextMenuHandlers\\QuilloraContextMenu", u""));
  return entries;
}

TEST(RegistrationPlan, PerUserUnregistrationLeavesTheMachineWideRegistrationWhole) {
  TMemoryRegistry r;
  RegisterClasses(r, {u"C:\\Program Files\\Quillora\\Quillora64.dll", false});
  const auto classes = r.AllKeys(TRegRoot::ClassesRoot);
  const auto machine = r.AllKeys(TRegRoot::LocalMachine);
  const auto entries = MachineWideEntries(r);
  // Exactly three entries are absent after the machine-wide registration; adding or removing a
  // flag on any class changes this count.
  ASSERT_EQ(std::count(entries.begin(), entries.end(), std::nullopt), 3);  // the flags some classes lack

  // A per-user registration is laid over the machine-wide one and then removed again.
  RegisterClasses(r, {u"C:\\Users\\me\\Quillora64.dll", true});
  UnregisterClasses(r, true);
  EXPECT_TRUE(r.SubKeyNames(TRegRoot::CurrentUser, u"Software\\Classes\\CLSID").empty());
  // The per-user removal must leave HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE and every machine-wide
  // entry as they were before.
  EXPECT_EQ(r.AllKeys(TRegRoot::ClassesRoot), classes);
  EXPECT_EQ(r.AllKeys(TRegRoot::LocalMachine), machine);
  EXPECT_EQ(MachineWideEntries(r), entries);

  // Only the machine-wide unregistration takes them away.
  UnregisterClasses(r, false);
  const auto left = MachineWideEntries(r);
  // After the machine-wide removal, every collected entry is absent, including the approval values
  // and the menu handler.
  EXPECT_EQ(std::count(left.begin(), left.end(), std::nullopt), std::ssize(left));
}

TEST(RegistrationPlan, ARefusedWriteFailsTheRegistration) {
  TMemoryRegistry r;
  // With HKEY_CLASSES_ROOT refusing writes, registration throws instead of returning quietly.
  r.DenyWrites(TRegRoot::ClassesRoot);
  EXPECT_ANY_THROW(RegisterClasses(r, {u"C:\\Q\\Quillora64.dll", false}));
  TMemoryRegistry fresh;
  // An empty server path also makes registration throw, even on an untouched registry.
  EXPECT_ANY_THROW(RegisterClasses(fresh, {u"", false}));
}

TEST(RegistrationPlan, ServerPath) {
  // In these cases the short form is used only where the long path contains a space and a
  // non-empty short form is given; otherwise the long path stays.
  EXPECT_EQ(InprocServerPath(u"C:\\Q\\Quillora64.dll", u"C:\\Q\\QUILLO~1.DLL"), u"C:\\Q\\Quillora64.dll");
  EXPECT_EQ(InprocServerPath(u"C:\\Program Files\\Q.dll", u"C:\\PROGRA~1\\Q.dll"), u"C:\\PROGRA~1\\Q.dll");
  EXPECT_EQ(InprocServerPath(u"C:\\Program Files\\Q.dll", std::nullopt), u"C:\\Program Files\\Q.dll");
  EXPECT_EQ(InprocServerPath(u"C:\\Program Files\\Q.dll", u""), u"C:\\Program Files\\Q.dll");
}

TEST(AppFileName, OnlyAnExistingProgramFromTheRegistry) {
  TempDir dir;
  const fs::path exe = dir / "Editor.EXE";
  WriteBytes(exe, Bytes("MZ"));
  WriteBytes(dir / "script.bat", Bytes("@echo"));
  // The fallback is QuilloraApp.exe in the given folder. The folder is never created, so the
  // fallback comes back whether or not it exists.
  const fs::path beside = dir / "lib" / "QuilloraApp.exe";
  TMemoryRegistry r;
  EXPECT_EQ(GetAppFileName(r, dir / "lib"), beside);
  auto with = [&](const std::u16string& value) {
    // Each call replaces the text setting under the program settings key of the current user, then
    // asks again.
    r.WriteValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName, TRegValue::Text(value));
    return GetAppFileName(r, dir / "lib");
  };
  EXPECT_EQ(with(exe.u16string()), exe);
  // Spaces around the path are trimmed before the file is checked.
  EXPECT_EQ(with(u"  " + exe.u16string() + u" "), exe);
  // An existing file that is not an .exe is rejected; the accepted program has its extension in
  // capitals.
  EXPECT_EQ(with((dir / "script.bat").u16string()), beside);
  EXPECT_EQ(with((dir / "missing.exe").u16string()), beside);
  EXPECT_EQ(with(u"Editor.EXE"), beside);  // relative
  // Text that is no valid Unicode (an unpaired surrogate) names no program here.
  const std::u16string separator(1, static_cast<char16_t>(fs::path::preferred_separator));
  EXPECT_EQ(with(FileNameText(dir.Path()) + separator + u"Editor\xD800.EXE"), beside);
  EXPECT_EQ(with(u""), beside);
  // A setting of number type instead of text also leads to the fallback.
  r.WriteValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName, TRegValue::Number(1));
  EXPECT_EQ(GetAppFileName(r, dir / "lib"), beside);
}

TEST(Guids, TextAndFreshness) {
  // GuidToText writes the braced, upper-case form.
  EXPECT_EQ(GuidToText(LIBID_ProjectQuillora), u"{D6AD862B-8C4F-4900-AF32-3B99C863A2DA}");
  TGuid a = NewRandomGuid(), b = NewRandomGuid();
  // Two fresh GUIDs must differ.
  EXPECT_NE(a, b);
  // In the braced text, index 15 is the first character of the third group ({ plus 8, dash, 4,
  // dash = 15 characters), which is the version digit; 4 marks a random GUID.
  EXPECT_EQ(GuidToText(a)[15], u'4');
}

}  // namespace
