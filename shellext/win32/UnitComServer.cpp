// The in-process server: entry points, class factories and registration.
#include "UnitComServer.h"

#include <oleauto.h>

#include <mutex>
#include <new>
#include <vector>

#include "vtnErrors.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnRegistry.h"

namespace quillora::shellext::com {

// DllMain sets this on process attach. ModulePath and MenuBitmap pass it to Windows, so they name
// this library's file and resources rather than the host program's.
HMODULE gModule = nullptr;
// Counted up and down by the TComObject constructor and destructor, so every factory and handler
// adds one while it lives; DllCanUnloadNow reads it together with gLockCount.
std::atomic<long> gObjectCount{0};
std::atomic<long> gLockCount{0};

namespace {

// Per-user registration, on only for the span of a DllInstall "user" call.
std::atomic<bool> gPerUser{false};

// Guards gMenuBitmap and gMenuBitmapTried as a pair, so when several shell threads ask at once
// only one of them calls LoadImageW.
std::mutex gBitmapMutex;
HBITMAP gMenuBitmap = nullptr;
// Kept apart from the handle so that a load that fails and leaves the handle null is not tried
// again on every later call.
bool gMenuBitmapTried = false;

std::once_flag gStartup;

// The shell extension's own settings of the library, set once.
void StartLibrary() {
  // The first DllGetClassObject for a known class runs this. If the lambda throws, call_once lets
  // a later call run it again, and DllGetClassObject turns the exception into E_OUTOFMEMORY.
  std::call_once(gStartup, [] { SetDamagedFileMessageFormat(kShellDamagedFileMessage); });
}

using TCreator = HRESULT (*)(REFIID, void**);

// DllGetClassObject makes a fresh factory for each call. The factory holds only the creator picked
// for the requested CLSID and begins with a reference count of 1 from TComObject.
class TClassFactory final : public IClassFactory, public TComObject {
 public:
  explicit TClassFactory(TCreator creator) : FCreator(creator) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return QueryInterfaceFrom(riid, ppv, {{IID_IUnknown, static_cast<IClassFactory*>(this)},
                                          {IID_IClassFactory, static_cast<IClassFactory*>(this)}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }
  // Clears *ppv before the first failure can return and refuses aggregation. The creator receives
  // riid as it stands, and any exception it throws comes back as E_OUTOFMEMORY instead of crossing
  // the COM boundary.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
      return FCreator(riid, ppv);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  // Only changes gLockCount. While any lock is held, DllCanUnloadNow answers S_FALSE even when no
  // object is alive.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ++gLockCount;
    else
      --gLockCount;
    return S_OK;
  }

 private:
  TCreator FCreator;
};

// Type library functions of OLEAUT32 that the import headers lack.
using TRegisterTypeLibForUser = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using TUnRegisterTypeLibForUser = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

// GetModuleHandleW only finds oleaut32 if it is already loaded and never loads it. The result is
// null when the module or the export is missing, and callers then fall back to the machine-wide
// function.
template <typename T>
T OleAutFunction(const char* name) {
  HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
  return oleaut ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(oleaut, name))) : nullptr;
}

HRESULT RegisterTypeLibrary(bool perUser) {
  std::wstring path = ModulePath();
  std::wstring folder = ModuleFolder().native();
  ITypeLib* typeLib = nullptr;
  // REGKIND_NONE loads the type library kept in this module's own file without registering it;
  // registration happens only in the calls below.
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &typeLib);
  if (FAILED(hr)) return hr;
  // The per-user export is looked up only for a per-user install. When it cannot be found, the
  // library is registered machine-wide instead.
  auto forUser = perUser ? OleAutFunction<TRegisterTypeLibForUser>("RegisterTypeLibForUser") : nullptr;
  if (forUser)
    hr = forUser(typeLib, path.data(), folder.data());
  else
    hr = RegisterTypeLib(typeLib, path.data(), folder.data());
  typeLib->Release();
  return hr;
}

HRESULT UnregisterTypeLibrary(bool perUser) {
  const std::u16string libKey = u"TypeLib\\" + GuidToText(LIBID_ProjectQuillora);
  IRegistry& registry = SystemRegistry();
  const bool registered = perUser ? registry.KeyExists(TRegRoot::CurrentUser, u"Software\\Classes\\" + libKey)
                                  : registry.KeyExists(TRegRoot::ClassesRoot, libKey);
  if (!registered) return S_OK;  // nothing to remove
  // These defaults apply only when the module's own type library cannot be read. The syskind
  // follows the pointer size: 8 bytes gives SYS_WIN64. When the attributes can be read, they
  // replace both values, so unregistration names the same lcid and syskind that registration
  // wrote.
  LCID lcid = 0x409;
  SYSKIND kind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
  ITypeLib* typeLib = nullptr;
  if (SUCCEEDED(LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &typeLib))) {
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(typeLib->GetLibAttr(&attr))) {
      lcid = attr->lcid;
      kind = attr->syskind;
      typeLib->ReleaseTLibAttr(attr);
    }
    typeLib->Release();
  }
  const GUID libId = ToGuid(LIBID_ProjectQuillora);
  auto forUser = perUser ? OleAutFunction<TUnRegisterTypeLibForUser>("UnRegisterTypeLibForUser") : nullptr;
  if (forUser) return forUser(libId, kTypeLibMajor, kTypeLibMinor, lcid, kind);
  return UnRegisterTypeLib(libId, kTypeLibMajor, kTypeLibMinor, lcid, kind);
}

