/*
 * Runs the update-check download on a thread of its own through WinINet functions loaded at first
 * use. StartHttpGetString creates the shared THttpGetState and gives Worker a heap record holding
 * a second reference, the URL and the byte limit. Worker tries Download with the system's
 * connection settings, then directly, stores the bytes under the state's lock, sets Done and posts
 * WM_QUILLORA_DOWNLOAD_DONE to Window. ReleaseHttpGetString clears Window and sets Stop under the
 * same lock, so no message is posted after it returns.
 */
#include "vtnUnitHttpGetStringTread.h"

#include <wininet.h>

#include <vector>

#include "UnitUpdateCheck.h"

namespace quillora::app {

namespace {

// WinINet, loaded when the first check starts: most runs of the program
// never need it.
struct TWinInet {
  decltype(&InternetOpenW) Open = nullptr;
  decltype(&InternetSetOptionW) SetOption = nullptr;
  decltype(&InternetOpenUrlW) OpenUrl = nullptr;
  decltype(&InternetReadFile) ReadFile = nullptr;
  decltype(&InternetCloseHandle) Close = nullptr;
  bool Loaded = false;
};

const TWinInet& WinInet() {
  // The lambda runs once. A missing DLL or any missing entry point leaves Loaded false, and
  // Download then fails at once.
  static const TWinInet api = [] {
    TWinInet a;
    HMODULE module = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // If the System32-only load fails, the default search order is tried.
    if (!module) module = LoadLibraryW(L"wininet.dll");
    if (!module) return a;
    auto get = [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
    a.Open = reinterpret_cast<decltype(a.Open)>(get("InternetOpenW"));
    a.SetOption = reinterpret_cast<decltype(a.SetOption)>(get("InternetSetOptionW"));
    a.OpenUrl = reinterpret_cast<decltype(a.OpenUrl)>(get("InternetOpenUrlW"));
    a.ReadFile = reinterpret_cast<decltype(a.ReadFile)>(get("InternetReadFile"));
    a.Close = reinterpret_cast<decltype(a.Close)>(get("InternetCloseHandle"));
    a.Loaded = a.Open && a.SetOption && a.OpenUrl && a.ReadFile && a.Close;
    return a;
  }();
  return api;
}

// Allocated by StartHttpGetString and owned by Worker once the thread is running.
struct TWorkerStart {
  std::shared_ptr<THttpGetState> State;
  std::wstring Url;
  std::size_t MaxBytes;
};

class TInternetHandle {
 public:
  // Closes its handle through the loaded WinINet functions. Copying is deleted so that each handle
  // is closed once.
  explicit TInternetHandle(HINTERNET h = nullptr) : FHandle(h) {}
  ~TInternetHandle() {
    if (FHandle) WinInet().Close(FHandle);
  }
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;
  HINTERNET Get() const { return FHandle; }

 private:
  HINTERNET FHandle;
};

// One attempt; true when any byte arrived.
bool Download(THttpGetState& state, const std::wstring& url, DWORD accessType, std::size_t maxBytes) {
  const TWinInet& api = WinInet();
  if (!api.Loaded) return false;
  TInternetHandle session(api.Open(reinterpret_cast<const wchar_t*>(kUpdateUserAgent), accessType, nullptr,
                                        nullptr, 0));
  if (!session.Get()) return false;
  // Offline mode is ignored for this session alone; the user's setting
  // stays as it is.
  BOOL ignoreOffline = TRUE;
  api.SetOption(session.Get(), INTERNET_OPTION_IGNORE_OFFLINE, &ignoreOffline, sizeof ignoreOffline);
  // Thirty seconds, used both for connecting and for receiving.
  DWORD timeout = 30000;
  api.SetOption(session.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
  api.SetOption(session.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  // Certificates are checked as always; no redirect may lead elsewhere.
  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                      INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT;
  TInternetHandle file(api.OpenUrl(session.Get(), url.c_str(), nullptr, 0, flags, 0));
  if (!file.Get()) return false;
  std::vector<BYTE> block(64 * 1024);
  TBytes data;
  bool tooLong = false;
  while (!state.Stop) {
    DWORD got = 0;
    // A failed read or a count of zero ends the loop, and the bytes gathered so far are kept.
    if (!api.ReadFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &got) || got == 0) break;
    // Only the bytes up to maxBytes are kept. For example, with maxBytes 100000, 70000 already
    // held and 65536 just read, 30000 are appended and TooLong is set.
    if (data.size() + got > maxBytes) {
      data.insert(data.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(maxBytes - data.size()));
      tooLong = true;
      break;
    }
    data.insert(data.end(), block.begin(), block.begin() + got);
  }
  // An attempt with no bytes counts as failed, which lets Worker retry directly. The state is
  // written only on success.
  if (data.empty()) return false;
  std::lock_guard<std::mutex> lock(state.Lock);
  state.Data = std::move(data);
  state.TooLong = tooLong;
  return true;
}

DWORD WINAPI Worker(LPVOID parameter) {
  std::unique_ptr<TWorkerStart> start(static_cast<TWorkerStart*>(parameter));
  THttpGetState& state = *start->State;
  // The system's settings first, then once more directly.
  if (!Download(state, start->Url, INTERNET_OPEN_TYPE_PRECONFIG, start->MaxBytes) && !state.Stop)
    Download(state, start->Url, INTERNET_OPEN_TYPE_DIRECT, start->MaxBytes);
  // Done and the post happen under the lock, so a concurrent release either clears Window before
  // the check or runs after the message has been posted.
  std::lock_guard<std::mutex> lock(state.Lock);
  state.Done = true;
  // A failed post clears Window, as if the window had let go.
  if (state.Window && !PostMessageW(state.Window, WM_QUILLORA_DOWNLOAD_DONE, 0, 0)) state.Window = nullptr;
  return 0;
}

}  // namespace

std::shared_ptr<THttpGetState> StartHttpGetString(HWND window, const std::wstring& url, std::size_t maxBytes) {
  auto state = std::make_shared<THttpGetState>();
  state->Window = window;
  // The thread's reference keeps the state alive even after the caller drops its own.
  auto* start = new TWorkerStart{state, url, maxBytes};
  HANDLE thread = CreateThread(nullptr, 0, Worker, start, 0, nullptr);
  if (!thread) {
    // No thread owns start, so it is deleted here and the caller gets null.
    delete start;
    return nullptr;
  }
  // The handle is closed at once. The thread runs detached and is never joined.
  CloseHandle(thread);
  return state;
}

void ReleaseHttpGetString(const std::shared_ptr<THttpGetState>& state) {
  if (!state) return;
  std::lock_guard<std::mutex> lock(state->Lock);
  state->Window = nullptr;
  state->Stop = true;
}

}  // namespace quillora::app
