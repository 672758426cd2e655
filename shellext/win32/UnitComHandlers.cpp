// The three handler classes: thin COM shells around the portable logic.
#include <windows.h>
#include <ole2.h>
#include <propidl.h>
#include <propkey.h>
#include <propsys.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <thumbcache.h>

#include <new>
#include <vector>

#include "UnitComServer.h"
#include "UnitContextMenu.h"
#include "UnitPropertyStore.h"
#include "UnitThumbnailProvider.h"
#include "vtnPlatformFile.h"
#include "vtnRegistry.h"

namespace quillora::shellext::com {

namespace {

// The dispatch part of the automation interfaces: they add no methods, so
// there is nothing to describe or call.
#define QUILLORA_EMPTY_DISPATCH                                                                    \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {                               \
    if (count == nullptr) return E_POINTER;                                                        \
    *count = 0;                                                                                    \
    return S_OK;                                                                                   \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {                   \
    if (info) *info = nullptr;                                                                     \
    return DISP_E_BADINDEX;                                                                        \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {       \
    return DISP_E_UNKNOWNNAME;                                                                     \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,  \
                                   UINT*) override {                                               \
    return DISP_E_MEMBERNOTFOUND;                                                                  \
  }

// Not in mingw's uuid library.
const GUID kIID_IThumbnailProvider = {0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};

// If QueryInterface succeeds, the caller's interface pointer keeps the object; the Release here
// gives up the reference this function held, so the object is freed when the query fails.
template <typename T>
HRESULT CreateObject(REFIID riid, void** ppv) {
  // The nothrow form turns an allocation failure into E_OUTOFMEMORY instead of an exception
  // crossing the COM boundary.
  T* object = new (std::nothrow) T();
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

// Converts the Windows key into the portable key the core compares.
TPropKey FromKey(const PROPERTYKEY& key) { return {FromGuid(key.fmtid), key.pid}; }

// The caller must pass a non-null path; both Initialize methods check for null first.
std::filesystem::path PathOf(LPCWSTR text) { return std::filesystem::path(std::wstring(text)); }

// ---- property handler -----------------------------------------------------

// Our own readers of the value kinds the handler accepts: the system's
// PropVariantGet*Elem functions are not available everywhere the library runs.
bool ReadPropVariant(const PROPVARIANT& pv, TPropValue& value) {
  // Only four variant kinds are accepted. Anything else, including VT_EMPTY, returns false, and
  // SetValue then answers E_INVALIDARG. For VT_BOOL, any value other than VARIANT_FALSE counts as
  // true.
  switch (pv.vt) {
    case VT_LPWSTR:
      // A null string is read as empty text; the cast holds because wchar_t is 16 bits on Windows.
      value = TPropValue::String(pv.pwszVal ? reinterpret_cast<const char16_t*>(pv.pwszVal) : u"");
      return true;
    case VT_VECTOR | VT_LPWSTR: {
      std::vector<std::u16string> items;
      // A vector with a null element array yields an empty list. Null elements are skipped, so
      // ["a", null, "b"] becomes ["a", "b"] and the core joins it to "a/b".
      if (pv.calpwstr.pElems != nullptr)
        for (ULONG i = 0; i < pv.calpwstr.cElems; ++i)
          if (pv.calpwstr.pElems[i] != nullptr)  // an element that cannot be read is skipped
            items.emplace_back(reinterpret_cast<const char16_t*>(pv.calpwstr.pElems[i]));
      value = TPropValue::Strings(std::move(items));
      return true;
    }
    case VT_UI4: value = TPropValue::Number(pv.ulVal); return true;
    case VT_BOOL: value = TPropValue::Flag(pv.boolVal != VARIANT_FALSE); return true;
    default: return false;
  }
}

// GetValue has already initialised pv to VT_EMPTY, so an empty value needs no write.
HRESULT WritePropVariant(const TPropValue& value, PROPVARIANT* pv) {
  switch (value.Kind) {
    case TPropKind::Empty: return S_OK;
    case TPropKind::LPWStr: {
      LPWSTR copy = nullptr;
      // SHStrDupW allocates the copy with the COM task allocator, so the caller can free it with
      // PropVariantClear.
      HRESULT hr = SHStrDupW(reinterpret_cast<LPCWSTR>(value.Text.c_str()), &copy);
      if (FAILED(hr)) return hr;
      pv->vt = VT_LPWSTR;
      pv->pwszVal = copy;
      return S_OK;
    }
    case TPropKind::UI4: pv->vt = VT_UI4; pv->ulVal = value.UI4; return S_OK;
    case TPropKind::UI8: pv->vt = VT_UI8; pv->uhVal.QuadPart = value.UI8; return S_OK;
    case TPropKind::Bool: pv->vt = VT_BOOL; pv->boolVal = value.Bool ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    case TPropKind::LPWStrVector: return E_UNEXPECTED;  // never produced
  }
  return E_UNEXPECTED;
}

// All state lives in FCore; this class only checks pointers, converts between PROPVARIANT and
// TPropValue, and keeps exceptions inside each method.
class TQuilloraPropertyStore final : public IPropertyStore,
                                     public IPropertyStoreCapabilities,
                                     public IInitializeWithFile,
                                     public IDispatch,
                                     public TComObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is always answered through the IPropertyStore base, so every request for it returns
    // the same pointer. The product's own interface id is answered through IDispatch.
    return QueryInterfaceFrom(riid, ppv,
                              {{IID_IUnknown, static_cast<IPropertyStore*>(this)},
                               {IID_IPropertyStore, static_cast<IPropertyStore*>(this)},
                               {IID_IPropertyStoreCapabilities, static_cast<IPropertyStoreCapabilities*>(this)},
                               {IID_IInitializeWithFile, static_cast<IInitializeWithFile*>(this)},
                               {IID_IDispatch, static_cast<IDispatch*>(this)},
                               {ToGuid(IID_IQuilloraPropertyStore), static_cast<IDispatch*>(this)}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }
  // Adds the four IDispatch methods, which report no type information and no members.
  QUILLORA_EMPTY_DISPATCH

  HRESULT STDMETHODCALLTYPE Initialize(LPCWSTR path, DWORD) override {
    // An exception while converting the path is reported as S_FALSE, the same result as a failed
    // load in the core.
    if (path == nullptr) return E_INVALIDARG;
    try {
      return FCore.Initialize(PathOf(path));
    } catch (...) {
      return S_FALSE;
    }
  }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = FCore.GetCount();
    return S_OK;
  }
  // On an out-of-range index the core returns E_INVALIDARG and key is left as the caller passed
  // it.
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (key == nullptr) return E_POINTER;
    TPropKey k;
    HRESULT hr = FCore.GetAt(index, k);
    if (hr == S_OK) {
      key->fmtid = ToGuid(k.FmtId);
      key->pid = k.Pid;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    if (pv == nullptr) return E_POINTER;
    // Initialising pv first means every failure path hands back VT_EMPTY.
    PropVariantInit(pv);
    try {
      TPropValue value;
      HRESULT hr = FCore.GetValue(FromKey(key), value);
      if (FAILED(hr)) return hr;
      // The truncation code from the core is returned with the partial value written, since it is
      // not a failure.
      HRESULT written = WritePropVariant(value, pv);
      if (FAILED(written)) {
        // A failed write stored nothing, so resetting pv is enough; no string needs freeing.
        PropVariantInit(pv);
        return written;
      }
      return hr;
    } catch (...) {
      // Clearing frees a string that may already have been copied into pv.
      PropVariantClear(pv);
      return E_FAIL;
    }
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT pv) override {
    try {
      // The load check comes before the variant is read, so after a failed load every call answers
      // E_FAIL, even for unsupported kinds. An unsupported kind is rejected before the key is
      // looked at.
      if (!FCore.Loaded()) return E_FAIL;
      TPropValue value;
      if (!ReadPropVariant(pv, value)) return E_INVALIDARG;
      return FCore.SetValue(FromKey(key), value);
    } catch (...) {
      return E_FAIL;
    }
  }
  HRESULT STDMETHODCALLTYPE Commit() override {
    try {
      return FCore.Commit();
    } catch (...) {
      return E_FAIL;
    }
  }
  // Answers S_OK for writable keys and S_FALSE for read-only or unknown ones.
  HRESULT STDMETHODCALLTYPE IsPropertyWritable(REFPROPERTYKEY key) override {
    return FCore.IsPropertyWritable(FromKey(key));
  }

 private:
  // One core per COM object, so each object serves exactly one file.
  TPropertyStoreCore FCore;
};

// ---- thumbnail handler ----------------------------------------------------

class TQuilloraThumbnailProvider final : public IInitializeWithFile,
                                         public IThumbnailProvider,
                                         public IDispatch,
                                         public TComObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is answered through the IInitializeWithFile base, so it has one fixed identity.
    return QueryInterfaceFrom(riid, ppv,
                              {{IID_IUnknown, static_cast<IInitializeWithFile*>(this)},
                               {IID_IInitializeWithFile, static_cast<IInitializeWithFile*>(this)},
                               {kIID_IThumbnailProvider, static_cast<IThumbnailProvider*>(this)},
                               {IID_IDispatch, static_cast<IDispatch*>(this)},
                               {ToGuid(IID_IQuilloraThumbnailProvider), static_cast<IDispatch*>(this)}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }
  QUILLORA_EMPTY_DISPATCH

  HRESULT STDMETHODCALLTYPE Initialize(LPCWSTR path, DWORD) override {
    if (path == nullptr) return E_INVALIDARG;
    try {
      // Only the path is kept; the file is read afresh on each GetThumbnail call.
      FFileName = PathOf(path);
      return S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }
  // cx is the edge length passed to MakeThumbnail. Both outputs are reset first, so every failure
  // leaves a null bitmap, and each failure or exception is reported as S_FALSE. The alpha pointer
  // is optional.
  HRESULT STDMETHODCALLTYPE GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* alpha) override {
    if (phbmp == nullptr) return E_POINTER;
    *phbmp = nullptr;
    if (alpha != nullptr) *alpha = WTSAT_UNKNOWN;
    try {
      TRgbImage picture;
      if (MakeThumbnail(FFileName, cx, picture) != kS_OK) return S_FALSE;
      *phbmp = ToBitmap(picture);
      return *phbmp != nullptr ? S_OK : S_FALSE;
    } catch (...) {
      return S_FALSE;
    }
  }

 private:
  // A plain 32-bit top-down colour bitmap of the picture.
  static HBITMAP ToBitmap(const TRgbImage& picture) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(picture.Width);
    // A negative height makes the DIB top-down, so row 0 of Pixels becomes the top row of the
    // bitmap.
    info.bmiHeader.biHeight = -static_cast<LONG>(picture.Height);
    info.bmiHeader.biPlanes = 1;
    // At 32 bits per pixel every row is 4 × width bytes, already DWORD-aligned, so the copy needs
    // no row padding.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The bitmap is returned through phbmp, and from there the caller owns it.
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
      // A section created without a bits pointer is deleted, so it does not leak.
      if (bitmap) DeleteObject(bitmap);
      return nullptr;
    }
    auto* out = static_cast<std::uint8_t*>(bits);
    const std::uint8_t* in = picture.Pixels.data();
    const std::size_t count = std::size_t(picture.Width) * picture.Height;
    // The source is read as packed 3-byte pixels, and each is written as blue, green, red and a
    // zero fourth byte: (255, 128, 0) becomes 0, 128, 255, 0.
    for (std::size_t i = 0; i < count; ++i, in += 3, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 0;
    }
    return bitmap;
  }

