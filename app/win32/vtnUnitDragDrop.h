// The cover box's drop target: pictures dropped from the file manager
// (CF_HDROP, used where they are) or dragged out of a browser or a mail
// program as virtual files (FileGroupDescriptorW / FileGroupDescriptor with
// FileContents as global memory or a stream, copied into a temporary file of
// our own that lives from DragEnter until DragLeave or the end of Drop).
#pragma once

#include <windows.h>
#include <ole2.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../vtnUnitDragDrop.h"

namespace quillora::app {

// The clipboard formats of virtual files, registered once.
struct TDropFormats {
  CLIPFORMAT FileGroupDescriptor;
  CLIPFORMAT FileGroupDescriptorW;
  CLIPFORMAT FileContents;
};
const TDropFormats& DropFormats();

class TvtnCoverDropTarget final : public IDropTarget {
 public:
  using TCoverDropEvent = std::function<void(const std::filesystem::path& fileName, DWORD effect)>;

  // folderCoverArt: only JPEG files, and Shift moves a file (the folder
  // cover command); the tag editor passes false.
  TvtnCoverDropTarget(bool folderCoverArt, TCoverDropEvent onCoverDrop);
  ~TvtnCoverDropTarget();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDropTarget
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL point, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* dataObject, DWORD keyState, POINTL point, DWORD* effect) override;

  // What DragEnter found (for tests): the picture's path, and whether it is
  // a temporary file of ours.
  const std::u16string& CoverFileName() const { return FState.CoverFileName(); }
  bool FileCreated() const { return FState.FileCreated(); }

 private:
  void ReadDropFileName(IDataObject* dataObject);
  void ExtractFileContents(IDataObject* dataObject);

  LONG FRefCount = 1;
  TCoverDropState FState;
  TCoverDropEvent FOnCoverDropEvent;
  DWORD FSourceEffects = DROPEFFECT_NONE;
  bool FOleInitialized = false;
};

}  // namespace quillora::app
