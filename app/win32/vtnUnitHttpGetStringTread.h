// The download of the update check on a worker thread (WinINet). The
// worker owns its handles and its bytes; the window that started it holds
// the same shared state and is told by a posted message when the result is
// there. A window that goes away first lets go of the state: the worker
// then posts nothing, and the result is dropped with the state.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "vtnStringsUtils.h"

namespace quillora::app {

// Posted to the window when the download has ended (wParam, lParam 0).
constexpr UINT WM_QUILLORA_DOWNLOAD_DONE = WM_APP + 0x51;

struct THttpGetState {
  std::mutex Lock;
  HWND Window = nullptr;           // whom to tell; null once the window has let go
  std::atomic<bool> Stop{false};   // checked after every read
  TBytes Data;                     // written by the worker until it ends
  bool TooLong = false;            // more than the cap arrived
  bool Done = false;
};

// Starts the download of url (the caller has checked it may be used) on a
// new thread; at most maxBytes are kept (more marks TooLong). Nothing when
// the thread cannot be started.
std::shared_ptr<THttpGetState> StartHttpGetString(HWND window, const std::wstring& url, std::size_t maxBytes);
// The window lets go: no message will come, the worker stops at its next read.
void ReleaseHttpGetString(const std::shared_ptr<THttpGetState>& state);

}  // namespace quillora::app
