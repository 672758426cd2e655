// The cover drop target: fetches the dropped data from the data object and
// hands the bytes to TCoverDropState, which parses, checks and copies them.
#include "vtnUnitDragDrop.h"

#include <shlobj.h>

namespace quillora::app {

// The function-local static registers the three formats on the first call and returns the same
// values on every later call.
const TDropFormats& DropFormats() {
  static const TDropFormats formats = {
      static_cast<CLIPFORMAT>(RegisterClipboardFormatW(reinterpret_cast<const wchar_t*>(kCfFileGroupDescriptor))),
      static_cast<CLIPFORMAT>(RegisterClipboardFormatW(reinterpret_cast<const wchar_t*>(kCfFileGroupDescriptorW))),
      static_cast<CLIPFORMAT>(RegisterClipboardFormatW(reinterpret_cast<const wchar_t*>(kCfFileContents))),
  };
  return formats;
}

namespace {

// The bytes of a global memory block, locked for the object's life.
class TLockedGlobal {
 public:
  // A null handle or a failed lock leaves Data null and Size 0. GlobalSize gives the block's
  // allocated size, which can exceed what the source wrote.
  explicit TLockedGlobal(HGLOBAL memory) : FMemory(memory) {
    if (FMemory) {
      FData = static_cast<const std::uint8_t*>(GlobalLock(FMemory));
      FSize = FData ? GlobalSize(FMemory) : 0;
    }
  }
  // Unlocks only when the lock succeeded, so each successful GlobalLock is paired with one
  // GlobalUnlock.
  ~TLockedGlobal() {
    if (FData) GlobalUnlock(FMemory);
  }
  const std::uint8_t* Data() const { return FData; }
  std::size_t Size() const { return FSize; }

 private:
  HGLOBAL FMemory;
  const std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
};

// Builds a content-aspect FORMATETC with no target device. An index of -1 asks for all the data,
// and 0 asks for the first item.
FORMATETC Format(CLIPFORMAT format, LONG index, DWORD tymed) {
  FORMATETC etc = {};
  etc.cfFormat = format;
  etc.dwAspect = DVASPECT_CONTENT;
  etc.lindex = index;
  etc.tymed = tymed;
  return etc;
}

}  // namespace

TvtnCoverDropTarget::TvtnCoverDropTarget(bool folderCoverArt, TCoverDropEvent onCoverDrop)
    : FState(folderCoverArt), FOnCoverDropEvent(std::move(onCoverDrop)) {
  // OleUninitialize in the destructor runs only when this call succeeded, keeping initialisation
  // and shutdown balanced.
  HRESULT result = OleInitialize(nullptr);
  FOleInitialized = SUCCEEDED(result);
  // Registers the clipboard formats at construction rather than during the first drag.
  DropFormats();
}

TvtnCoverDropTarget::~TvtnCoverDropTarget() {
  // Ends any drag still held in FState before OLE is shut down.
  FState.Leave();
  if (FOleInitialized) OleUninitialize();
}

HRESULT STDMETHODCALLTYPE TvtnCoverDropTarget::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TvtnCoverDropTarget::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&FRefCount)); }

