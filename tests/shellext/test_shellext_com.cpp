// The shell extension's COM server under Wine, used as Explorer uses it:
// registered with regsvr32, objects made by class id, initialised with real
// files, asked for values, thumbnails and menus, and released again.
#include <windows.h>
#include <ole2.h>
#include <propidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <thumbcache.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "TestSupport.h"
#include "UnitContextMenu.h"
#include "UnitMiscFunctions.h"
#include "UnitPropertyStore.h"
#include "vtnImageCodec.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnRegistry.h"

using namespace quillora;
using namespace quillora::shellext;
using namespace quillora::test;

namespace {

const GUID kIID_IThumbnailProvider = {0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};

// Copies the library's TGuid into a Windows GUID field by field, with the eight Data4 bytes in
// order, so the library's class and interface ids can go straight into COM calls.
GUID ToGuid(const TGuid& g) {
  GUID r;
  r.Data1 = g.Data1;
  r.Data2 = g.Data2;
  r.Data3 = g.Data3;
  for (int i = 0; i < 8; ++i) r.Data4[i] = g.Data4[i];
  return r;
}

// Does the reverse of ToGuid. It turns the fmtid of a PROPERTYKEY the handler returned back into
// the library's form, so the same key can be asked of TPropertyStoreCore and the two answers
// compared.
TGuid FromGuidForTest(const GUID& g) {
  TGuid r;
  r.Data1 = g.Data1;
  r.Data2 = g.Data2;
  r.Data3 = g.Data3;
  for (int i = 0; i < 8; ++i) r.Data4[i] = g.Data4[i];
  return r;
}

// A build path as Wine sees it (the root of the Unix file system is Z:).
std::wstring WinePath(const char* unixPath) {
  // Widens byte by byte, so only ASCII paths come through intact. For example "/tmp/b/x.dll"
  // becomes "Z:\tmp\b\x.dll". A relative path gets no drive, only backslashes.
  std::string p = unixPath;
  std::wstring w(p.begin(), p.end());
  if (!w.empty() && w[0] == L'/') w = L"Z:" + w;
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

// Both paths are worked out once, during static initialisation, from the build's macros; every
// registration and load below uses the same text.
const std::wstring kDll = WinePath(QUILLORA_SHELLEXT_DLL);
const std::wstring kFakeApp = WinePath(QUILLORA_FAKE_APP);

// Runs a program and returns its exit code.
DWORD RunProgram(const std::wstring& commandLine) {
  // Returns 0xFFFFFFFF when the process cannot be started. It waits at most 120 seconds; a program
  // still running then reports STILL_ACTIVE rather than a real exit code.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into its command line buffer, so it gets a private copy and never the
  // caller's string.
  std::wstring line = commandLine;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 0xFFFFFFFF;
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

DWORD Regsvr32(const std::wstring& switches) {
  // /s suppresses regsvr32's message boxes, so the exit code is the only sign of failure. The DLL
  // path is quoted because it may hold spaces.
  return RunProgram(L"regsvr32.exe /s " + switches + L" \"" + kDll + L"\"");
}

std::u16string RegText(TRegRoot root, const std::u16string& key, const std::u16string& name = u"") {
  auto v = SystemRegistry().ReadValue(root, key, name);
  return v && v->Type == TRegValueType::String ? v->String : u"<none>";
}

// Copies code unit by code unit; wchar_t is 16 bits on Windows, so nothing is lost.
std::u16string U16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }

// Registered once for the whole program, unregistered at its end.
class ComEnvironment : public ::testing::Environment {
 public:
  // Registers before COM starts on the main thread. The apartment model matches the ThreadingModel
  // the registration writes, so objects are made directly in this thread.
  void SetUp() override {
    ASSERT_EQ(Regsvr32(L""), 0u) << "regsvr32 failed";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override {
    // A zero delay lets COM unload the server at once if its DllCanUnloadNow agrees. This happens
    // before unregistering, and then every class, ProgId, context menu and type library key is
    // checked to be gone.
    CoFreeUnusedLibrariesEx(0, 0);
    CoUninitialize();
    EXPECT_EQ(Regsvr32(L"/u"), 0u);
    for (const auto& c : ClassRegistrations()) {
      EXPECT_FALSE(SystemRegistry().KeyExists(TRegRoot::ClassesRoot, u"CLSID\\" + GuidToText(c.ClassId)));
      if (!c.ProgId.empty()) {
        EXPECT_FALSE(SystemRegistry().KeyExists(TRegRoot::ClassesRoot, c.ProgId));
      }
    }
    EXPECT_FALSE(SystemRegistry().KeyExists(TRegRoot::ClassesRoot,
                                            u"*\\shellex\\ContextMenuHandlers\\QuilloraContextMenu"));
    EXPECT_FALSE(SystemRegistry().KeyExists(TRegRoot::ClassesRoot, u"TypeLib\\" + GuidToText(LIBID_ProjectQuillora)));
  }
};
// Registering through a static initialiser installs the environment before main runs the tests;
// gtest takes ownership of the object.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

template <typename T>
struct TComPtr {
  T* P = nullptr;
  ~TComPtr() {
    if (P) P->Release();
  }
  T* operator->() const { return P; }
  // Hands the address of P to functions that fill an interface pointer. A pointer already held is
  // not released first, so call it only on an empty holder.
  void** Out() { return reinterpret_cast<void**>(&P); }
};

using TDllCanUnloadNow = HRESULT(STDAPICALLTYPE*)();
using TDllGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Null while the server is not loaded into this process; the handle adds no reference to the
// module.
HMODULE LoadedServer() { return GetModuleHandleW(kDll.c_str()); }

// Calls the server's own export, so a test sees its count of live objects and locks directly,
// without COM's unloading logic. E_FAIL means the export was not found.
HRESULT CanUnloadNow() {
  HMODULE dll = LoadedServer();
  if (dll == nullptr) return S_OK;  // nothing loaded, nothing alive
  auto f = reinterpret_cast<TDllCanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
  return f ? f() : E_FAIL;
}

// copy_file with default options throws if the target exists, so each name may be used only once
// per TempDir.
fs::path CopySample(const TempDir& dir, const std::string& sample, const std::string& name) {
  fs::path target = dir / name;
  fs::copy_file(SourcePath(sample), target);
  return target;
}

// The samples of every format the library loads by now.
std::vector<std::string> LoadableSamples() {
  // Keeps only the samples the tag library can read at present. The tests below therefore follow
  // the library's formats without being edited.
  std::vector<std::string> found;
  for (const char* s : {"samples/sample.mp3", "samples/sample-vbr.mp3", "samples/sample.flac", "samples/sample.ogg",
                        "samples/sample.opus", "samples/sample.spx", "samples/sample.m4a", "samples/sample.wma",
                        "samples/sample.wmv", "samples/sample.asf", "samples/sample.wav",
                        "samples/sample-id3.wav", "samples/sample.aiff", "samples/sample.dsf", "samples/sample.wv",
                        "samples/sample.tta", "samples/sample.mpc", "samples/sample.ape"}) {
    TFileTagData d;
    if (LoadTagsFromFile(d, SourcePath(s), nullptr, true)) found.push_back(s);
  }
  return found;
}

PROPERTYKEY KeyOf(const char* name) {
  // Looks the property up by its canonical name in the handler's table. On a miss it records a
  // failure and returns a zeroed key, so the test goes on and the handler simply sees an unknown
  // key.
  for (const auto& row : PropertyTable())
    if (std::string_view(row.Name) == name) return {ToGuid(row.Key.FmtId), row.Key.Pid};
  ADD_FAILURE() << name;
  return {};
}

// ---- registration -----------------------------------------------------------

TEST(ComRegistration, RegsvrWroteEveryEntry) {
  // For each registered class it checks the default value, the server path, the Apartment model,
  // the type library, the version and the approval entry. The server path is compared ignoring
  // ASCII case, as Windows paths are.
  for (const auto& c : ClassRegistrations()) {
    const std::u16string key = u"CLSID\\" + GuidToText(c.ClassId);
    EXPECT_EQ(RegText(TRegRoot::ClassesRoot, key), c.Description);
    EXPECT_TRUE(SameTextAscii(RegText(TRegRoot::ClassesRoot, key + u"\\InprocServer32"), U16(kDll)))
        << Utf16ToUtf8(RegText(TRegRoot::ClassesRoot, key + u"\\InprocServer32"));
    EXPECT_EQ(RegText(TRegRoot::ClassesRoot, key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(RegText(TRegRoot::ClassesRoot, key + u"\\TypeLib"), GuidToText(LIBID_ProjectQuillora));
    EXPECT_EQ(RegText(TRegRoot::ClassesRoot, key + u"\\Version"), u"1.0");
    EXPECT_EQ(RegText(TRegRoot::LocalMachine,
                      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
                      GuidToText(c.ClassId)),
              c.Description);
  }
  EXPECT_EQ(RegText(TRegRoot::ClassesRoot, u"*\\shellex\\ContextMenuHandlers\\QuilloraContextMenu"),
            GuidToText(CLSID_QuilloraContextMenu));
  // ManualSafeSave is read only on the property store's class key.
  auto flag = SystemRegistry().ReadValue(TRegRoot::ClassesRoot, u"CLSID\\" + GuidToText(CLSID_QuilloraPropertyStore),
                                         u"ManualSafeSave");
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->DWord, 1u);
  EXPECT_TRUE(SystemRegistry().KeyExists(TRegRoot::ClassesRoot, u"TypeLib\\" + GuidToText(LIBID_ProjectQuillora)));

  // The type library is embedded and describes the three classes.
  ITypeLib* typeLib = nullptr;
  // REGKIND_NONE reads the type library embedded in the DLL without registering it again.
  ASSERT_EQ(LoadTypeLibEx(kDll.c_str(), REGKIND_NONE, &typeLib), S_OK);
  EXPECT_EQ(typeLib->GetTypeInfoCount(), 6u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(typeLib->GetTypeInfoOfGuid(ToGuid(CLSID_QuilloraPropertyStore), &info), S_OK);
  BSTR name = nullptr, doc = nullptr;
  // MEMBERID_NIL asks for the documentation of the class itself, not of a member. The two BSTRs
  // belong to the caller and are freed below.
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::wstring(name), L"QuilloraPropertyStore");
  EXPECT_EQ(std::wstring(doc), L"QuilloraPropertyStore Object");
  SysFreeString(name);
  SysFreeString(doc);
  info->Release();
  typeLib->Release();
}

// The machine-wide extra entries of every class: the approval value, the two
// flags and the context menu key for all files.
std::vector<std::optional<TRegValue>> MachineWideEntries() {
  // Values are collected per class in a fixed order (approval, DisableProcessIsolation,
  // ManualSafeSave) and the context menu key comes last. Vector equality then shows any value that
  // changed or vanished.
  IRegistry& r = SystemRegistry();
  std::vector<std::optional<TRegValue>> entries;
  for (const auto& c : ClassRegistrations()) {
    const std::u16string id = GuidToText(c.ClassId);
    entries.push_back(r.ReadValue(TRegRoot::LocalMachine,
                                  u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", id));
    entries.push_back(r.ReadValue(TRegRoot::ClassesRoot, u"CLSID\\" + id, u"DisableProcessIsolation"));
    entries.push_back(r.ReadValue(TRegRoot::ClassesRoot, u"CLSID\\" + id, u"ManualSafeSave"));
  }
  entries.push_back(r.ReadValue(TRegRoot::ClassesRoot, u"*\\shellex\\ContextMenuHandlers\\QuilloraContextMenu", u""));
  return entries;
}

TEST(ComRegistration, PerUserEntriesThroughDllInstall) {
  const auto machineWide = MachineWideEntries();
  // Fixing the count of absent values before the per-user install makes the later equality check
  // cover exactly the values that existed.
  ASSERT_EQ(std::count(machineWide.begin(), machineWide.end(), std::nullopt), 3);  // the flags some classes lack
  // /n skips DllRegisterServer and /i:user calls DllInstall with "user", which writes the classes
  // under HKEY_CURRENT_USER\Software\Classes instead.
  ASSERT_EQ(Regsvr32(L"/n /i:user"), 0u);
  for (const auto& c : ClassRegistrations()) {
    const std::u16string key = u"Software\\Classes\\CLSID\\" + GuidToText(c.ClassId);
    EXPECT_EQ(RegText(TRegRoot::CurrentUser, key), c.Description);
    EXPECT_EQ(RegText(TRegRoot::CurrentUser, key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
  }
  // The per-user ProgId key carries a Clsid value that names the thumbnail provider.
  EXPECT_EQ(RegText(TRegRoot::CurrentUser, u"Software\\Classes\\QuilloraThumbnail Handler\\Clsid"),
            GuidToText(CLSID_QuilloraThumbnailProvider));
  // The uninstall path of DllInstall must remove only the per-user keys it wrote.
  ASSERT_EQ(Regsvr32(L"/u /n /i:user"), 0u);
  for (const auto& c : ClassRegistrations())
    EXPECT_FALSE(SystemRegistry().KeyExists(TRegRoot::CurrentUser,
                                            u"Software\\Classes\\CLSID\\" + GuidToText(c.ClassId)));
  // The machine-wide registration beside it is still whole.
  EXPECT_EQ(MachineWideEntries(), machineWide);
  for (const auto& c : ClassRegistrations())
    EXPECT_EQ(RegText(TRegRoot::ClassesRoot, u"CLSID\\" + GuidToText(c.ClassId)), c.Description);
}

TEST(ComRegistration, AFolderWithASpaceGetsTheShortPath) {
  // Registers a copy of the DLL from a folder whose name has a space; the server path written must
  // then avoid the space.
  TempDir dir;
  fs::create_directory(dir / "Program Files");
  const fs::path copy = dir / "Program Files" / fs::path(kDll).filename();
  fs::copy_file(fs::path(kDll), copy);
  ASSERT_EQ(RunProgram(L"regsvr32.exe /s \"" + copy.wstring() + L"\""), 0u);
  const std::u16string server =
      RegText(TRegRoot::ClassesRoot, u"CLSID\\" + GuidToText(CLSID_QuilloraPropertyStore) + u"\\InprocServer32");
  wchar_t shortPath[MAX_PATH] = {};
  // GetShortPathNameW returns 0 on failure and a size of MAX_PATH or more when the buffer is too
  // small. Only a short form without spaces is expected to be used; otherwise the long path is.
  const DWORD n = GetShortPathNameW(copy.c_str(), shortPath, MAX_PATH);
  if (n > 0 && n < MAX_PATH && std::wstring(shortPath).find(L' ') == std::wstring::npos)
    EXPECT_EQ(server, U16(shortPath));
  else
    EXPECT_EQ(server, copy.u16string());  // no short form: the long path, never an empty one
  EXPECT_FALSE(server.empty());
  // Registered from its own place again for the other tests.
  ASSERT_EQ(Regsvr32(L""), 0u);
  EXPECT_TRUE(SameTextAscii(
      RegText(TRegRoot::ClassesRoot, u"CLSID\\" + GuidToText(CLSID_QuilloraPropertyStore) + u"\\InprocServer32"),
      U16(kDll)));
}

TEST(ComRegistration, UnknownClassAndUnloading) {
  // The live store keeps the server loaded, so GetModuleHandleW finds it and its exports can be
  // called directly.
  TComPtr<IPropertyStore> store;
  ASSERT_EQ(CoCreateInstance(ToGuid(CLSID_QuilloraPropertyStore), nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyStore,
                             store.Out()),
            S_OK);
  HMODULE dll = LoadedServer();
  ASSERT_NE(dll, nullptr);
  auto getClass =
      reinterpret_cast<TDllGetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  ASSERT_NE(getClass, nullptr);
  // The out pointer is preset to a non-null value to prove that the export clears it on failure.
  void* object = reinterpret_cast<void*>(1);
  // A type library id is not a class, so the server must refuse it.
  EXPECT_EQ(getClass(ToGuid(LIBID_ProjectQuillora), IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void*>(1);
  // A known class is asked for an interface other than a class factory, which the export rejects.
  EXPECT_EQ(getClass(ToGuid(CLSID_QuilloraContextMenu), IID_IPropertyStore, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClass(ToGuid(CLSID_QuilloraThumbnailProvider), IID_IClassFactory,
                     reinterpret_cast<void**>(&factory)),
            S_OK);
  // The factory alone is a live object.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  // The lock is taken before the factory is released, so the count never drops to zero between the
  // two calls.
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // the store and the lock
  store.P->Release();
  store.P = nullptr;
  EXPECT_EQ(CanUnloadNow(), S_FALSE);  // the lock
  // A fresh factory is needed to drop the lock. Releasing it afterwards leaves no object and no
  // lock, so the server can unload.
  ASSERT_EQ(getClass(ToGuid(CLSID_QuilloraThumbnailProvider), IID_IClassFactory,
                     reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// ---- property handler ---------------------------------------------------------

TComPtr<IPropertyStore> NewStore(const fs::path& file, HRESULT& initResult) {
  // Creates a property store and initialises it read-write with the file. If creation fails,
  // initResult is left unchanged, so callers preset it to a failure value.
  TComPtr<IPropertyStore> store;
  EXPECT_EQ(CoCreateInstance(ToGuid(CLSID_QuilloraPropertyStore), nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyStore,
                             store.Out()),
            S_OK);
  if (!store.P) return store;
  TComPtr<IInitializeWithFile> init;
  EXPECT_EQ(store->QueryInterface(IID_IInitializeWithFile, init.Out()), S_OK);
  initResult = init->Initialize(file.c_str(), STGM_READWRITE);
  return store;
}

// Any value that is not a wide string gives empty text. PropVariantClear frees the string the
// handler allocated.
std::wstring ReadText(IPropertyStore* store, const PROPERTYKEY& key) {
  PROPVARIANT pv;
  PropVariantInit(&pv);
  EXPECT_TRUE(SUCCEEDED(store->GetValue(key, &pv)));
  std::wstring text = pv.vt == VT_LPWSTR ? pv.pwszVal : L"";
  PropVariantClear(&pv);
  return text;
}

TEST(ComPropertyStore, ReadsSetsAndCommitsEveryLoadedFormat) {
  // Each loadable sample is copied under a name with a CJK character and a space. The handler's
  // answer for each property is then compared with TPropertyStoreCore reading the same file.
  TempDir dir;
  const auto samples = LoadableSamples();
  ASSERT_FALSE(samples.empty());
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample);
    fs::path file = CopySample(dir, sample, "歌 " + fs::path(sample).filename().string());
    {
      HRESULT init = E_FAIL;
      auto store = NewStore(file, init);
      ASSERT_EQ(init, S_OK);
      DWORD count = 0;
      ASSERT_EQ(store->GetCount(&count), S_OK);
      EXPECT_EQ(count, 35u);
      TFileTagData expected;
      ASSERT_TRUE(LoadTagsFromFile(expected, file, nullptr, true));
      TPropertyStoreCore core;
      ASSERT_EQ(core.Initialize(file), S_OK);
      // For each index, the HRESULT and the variant's type and contents must equal what the core
      // returns for that key.
      for (DWORD i = 0; i < 36; ++i) {
        PROPERTYKEY key;
        ASSERT_EQ(store->GetAt(i, &key), S_OK);
        PROPVARIANT pv;
        pv.vt = VT_I8;  // garbage the handler must clear
        HRESULT hr = store->GetValue(key, &pv);
        TPropValue want;
        EXPECT_EQ(hr, core.GetValue(TPropKey{FromGuidForTest(key.fmtid), key.pid}, want)) << i;
        switch (want.Kind) {
          case TPropKind::Empty: EXPECT_EQ(pv.vt, VT_EMPTY) << i; break;
          case TPropKind::LPWStr:
            ASSERT_EQ(pv.vt, VT_LPWSTR) << i;
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(pv.pwszVal)), want.Text) << i;
            break;
          case TPropKind::UI4: ASSERT_EQ(pv.vt, VT_UI4) << i; EXPECT_EQ(pv.ulVal, want.UI4) << i; break;
          case TPropKind::UI8: ASSERT_EQ(pv.vt, VT_UI8) << i; EXPECT_EQ(pv.uhVal.QuadPart, want.UI8) << i; break;
          case TPropKind::Bool:
            ASSERT_EQ(pv.vt, VT_BOOL) << i;
            EXPECT_EQ(pv.boolVal, want.Bool ? VARIANT_TRUE : VARIANT_FALSE) << i;
            break;
          default: ADD_FAILURE() << i;
        }
        PropVariantClear(&pv);
      }
      PROPERTYKEY key;
      // The key is preset so the test can show that an index past the table leaves it untouched.
      key.pid = 777;
      EXPECT_EQ(store->GetAt(36, &key), E_INVALIDARG);
      EXPECT_EQ(key.pid, 777u);

      PROPVARIANT pv;
      PropVariantInit(&pv);
      pv.vt = VT_LPWSTR;
      // SetValue only reads the variant, so a literal can stand in it. This variant owns no memory
      // and must never be passed to PropVariantClear.
      pv.pwszVal = const_cast<LPWSTR>(L"新艺术家");
      EXPECT_EQ(store->SetValue(KeyOf("System.Music.Artist"), pv), S_OK);
      // The null element is skipped and the others are joined with "/": A, null, B is committed as
      // "A/B".
      LPWSTR items[] = {const_cast<LPWSTR>(L"A"), nullptr, const_cast<LPWSTR>(L"B")};
      pv.vt = VT_VECTOR | VT_LPWSTR;
      pv.calpwstr.cElems = 3;
      pv.calpwstr.pElems = items;
      EXPECT_EQ(store->SetValue(KeyOf("System.Music.Genre"), pv), S_OK);
      pv.vt = VT_UI4;
      // The shell's rating of 50 reads back from the file as Rating 3.
      pv.ulVal = 50;
      EXPECT_EQ(store->SetValue(KeyOf("System.Rating"), pv), S_OK);
      // Duration is not writable. The same refusal shows below as S_FALSE from IsPropertyWritable.
      EXPECT_EQ(store->SetValue(KeyOf("System.Media.Duration"), pv), E_INVALIDARG);
      pv.vt = VT_BOOL;
      pv.boolVal = VARIANT_TRUE;
      EXPECT_EQ(store->SetValue(KeyOf("System.Music.IsCompilation"), pv), S_OK);
      // A double given for a text property is refused instead of converted.
      pv.vt = VT_R8;
      pv.dblVal = 1.5;
      EXPECT_EQ(store->SetValue(KeyOf("System.Title"), pv), E_INVALIDARG);
      // A value set is read back from the store before Commit writes it to the file.
      EXPECT_EQ(ReadText(store.P, KeyOf("System.Music.Artist")), L"新艺术家");
      // Only Commit writes the file; its effects are checked after this scope releases the store.
      ASSERT_EQ(store->Commit(), S_OK);

      TComPtr<IPropertyStoreCapabilities> caps;
      // Besides the store and its capabilities, the object answers for IDispatch and its own
      // interface, but not for the thumbnail provider's.
      ASSERT_EQ(store->QueryInterface(IID_IPropertyStoreCapabilities, caps.Out()), S_OK);
      EXPECT_EQ(caps->IsPropertyWritable(KeyOf("System.Title")), S_OK);
      EXPECT_EQ(caps->IsPropertyWritable(KeyOf("System.Media.Duration")), S_FALSE);
      TComPtr<IDispatch> dispatch;
      EXPECT_EQ(store->QueryInterface(IID_IDispatch, dispatch.Out()), S_OK);
      TComPtr<IUnknown> own;
      EXPECT_EQ(store->QueryInterface(ToGuid(IID_IQuilloraPropertyStore), own.Out()), S_OK);
      TComPtr<IUnknown> none;
      EXPECT_EQ(store->QueryInterface(kIID_IThumbnailProvider, none.Out()), E_NOINTERFACE);
    }
    // The store was released at the end of the block, so the file is read back after the handler
    // has let go of it.
    TFileTagData back;
    ASSERT_TRUE(LoadTagsFromFile(back, file, nullptr, true));
    EXPECT_EQ(back.Artist, u"新艺术家");
    EXPECT_EQ(back.Genre, u"A/B");
    EXPECT_EQ(back.Rating, 3);
    EXPECT_TRUE(back.PartOfACompilation);
  }
  // Every object made in the loop has been released, so the server must report that it can unload.
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST(ComPropertyStore, AFailedLoadAnswersEmptyAndWritesNothing) {
  // A file no tag reader accepts: Initialize returns S_FALSE, reads give VT_EMPTY, and writes
  // fail. The file's bytes must stay the same.
  TempDir dir;
  fs::path file = dir / "notes.txt";
  WriteBytes(file, Bytes("just some text, no music"));
  HRESULT init = S_OK;
  {
    auto store = NewStore(file, init);
    EXPECT_EQ(init, S_FALSE);
    PROPVARIANT pv;
    pv.vt = VT_I8;
    // The variant holds garbage first, to prove the handler overwrites it.
    EXPECT_EQ(store->GetValue(KeyOf("System.Title"), &pv), S_OK);
    EXPECT_EQ(pv.vt, VT_EMPTY);
    // An unknown key: S_OK and nothing, whatever the variant held.
    PROPERTYKEY unknown = {ToGuid(quillora::shellext::FMTID_MUSIC), 9999};
    pv.vt = VT_I8;
    EXPECT_EQ(store->GetValue(unknown, &pv), S_OK);
    EXPECT_EQ(pv.vt, VT_EMPTY);
    PropVariantInit(&pv);
    pv.vt = VT_LPWSTR;
    pv.pwszVal = const_cast<LPWSTR>(L"x");
    // SetValue and Commit both fail with E_FAIL, so nothing reaches the file.
    EXPECT_EQ(store->SetValue(KeyOf("System.Title"), pv), E_FAIL);
    EXPECT_EQ(store->Commit(), E_FAIL);
  }
  EXPECT_EQ(ReadBytes(file), Bytes("just some text, no music"));
}

TEST(ComPropertyStore, ThreadsReadTheirOwnFiles) {
  // Each of six threads has its own copy with its own title, and each reads it eight times in its
  // own apartment. good counts the threads whose every round matched.
  TempDir dir;
  constexpr int kThreads = 6;
  std::vector<fs::path> files;
  for (int i = 0; i < kThreads; ++i) {
    fs::path f = CopySample(dir, "samples/sample.mp3", std::to_string(i) + ".mp3");
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, f, nullptr, true));
    d.Title = u"title " + IntToStr(i);
    ASSERT_TRUE(SaveTagsToFile(d, f));
    files.push_back(f);
  }
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // A thread that cannot start COM returns without counting, so the final total shows it.
      if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
      bool ok = true;
      for (int round = 0; round < 8 && ok; ++round) {
        HRESULT init = E_FAIL;
        auto store = NewStore(files[i], init);
        ok = init == S_OK && ReadText(store.P, KeyOf("System.Title")) == L"title " + std::to_wstring(i);
      }
      if (ok) ++good;
      CoUninitialize();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads);
}

// Explorer makes handlers for the same files on several threads at once
// (the details pane, the columns, the indexer): six threads each create and
// read a handler for every file of every family, all started together.
TEST(ComPropertyStore, ThreadsReadTheSameFilesAtOnce) {
  TempDir dir;
  std::vector<fs::path> files;
  std::vector<std::wstring> titles, artists;
  for (const auto& sample : LoadableSamples()) {
    fs::path f = CopySample(dir, sample, fs::path(sample).filename().string());
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, f, nullptr, true));
    // The CJK title includes the file name, so each file's handler must return its own title.
    d.Title = u"标题 " + FileNameText(f.filename());
    ASSERT_TRUE(SaveTagsToFile(d, f));
    files.push_back(f);
    titles.push_back(std::wstring(d.Title.begin(), d.Title.end()));
    artists.push_back(std::wstring(d.Artist.begin(), d.Artist.end()));
  }
  // At least ten files are needed so the threads overlap on files.
  ASSERT_GE(files.size(), 10u);
  constexpr int kThreads = 6;
  std::atomic<int> started{0}, good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
      // Each thread counts itself and then spins until all six have started COM, so the handlers
      // really are created at the same time.
      ++started;
      while (started.load() < kThreads) std::this_thread::yield();
      bool ok = com;
      for (int round = 0; round < 3 && ok; ++round)
        for (std::size_t k = 0; k < files.size() && ok; ++k) {
          // Each thread starts three files further along. With 12 files, thread 2 reads 6 to 11
          // and then 0 to 5, so every thread covers every file.
          const std::size_t j = (k + static_cast<std::size_t>(i) * 3) % files.size();
          HRESULT init = E_FAIL;
          auto store = NewStore(files[j], init);
          ok = init == S_OK && ReadText(store.P, KeyOf("System.Title")) == titles[j] &&
               ReadText(store.P, KeyOf("System.Music.Artist")) == artists[j];
        }
      if (ok) ++good;
      // Only a thread whose CoInitializeEx succeeded calls CoUninitialize.
      if (com) CoUninitialize();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads);
  // Nothing was written by the readers.
  for (std::size_t j = 0; j < files.size(); ++j) {
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, files[j], nullptr, true));
    EXPECT_EQ(std::wstring(d.Title.begin(), d.Title.end()), titles[j]);
  }
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// ---- thumbnail handler --------------------------------------------------------

TRgbImage Solid(std::uint32_t w, std::uint32_t h) {
  // Pixels are packed three bytes each. The first byte of each is 200 and the others 0.
  TRgbImage image;
  image.Width = w;
  image.Height = h;
  image.Pixels.assign(std::size_t(w) * h * 3, 0);
  for (std::size_t i = 0; i < image.Pixels.size(); i += 3) image.Pixels[i] = 200;  // red
  return image;
}

HRESULT Thumbnail(const fs::path& file, UINT edge, SIZE& size, WTS_ALPHATYPE& alpha) {
  // Creates a provider, initialises it read-only and asks for one thumbnail. It returns the
  // HRESULT and the bitmap's size, or 0 by 0.
  TComPtr<IInitializeWithFile> init;
  EXPECT_EQ(CoCreateInstance(ToGuid(CLSID_QuilloraThumbnailProvider), nullptr, CLSCTX_INPROC_SERVER,
                             IID_IInitializeWithFile, init.Out()),
            S_OK);
  EXPECT_EQ(init->Initialize(file.c_str(), STGM_READ), S_OK);
  TComPtr<IThumbnailProvider> provider;
  EXPECT_EQ(init->QueryInterface(kIID_IThumbnailProvider, provider.Out()), S_OK);
  // The bitmap and alpha are preset to junk so the test shows the provider overwrites both; on
  // failure the bitmap must come back null.
  HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(0x1234));
  alpha = static_cast<WTS_ALPHATYPE>(77);
  HRESULT hr = provider->GetThumbnail(edge, &bitmap, &alpha);
  size = {0, 0};
  if (hr == S_OK) {
    BITMAP info = {};
    EXPECT_NE(GetObjectW(bitmap, sizeof info, &info), 0);
    // A top-down bitmap reports a negative height, so the absolute value is taken.
    size = {info.bmWidth, info.bmHeight < 0 ? -info.bmHeight : info.bmHeight};
    // The caller owns the returned bitmap.
    DeleteObject(bitmap);
  } else {
    EXPECT_EQ(bitmap, nullptr);
  }
  return hr;
}

TEST(ComThumbnailProvider, EveryCoverKindAtTheAskedSize) {
  // A 300 by 150 cover is stored in each of four formats. At an edge of 96 the longer side scales
  // to 96 and the other to 150 × 96 / 300 = 48.
  TempDir dir;
  fs::path song = CopySample(dir, "samples/sample.mp3", "cover.mp3");
  TFileTagData d;
  ASSERT_TRUE(LoadTagsFromFile(d, song, nullptr, true));
  for (TImageFormat format : {TImageFormat::Jpeg, TImageFormat::Png, TImageFormat::Gif, TImageFormat::Bmp}) {
    SCOPED_TRACE(int(format));
    TBytes cover = EncodeImage(Solid(300, 150), format, 90);
    ASSERT_TRUE(SaveTagsToFile(d, song, &cover));
    SIZE size;
    WTS_ALPHATYPE alpha;
    ASSERT_EQ(Thumbnail(song, 96, size, alpha), S_OK);
    EXPECT_EQ(size.cx, 96);
    EXPECT_EQ(size.cy, 48);
    EXPECT_EQ(alpha, WTSAT_UNKNOWN);
    ASSERT_EQ(Thumbnail(song, 400, size, alpha), S_OK);  // never enlarged
    EXPECT_EQ(size.cx, 300);
  }
  // Bytes that begin like a bitmap but cannot be decoded give S_FALSE, and alpha is still set.
  TBytes junk = Bytes("BM and nothing a bitmap reader could use at all");
  ASSERT_TRUE(SaveTagsToFile(d, song, &junk));
  SIZE size;
  WTS_ALPHATYPE alpha;
  EXPECT_EQ(Thumbnail(song, 96, size, alpha), S_FALSE);
  EXPECT_EQ(alpha, WTSAT_UNKNOWN);
  TBytes none;
  // An empty cover and a missing file also give S_FALSE. In Thumbnail, Initialize must still
  // succeed for the missing file.
  ASSERT_TRUE(SaveTagsToFile(d, song, &none));
  EXPECT_EQ(Thumbnail(song, 96, size, alpha), S_FALSE);
  EXPECT_EQ(Thumbnail(dir / "missing.mp3", 96, size, alpha), S_FALSE);
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// ---- context menu handler -----------------------------------------------------

// A data object that offers one CF_HDROP block.
class TDropData final : public IDataObject {
 public:
  // Builds a DROPFILES block: the header, then the wide names, each ending in a null, and one more
  // null to end the list. pFiles holds the header's size, where the names begin.
  explicit TDropData(const std::vector<std::wstring>& names) {
    std::vector<wchar_t> list;
    for (const auto& n : names) {
      list.insert(list.end(), n.begin(), n.end());
      list.push_back(0);
    }
    list.push_back(0);
    FBlock.resize(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    DROPFILES header = {};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    memcpy(FBlock.data(), &header, sizeof header);
    memcpy(FBlock.data() + sizeof header, list.data(), list.size() * sizeof(wchar_t));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
  // Never deletes the object; it only counts references.
  ULONG STDMETHODCALLTYPE Release() override { return --FRefs; }  // lives on the stack
  // Each call gives a new block. pUnkForRelease is null, so the receiver frees the HGLOBAL itself.
  // GMEM_MOVEABLE memory must be locked before it is copied into.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (format->cfFormat != CF_HDROP || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, FBlock.size());
    memcpy(GlobalLock(global), FBlock.data(), FBlock.size());
    GlobalUnlock(global);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = global;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  std::vector<std::uint8_t> FBlock;
  ULONG FRefs = 1;
};

TComPtr<IContextMenu> NewMenu(const std::vector<std::wstring>& names, HRESULT& init) {
  // The data object lives only inside this function, so the handler must take the file names it
  // needs during Initialize.
  TComPtr<IContextMenu> menu;
  EXPECT_EQ(CoCreateInstance(ToGuid(CLSID_QuilloraContextMenu), nullptr, CLSCTX_INPROC_SERVER, IID_IContextMenu,
                             menu.Out()),
            S_OK);
  TComPtr<IShellExtInit> ext;
  EXPECT_EQ(menu->QueryInterface(IID_IShellExtInit, ext.Out()), S_OK);
  TDropData data(names);
  init = ext->Initialize(nullptr, &data, nullptr);
  return menu;
}

// Reads the item at position: its caption, its bitmap and its submenu. Each submenu entry is
// listed as "id:text", or "-" for a separator. Text longer than 127 characters is cut off.
std::vector<std::wstring> SubmenuTexts(HMENU menu, UINT position, std::wstring& caption) {
  wchar_t text[128] = {};
  MENUITEMINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_SUBMENU | MIIM_STRING | MIIM_CHECKMARKS;
  info.dwTypeData = text;
  info.cch = 128;
  EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info));
  caption = text;
  EXPECT_NE(info.hbmpUnchecked, nullptr) << "the menu bitmap";
  EXPECT_EQ(info.hbmpChecked, nullptr);
  std::vector<std::wstring> items;
  for (int i = 0; info.hSubMenu && i < GetMenuItemCount(info.hSubMenu); ++i) {
    wchar_t item[128] = {};
    MENUITEMINFOW sub = {};
    sub.cbSize = sizeof sub;
    sub.fMask = MIIM_STRING | MIIM_FTYPE | MIIM_ID;
    sub.dwTypeData = item;
    sub.cch = 128;
    EXPECT_TRUE(GetMenuItemInfoW(info.hSubMenu, i, TRUE, &sub));
    items.push_back((sub.fType & MFT_SEPARATOR) ? L"-" : std::to_wstring(sub.wID) + L":" + item);
  }
  return items;
}

TEST(ComContextMenu, BuildsTheMenuForSupportedFiles) {
  // A text file and a folder give no supported file, so Initialize fails. A single mp3 is
  // accepted.
  TempDir dir;
  fs::path a = CopySample(dir, "samples/sample.mp3", "a.mp3");
  fs::path b = CopySample(dir, "samples/sample.mp3", "b.Mp3");
  WriteBytes(dir / "notes.txt", Bytes("x"));
  HRESULT init;
  {
    auto menu = NewMenu({(dir / "notes.txt").wstring(), dir.Path().wstring()}, init);
    EXPECT_EQ(init, E_FAIL);
  }
  auto menu = NewMenu({a.wstring()}, init);
  ASSERT_EQ(init, S_OK);
  HMENU shellMenu = CreatePopupMenu();
  AppendMenuW(shellMenu, MF_STRING, 1, L"Open");
  // With idCmdFirst 100 the items take ids 100, 102 and 104, offsets 0, 2 and 4. The result is
  // still 5, one past the highest offset, although offset 1 is absent for a single file.
  ASSERT_EQ(menu->QueryContextMenu(shellMenu, 1, 100, 200, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 5));
  std::wstring caption;
  EXPECT_EQ(SubmenuTexts(shellMenu, 1, caption),
            (std::vector<std::wstring>{L"100:标签编辑", L"102:重命名文件", L"-", L"104:设置/关于"}));
  EXPECT_EQ(caption, L"Quillora");
  DestroyMenu(shellMenu);

  wchar_t help[8];
  std::fill(std::begin(help), std::end(help), L'#');
  // An 8-character buffer takes seven characters and a terminator, so the help text is cut to
  // "Quillor". A size of 0 writes nothing.
  EXPECT_EQ(menu->GetCommandString(4, GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(help), 8), S_OK);
  EXPECT_EQ(std::wstring(help), L"Quillor");
  help[0] = L'#';
  EXPECT_EQ(menu->GetCommandString(0, GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(help), 0), S_OK);
  EXPECT_EQ(help[0], L'#');
  // Offset 5 is past the menu, and verb strings are not offered, so both are refused.
  EXPECT_EQ(menu->GetCommandString(5, GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(help), 8), E_INVALIDARG);
  EXPECT_EQ(menu->GetCommandString(0, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(help), 8), E_INVALIDARG);

  CMINVOKECOMMANDINFO invoke = {};
  invoke.cbSize = sizeof invoke;
  // A string verb is not one of this menu's commands.
  invoke.lpVerb = "open";
  EXPECT_EQ(menu->InvokeCommand(&invoke), E_FAIL);
#ifdef _WIN64
  // A verb string at an address whose bits 16 to 31 are zero (its low bits
  // the separator's offset) is still a string.
  char* high = nullptr;
  // Reserves one page at a 4 GB-aligned address from 4 GB to 64 GB. VirtualAlloc fails if that
  // address is taken, so the loop tries the next.
  for (std::uintptr_t base = std::uintptr_t{1} << 32; !high && base <= (std::uintptr_t{64} << 32);
       base += std::uintptr_t{1} << 32)
    high = static_cast<char*>(
        VirtualAlloc(reinterpret_cast<void*>(base), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(high, nullptr);
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(high) & 0xFFFFFFFFu, 0u);
  std::strcpy(high + mcSeparator, "open");
  invoke.lpVerb = high + mcSeparator;
  EXPECT_EQ(menu->InvokeCommand(&invoke), E_FAIL);
  VirtualFree(high, 0, MEM_RELEASE);
#endif
  // Offset 5 is past the menu. Offset 3, the separator's, is accepted with S_OK.
  invoke.lpVerb = MAKEINTRESOURCEA(5);
  EXPECT_EQ(menu->InvokeCommand(&invoke), E_FAIL);
  invoke.lpVerb = MAKEINTRESOURCEA(3);
  EXPECT_EQ(menu->InvokeCommand(&invoke), S_OK);

  // A folder among the files does not stop Initialize. With more than one file, the multi-file
  // entry appears at offset 1.
  auto multi = NewMenu({a.wstring(), dir.Path().wstring(), b.wstring()}, init);
  ASSERT_EQ(init, S_OK);
  shellMenu = CreatePopupMenu();
  ASSERT_EQ(multi->QueryContextMenu(shellMenu, 0, 10, 200, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 5));
  EXPECT_EQ(SubmenuTexts(shellMenu, 0, caption),
            (std::vector<std::wstring>{L"10:标签编辑", L"11:多文件标签编辑", L"12:重命名文件", L"-", L"14:设置/关于"}));
  DestroyMenu(shellMenu);
}

// Waits (bounded) for the stand-in program's record of its command line.
std::wstring WaitForCommandLine(const fs::path& out) {
  // Polls for up to 600 × 100 ms, or one minute. The file is read as 16-bit units, and an odd
  // trailing byte is dropped.
  for (int i = 0; i < 600 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!fs::exists(out)) return L"<not started>";
  TBytes bytes = ReadBytes(out);
  std::wstring text(bytes.size() / 2, L'\0');
  memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

TEST(ComContextMenu, StartsTheProgramWithTheListFile) {
  TempDir dir;
  fs::path a = CopySample(dir, "samples/sample.mp3", "一.mp3");
  fs::path b = CopySample(dir, "samples/sample.mp3", "two.mp3");
  fs::path app = dir / "Editor App.exe";
  fs::copy_file(fs::path(kFakeApp), app);
  const fs::path out = dir / "commandline.txt";
  SetEnvironmentVariableW(L"QUILLORA_FAKE_APP_OUT", out.c_str());
  IRegistry& registry = SystemRegistry();
  auto previous = registry.ReadValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName);
  ASSERT_TRUE(registry.WriteValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName,
                                  TRegValue::Text(app.u16string())));

  HRESULT init;
  auto menu = NewMenu({a.wstring(), b.wstring()}, init);
  ASSERT_EQ(init, S_OK);
  CMINVOKECOMMANDINFO invoke = {};
  invoke.cbSize = sizeof invoke;
  // Offset 2 is the rename command. The line must read "program" "list" -r. For `"A" "L" -r`, 10
  // characters long, the search finds 2, and the list is 1 character from index 5.
  invoke.lpVerb = MAKEINTRESOURCEA(2);
  ASSERT_EQ(menu->InvokeCommand(&invoke), S_OK);
  std::wstring line = WaitForCommandLine(out);
  ASSERT_EQ(line.rfind(L" -r"), line.size() - 3) << std::string(line.begin(), line.end());
  const std::size_t open = line.find(L"\" \"");
  ASSERT_NE(open, std::wstring::npos);
  const std::wstring list = line.substr(open + 3, line.size() - 3 - 1 - (open + 3));
  // The list file holds each selected path followed by CRLF, in the order the files were given,
  // encoded as Utf16ToBytes with false gives.
  const std::string expected = Utf16ToBytes(a.u16string() + u"\r\n" + b.u16string() + u"\r\n", false);
  EXPECT_EQ(ReadBytes(fs::path(list)), TBytes(expected.begin(), expected.end()));
  fs::remove(fs::path(list));
  fs::remove(out);

  // The options window: no parameters at all.
  invoke.lpVerb = MAKEINTRESOURCEA(4);
  // Offset 4 is the settings entry, which starts the program with only its quoted path.
  ASSERT_EQ(menu->InvokeCommand(&invoke), S_OK);
  line = WaitForCommandLine(out);
  EXPECT_EQ(line, L"\"" + app.wstring() + L"\"");
  fs::remove(out);

  // A registered path that is no valid Unicode text names no program: nothing
  // is started, as when the program is missing.
  ASSERT_TRUE(registry.WriteValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName,
                                  TRegValue::Text(FileNameText(dir / "Editor") + u"\xD800.exe")));
  invoke.lpVerb = MAKEINTRESOURCEA(4);
  EXPECT_EQ(menu->InvokeCommand(&invoke), S_OK);

  // A registered path that is not a program is not started.
  ASSERT_TRUE(registry.WriteValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName,
                                  TRegValue::Text((dir / "notes.bat").u16string())));
  // The batch file exists, and the command still returns S_OK.
  WriteBytes(dir / "notes.bat", Bytes("@echo off"));
  invoke.lpVerb = MAKEINTRESOURCEA(4);
  EXPECT_EQ(menu->InvokeCommand(&invoke), S_OK);

  // A temporary folder that cannot take the list file: E_FAIL, nothing started.
  fs::remove(out);
  // The record file is removed first, so its absence below shows that nothing was started.
  ASSERT_TRUE(registry.WriteValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName,
                                  TRegValue::Text(app.u16string())));
  wchar_t tmp[MAX_PATH] = {}, temp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TMP", tmp, MAX_PATH);
  GetEnvironmentVariableW(L"TEMP", temp, MAX_PATH);
  const std::wstring nowhere = (dir / "no such folder").wstring();
  SetEnvironmentVariableW(L"TMP", nowhere.c_str());
  SetEnvironmentVariableW(L"TEMP", nowhere.c_str());
  invoke.lpVerb = MAKEINTRESOURCEA(0);
  // With TMP and TEMP both pointing to a missing folder, the list file for offset 0 cannot be
  // written, so the command fails.
  EXPECT_EQ(menu->InvokeCommand(&invoke), E_FAIL);
  // An empty saved value restores the variable by deleting it.
  SetEnvironmentVariableW(L"TMP", tmp[0] ? tmp : nullptr);
  SetEnvironmentVariableW(L"TEMP", temp[0] ? temp : nullptr);
  // Waiting half a second gives a wrongly started program time to write its record.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(out));

  // Puts back the user's registered program path, or removes the value if there was none.
  if (previous)
    registry.WriteValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName, *previous);
  else
    registry.DeleteValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName);
}

}  // namespace
