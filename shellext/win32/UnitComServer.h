// The COM layer of the shell extension: module-wide state shared by the
// server entry points and the three handler classes.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "UnitMiscFunctions.h"

namespace quillora::shellext::com {

extern HMODULE gModule;
// Live objects (handlers and factories) and factory locks, for DllCanUnloadNow.
extern std::atomic<long> gObjectCount;
extern std::atomic<long> gLockCount;

// The library file's full path and its folder.
std::wstring ModulePath();
std::filesystem::path ModuleFolder();

// The menu bitmap, loaded on first use, shared read-only afterwards.
HBITMAP MenuBitmap();

GUID ToGuid(const TGuid& g);
TGuid FromGuid(const GUID& g);

// One interface an object answers: its id and the object's pointer of it.
struct TInterfaceOf {
  GUID Iid;
  void* Pointer;
};
// QueryInterface of every object of the library: the pointer of the first
// interface whose id is riid, with a reference added.
HRESULT QueryInterfaceFrom(REFIID riid, void** ppv, std::initializer_list<TInterfaceOf> interfaces);

// The base of every object of the library: counts itself alive and keeps
// an atomic reference count.
class TComObject {
 public:
  TComObject() { ++gObjectCount; }
  virtual ~TComObject() { --gObjectCount; }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

 protected:
  ULONG DoAddRef() { return static_cast<ULONG>(++FRefCount); }
  ULONG DoRelease() {
    long left = --FRefCount;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> FRefCount{1};
};

// Creates a handler object and returns the requested interface of it.
HRESULT CreateContextMenu(REFIID riid, void** ppv);
HRESULT CreatePropertyStore(REFIID riid, void** ppv);
HRESULT CreateThumbnailProvider(REFIID riid, void** ppv);

}  // namespace quillora::shellext::com