  std::filesystem::path FFileName;
};

// ---- context menu handler -------------------------------------------------

class TQuilloraContextMenu final : public IContextMenu, public IShellExtInit, public IDispatch, public TComObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is answered through the IContextMenu base, so it has one fixed identity.
    return QueryInterfaceFrom(riid, ppv,
                              {{IID_IUnknown, static_cast<IContextMenu*>(this)},
                               {IID_IContextMenu, static_cast<IContextMenu*>(this)},
                               {IID_IShellExtInit, static_cast<IShellExtInit*>(this)},
                               {IID_IDispatch, static_cast<IDispatch*>(this)},
                               {ToGuid(IID_IQuilloraContextMenu), static_cast<IDispatch*>(this)}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DoAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DoRelease(); }
  QUILLORA_EMPTY_DISPATCH

  HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) override {
    // The selection is read as a CF_HDROP block in global memory. After GetData succeeds, the
    // medium is released on every path, including when ReadDropFiles throws.
    if (data == nullptr) return E_FAIL;
    try {
      FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      STGMEDIUM medium = {};
      if (FAILED(data->GetData(&format, &medium))) return E_FAIL;
      std::vector<std::filesystem::path> files;
      // A medium of another storage type, or a null handle, leaves the list empty, and Initialize
      // then returns E_FAIL.
      if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
        if (const void* block = GlobalLock(medium.hGlobal)) {
          const SIZE_T size = GlobalSize(medium.hGlobal);
          try {
            files = ReadDropFiles(static_cast<const std::uint8_t*>(block), size);
          } catch (...) {
            GlobalUnlock(medium.hGlobal);
            ReleaseStgMedium(&medium);
            return E_FAIL;
          }
          GlobalUnlock(medium.hGlobal);
        }
      }
      ReleaseStgMedium(&medium);
      FilterSupportedFiles(files);
      FFiles = std::move(files);
      // QueryContextMenu uses this flag to pick the menu variant.
      FMultiFiles = FFiles.size() > 1;
      // E_FAIL when no supported file remains after filtering.
      return FFiles.empty() ? E_FAIL : S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT index, UINT first, UINT, UINT) override {
    HMENU popup = nullptr;
    try {
      popup = CreatePopupMenu();
      if (popup == nullptr) return E_FAIL;
      UINT position = 0;
      // Each item's command id is first + Offset, and InvokeCommand later reads the offset back.
      // Separators are inserted without text.
      for (const TMenuItem& item : BuildMenuModel(FMultiFiles)) {
        // Widens char16_t to wchar_t one element at a time; both are 16 bits on Windows.
        std::wstring text(item.Text.begin(), item.Text.end());
        UINT flags = MF_BYPOSITION | (item.Separator ? MF_SEPARATOR : MF_STRING);
        // Any failed insertion throws, so the catch destroys the half-built popup.
        if (!InsertMenuW(popup, position++, flags, first + item.Offset, item.Separator ? nullptr : text.c_str()))
          throw std::runtime_error("menu");
      }
      if (!InsertMenuW(menu, index, MF_BYPOSITION | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup),
                       reinterpret_cast<LPCWSTR>(kSubmenuText)))
        throw std::runtime_error("menu");
      // Once the popup is inserted, the shell's menu owns it; clearing the pointer keeps the catch
      // from destroying it.
      popup = nullptr;  // owned by the shell's menu now
      // The bitmap is optional, and a failure to attach it is ignored.
      if (HBITMAP bitmap = MenuBitmap()) SetMenuItemBitmaps(menu, index, MF_BYPOSITION, bitmap, nullptr);
      // The code part of a success HRESULT tells the shell how many command ids from first were
      // used.
      return MAKE_HRESULT(SEVERITY_SUCCESS, 0, kMenuCommandCount);
    } catch (...) {
      if (popup) DestroyMenu(popup);
      return E_FAIL;
    }
  }

  HRESULT STDMETHODCALLTYPE InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    if (info == nullptr) return E_INVALIDARG;
    // A verb string is a pointer; an offset is a value below 0x10000 (on
    // 64-bit a pointer may have zero bits 16 to 31 and still be a pointer).
    if (!IS_INTRESOURCE(info->lpVerb)) return E_FAIL;
    try {
      // For edit, edit-at-once and rename, the file list is written to a file in the temp
      // directory and its path is passed to the editor with the command. The separator offset does
      // nothing, and Options starts the editor without parameters. Any exception, such as a
      // failure to write the list, becomes E_FAIL.
      const UINT offset = LOWORD(reinterpret_cast<UINT_PTR>(info->lpVerb));
      switch (offset) {
        case mcEditTags:
        case mcEditTagsAtOnce:
        case mcRename: {
          std::filesystem::path list = WriteListFile(FFiles, GetTempDirectory());
          Start(ProgramParameters(list, static_cast<TMenuCommand>(offset)));
          return S_OK;
        }
        case mcSeparator: return S_OK;
        case mcOptions: Start(u""); return S_OK;
        default: return E_FAIL;
      }
    } catch (...) {
      return E_FAIL;
    }
  }

  HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR offset, UINT kind, UINT*, LPSTR name, UINT capacity) override {
    // Only wide help text is supported, so ANSI and verb requests are refused. With GCS_HELPTEXTW
    // the buffer holds wide characters, and capacity counts characters.
    if (kind != GCS_HELPTEXTW || offset >= kMenuCommandCount) return E_INVALIDARG;
    // Nothing may leave a COM method as an exception.
    try {
      return CopyMenuHelpText(static_cast<std::uint32_t>(offset), reinterpret_cast<char16_t*>(name), capacity);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  // Starts the editor program with the parameters; whether it starts is not
  // checked (the shell shows nothing either way).
  void Start(const std::u16string& parameters) {
    // The editor's path comes from the registry and the module folder. The command line quotes
    // that path as its first argument and appends the parameters unchanged.
    const std::filesystem::path app = GetAppFileName(SystemRegistry(), ModuleFolder());
    std::wstring commandLine = L"\"" + app.native() + L"\"";
    if (!parameters.empty()) commandLine += L" " + std::wstring(parameters.begin(), parameters.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may modify the command-line buffer, hence the mutable string. Passing the
    // application path separately means no search is made for the program.
    if (CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process)) {
      // Both handles are closed at once because the process is never waited on.
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }

  // The filtered selection from Initialize, used by InvokeCommand to write the list file.
  std::vector<std::filesystem::path> FFiles;
  bool FMultiFiles = false;
};

}  // namespace

// One factory per handler class, each built through CreateObject.
HRESULT CreateContextMenu(REFIID riid, void** ppv) { return CreateObject<TQuilloraContextMenu>(riid, ppv); }
HRESULT CreatePropertyStore(REFIID riid, void** ppv) { return CreateObject<TQuilloraPropertyStore>(riid, ppv); }
HRESULT CreateThumbnailProvider(REFIID riid, void** ppv) {
  return CreateObject<TQuilloraThumbnailProvider>(riid, ppv);
}

}  // namespace quillora::shellext::com