// The path for InprocServer32: the short form when the path has a space,
// the long one when no short form can be had.
std::u16string ServerPath() {
  std::wstring path = ModulePath();
  std::optional<std::u16string> shortPath;
  // A short form is asked for only when the path holds a space. A return of 0 means failure, and a
  // value of at least the buffer's size means it did not fit; in both cases shortPath stays empty
  // and only the long path is passed on.
  if (path.find(L' ') != std::wstring::npos) {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetShortPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n > 0 && n < buffer.size()) shortPath = std::u16string(buffer.data(), buffer.data() + n);
  }
  return InprocServerPath(std::u16string(path.begin(), path.end()), shortPath);
}

}  // namespace

std::wstring ModulePath() {
  std::vector<wchar_t> buffer(32768);
  DWORD n = GetModuleFileNameW(gModule, buffer.data(), static_cast<DWORD>(buffer.size()));
  // An empty string stands for failure. This includes a path that fills the whole buffer, since
  // that one may have been cut short.
  if (n == 0 || n >= buffer.size()) return L"";
  return std::wstring(buffer.data(), n);
}

std::filesystem::path ModuleFolder() { return std::filesystem::path(ModulePath()).parent_path(); }

// The first call loads the bitmap at the size of a menu check mark. Every later call returns that
// same handle, or null if the load failed. Only DllMain frees it, on a FreeLibrary unload.
HBITMAP MenuBitmap() {
  std::lock_guard<std::mutex> lock(gBitmapMutex);
  if (!gMenuBitmapTried) {
    gMenuBitmapTried = true;
    gMenuBitmap = static_cast<HBITMAP>(LoadImageW(gModule, L"ext_ico1", IMAGE_BITMAP,
                                                  GetSystemMetrics(SM_CXMENUCHECK),
                                                  GetSystemMetrics(SM_CYMENUCHECK), LR_LOADTRANSPARENT));
  }
  return gMenuBitmap;
}

GUID ToGuid(const TGuid& g) {
  GUID r;
  r.Data1 = g.Data1;
  r.Data2 = g.Data2;
  r.Data3 = g.Data3;
  for (int i = 0; i < 8; ++i) r.Data4[i] = g.Data4[i];
  return r;
}

TGuid FromGuid(const GUID& g) {
  TGuid r;
  r.Data1 = g.Data1;
  r.Data2 = g.Data2;
  r.Data3 = g.Data3;
  for (int i = 0; i < 8; ++i) r.Data4[i] = g.Data4[i];
  return r;
}

// The first entry whose id matches wins. Each Pointer is stored already cast to its interface, and
// every COM interface starts with the IUnknown methods, so AddRef through an IUnknown cast reaches
// the object's own count.
HRESULT QueryInterfaceFrom(REFIID riid, void** ppv, std::initializer_list<TInterfaceOf> interfaces) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (const TInterfaceOf& i : interfaces)
    if (IsEqualIID(riid, i.Iid)) {
      *ppv = i.Pointer;
      static_cast<IUnknown*>(i.Pointer)->AddRef();
      return S_OK;
    }
  return E_NOINTERFACE;
}

}  // namespace quillora::shellext::com

using namespace quillora::shellext;
using namespace quillora::shellext::com;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Thread notifications stay on: the runtime frees the library's
    // per-thread buffers when a host thread ends.
    gModule = instance;
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded by FreeLibrary (not at process end): free the menu bitmap.
    if (gMenuBitmap) DeleteObject(gMenuBitmap);
    // Resetting the handle keeps a later MenuBitmap call from handing out a bitmap that has been
    // deleted.
    gMenuBitmap = nullptr;
  }
  return TRUE;
}

// An unknown CLSID is refused before the library settings are touched. The new factory starts at
// 1; QueryInterface adds a reference on success, and the Release below drops the creation
// reference. On success the caller holds the only reference; on failure the factory deletes
// itself.
HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  TCreator creator = nullptr;
  const TGuid id = FromGuid(rclsid);
  if (id == CLSID_QuilloraContextMenu)
    creator = CreateContextMenu;
  else if (id == CLSID_QuilloraPropertyStore)
    creator = CreatePropertyStore;
  else if (id == CLSID_QuilloraThumbnailProvider)
    creator = CreateThumbnailProvider;
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  try {
    StartLibrary();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  auto* factory = new (std::nothrow) TClassFactory(creator);
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return gObjectCount.load() == 0 && gLockCount.load() == 0 ? S_OK : S_FALSE;
}

// The type library is registered first. If that fails, no class keys are written. Exceptions
// thrown from the registry layer come back as E_FAIL.
HRESULT STDAPICALLTYPE DllRegisterServer() {
  try {
    const bool perUser = gPerUser.load();
    if (FAILED(RegisterTypeLibrary(perUser))) return E_FAIL;
    RegisterClasses(quillora::SystemRegistry(), {ServerPath(), perUser});
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  try {
    const bool perUser = gPerUser.load();
    if (FAILED(UnregisterTypeLibrary(perUser))) return E_FAIL;
    UnregisterClasses(quillora::SystemRegistry(), perUser);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// "user" is matched without regard to case; any other command line, null included, means
// machine-wide. The flag is swapped in and then restored, so a direct call to DllRegisterServer or
// DllUnregisterServer outside DllInstall sees the value it saw before. On E_FAIL, which is the
// only failure DllRegisterServer returns, the rollback result is ignored and the install error is
// reported.
HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR commandLine) {
  const bool perUser = commandLine != nullptr && lstrcmpiW(commandLine, L"user") == 0;
  const bool previous = gPerUser.exchange(perUser);
  HRESULT hr;
  if (install) {
    hr = DllRegisterServer();
    if (hr == E_FAIL) DllUnregisterServer();  // roll back what was written
  } else {
    hr = DllUnregisterServer();
  }
  gPerUser.store(previous);
  return hr;
}

}  // extern "C"