// The count starts at 1, so the creator's reference is dropped by one Release. The returned value
// comes from the local variable, not from the deleted member.
ULONG STDMETHODCALLTYPE TvtnCoverDropTarget::Release() {
  LONG count = InterlockedDecrement(&FRefCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE TvtnCoverDropTarget::DragEnter(IDataObject* dataObject, DWORD keyState, POINTL,
                                                         DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  FSourceEffects = *effect;
  try {
    ReadDropFileName(dataObject);
  } catch (...) {
    FState.Leave();
  }
  *effect = FState.Effect(keyState, FSourceEffects);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TvtnCoverDropTarget::DragOver(DWORD keyState, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  // The source may narrow what it allows while the drag goes on.
  FSourceEffects = *effect;
  *effect = FState.Effect(keyState, FSourceEffects);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TvtnCoverDropTarget::DragLeave() {
  FState.Leave();
  return S_OK;
}

// The data object is not read again here. Drop works from what DragEnter stored in FState, and the
// callback receives the file and effect that FState settles on.
HRESULT STDMETHODCALLTYPE TvtnCoverDropTarget::Drop(IDataObject*, DWORD keyState, POINTL, DWORD* effect) {
  if (!effect) return E_INVALIDARG;
  DWORD sourceEffects = *effect;
  try {
    *effect = FState.Drop(keyState, sourceEffects, [this](const std::filesystem::path& file, std::uint32_t dropEffect) {
      if (FOnCoverDropEvent) FOnCoverDropEvent(file, dropEffect);
    });
  } catch (...) {
    FState.Leave();
    *effect = DROPEFFECT_NONE;
  }
  return S_OK;
}

void TvtnCoverDropTarget::ReadDropFileName(IDataObject* dataObject) {
  // BeginDrag runs first, even for a null data object, so each drag starts from a fresh state.
  FState.BeginDrag();
  if (!dataObject) return;
  const TDropFormats& formats = DropFormats();
  bool hasGroupW = false, hasGroupA = false, hasHDrop = false;
  IEnumFORMATETC* formatsEnum = nullptr;
  if (SUCCEEDED(dataObject->EnumFormatEtc(DATADIR_GET, &formatsEnum)) && formatsEnum) {
    FORMATETC etc;
    ULONG fetched = 0;
    // A source that never ends its list is not followed for ever.
    for (int i = 0; i < 1024 && formatsEnum->Next(1, &etc, &fetched) == S_OK && fetched == 1; ++i) {
      // Each fetched FORMATETC may carry a target-device block that the caller owns and must free.
      // Only the presence of each format is recorded.
      if (etc.ptd) CoTaskMemFree(etc.ptd);
      if (etc.cfFormat == formats.FileGroupDescriptorW) hasGroupW = true;
      else if (etc.cfFormat == formats.FileGroupDescriptor) hasGroupA = true;
      else if (etc.cfFormat == CF_HDROP) hasHDrop = true;
    }
    formatsEnum->Release();
  }

  // On a wrong medium type or a null handle, the lambda releases the medium itself. A true result
  // therefore always leaves an HGLOBAL in medium that the caller must release.
  auto getGlobal = [&](CLIPFORMAT format, STGMEDIUM& medium) {
    FORMATETC etc = Format(format, -1, TYMED_HGLOBAL);
    if (dataObject->QueryGetData(&etc) != S_OK) return false;
    if (FAILED(dataObject->GetData(&etc, &medium))) return false;
    if (medium.tymed != TYMED_HGLOBAL || !medium.hGlobal) {
      ReleaseStgMedium(&medium);
      return false;
    }
    return true;
  };

  STGMEDIUM medium = {};
  if (hasGroupW || hasGroupA) {
    // The wide descriptor is used when both descriptors are offered.
    if (!getGlobal(hasGroupW ? formats.FileGroupDescriptorW : formats.FileGroupDescriptor, medium)) return;
    bool wanted;
    {
      // The block is unlocked at the end of this scope, before ReleaseStgMedium frees it.
      TLockedGlobal block(medium.hGlobal);
      wanted = hasGroupW ? FState.TakeFileGroupDescriptorW(block.Data(), block.Size())
                         : FState.TakeFileGroupDescriptorA(block.Data(), block.Size());
    }
    ReleaseStgMedium(&medium);
    // Contents are fetched only when FState accepted the descriptor.
    if (wanted) ExtractFileContents(dataObject);
  } else if (hasHDrop) {
    if (!getGlobal(CF_HDROP, medium)) return;
    {
      TLockedGlobal block(medium.hGlobal);
      FState.TakeHDrop(block.Data(), block.Size());
    }
    ReleaseStgMedium(&medium);
  }
}

void TvtnCoverDropTarget::ExtractFileContents(IDataObject* dataObject) {
  // Asks for the first file's contents (index 0) as either global memory or a stream.
  FORMATETC etc = Format(DropFormats().FileContents, 0, TYMED_HGLOBAL | TYMED_ISTREAM);
  STGMEDIUM medium = {};
  if (FAILED(dataObject->GetData(&etc, &medium))) {
    FState.ContentsFailed();
    return;
  }
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
    TLockedGlobal block(medium.hGlobal);
    if (block.Data()) FState.ContentsFromBlock(block.Data(), block.Size());
    else FState.ContentsFailed();
  } else if (medium.tymed == TYMED_ISTREAM && medium.pstm) {
    IStream* stream = medium.pstm;
    STATSTG stat = {};
    LARGE_INTEGER start = {};
    // The stream is rewound to its start, and BeginContents must succeed before any bytes are
    // passed to FState.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) ||
        !FState.BeginContents()) {
      FState.ContentsFailed();
    } else {
      std::uint8_t chunk[kDropCopyChunk];
      bool ok = true;
      for (;;) {
        ULONG read = 0;
        HRESULT result = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(result)) {
          ok = false;
          break;
        }
        if (read == 0) break;
        // A read count larger than the buffer is treated as a failure, as is a false result from
        // AppendContents.
        if (read > sizeof chunk || !FState.AppendContents(chunk, read)) {
          ok = false;
          break;
        }
      }
      // Only a copy that reached the end of the stream without error is finished. Every other path
      // calls ContentsFailed.
      if (ok) FState.EndContents();
      else FState.ContentsFailed();
    }
  } else {
    FState.ContentsFailed();
  }
  // Reached on every path after a successful GetData, including the failure branches.
  ReleaseStgMedium(&medium);
}

}  // namespace quillora::app
