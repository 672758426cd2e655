// QuilloraApp.exe's options window (normal, -i, without rights), -u and the
// renamer, under Wine against Wine's registry in both views; the windows
// are driven from this process by window messages, and pictures of them
// are kept in the artifacts folder.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "UnitFormOptions.h"
#include "UnitFormRenameFiles.h"
#include "UnitMiscFunctions.h"
#include "UnitFormOptionsWindow.h"
#include "UnitOtherWindows.h"
#include "UnitUpdateCheck.h"
#include "vtnImageCodec.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnRegistry.h"

using namespace quillora;
using namespace quillora::app;
using namespace quillora::test;

namespace {

// Control ids of the windows (as the windows number them).
constexpr int kIdExtensions = 203, kIdSelectAll = 204, kIdSelectNone = 205, kIdRunAdmin = 206, kIdTabs = 201,
              kIdOk = 218, kIdCancel = 219;
// These three belong to the renamer window; the ids above belong to the options window.
constexpr int kIdMask = 102, kIdPreview = 105, kIdRename = 110;

// An absolute Unix path becomes a Z: drive path with backslashes, e.g. "/tmp/a" gives "Z:\tmp\a";
// any other path is widened byte by byte and left as it is.
std::wstring WinePath(const char* unixPath) {
  std::string p = unixPath;
  if (!p.empty() && p[0] == '/') {
    std::wstring w = L"Z:";
    for (char c : p) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return w;
  }
  return std::wstring(p.begin(), p.end());
}

// Built once from the build-time path of the program under test.
const std::wstring kApp = WinePath(QUILLORA_APP_EXE);

// One run of the program; the destructor ends a run that is still going, so a failed test does not
// leave a window open for the next one.
struct TProcess {
  PROCESS_INFORMATION Info = {};
  bool Started = false;
  explicit TProcess(const std::wstring& parameters, bool notAdmin = false) {
    // The child inherits this process's environment, so the variable is set just for the launch;
    // nullptr deletes it.
    SetEnvironmentVariableW(L"QUILLORA_ASSUME_NOT_ADMIN", notAdmin ? L"1" : nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // The program path is quoted so that spaces in it do not split the command line.
    std::wstring line = L"\"" + kApp + L"\" " + parameters;
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
    Started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &Info);
    // Cleared again so later launches run with rights unless they ask otherwise.
    SetEnvironmentVariableW(L"QUILLORA_ASSUME_NOT_ADMIN", nullptr);
  }
  ~TProcess() {
    if (!Started) return;
    // A zero wait only asks whether the process still runs; if it does, it is ended with code 99.
    if (WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(Info.hProcess, 99);
    CloseHandle(Info.hThread);
    CloseHandle(Info.hProcess);
  }
  DWORD Wait() {
    // Waits up to 60 s; a timeout or a failed wait gives 0xFFFFFFFF, which no test expects.
    if (WaitForSingleObject(Info.hProcess, 60000) != WAIT_OBJECT_0) return 0xFFFFFFFF;
    DWORD code = 0;
    GetExitCodeProcess(Info.hProcess, &code);
    return code;
  }
};

// The window once it is shown (it gets its caption while it is being built).
HWND WaitForWindow(const wchar_t* className, const std::wstring& caption) {
  // Up to 600 tries of 100 ms, about 60 s, and the window must also be visible.
  for (int i = 0; i < 600; ++i) {
    HWND window = FindWindowW(className, caption.c_str());
    if (window && IsWindowVisible(window)) return window;
    Sleep(100);
  }
  return nullptr;
}

// Sends BN_CLICKED with the control's handle, as the button itself would; SendMessageW returns
// only after the dialog has handled it, so checks on the next line see the result.
void Click(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Widens each char16_t on its own, so UTF-16 text keeps its units.
std::wstring W16(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

std::wstring RemoteText(HWND control) {
  // A fixed buffer of 1024 characters: longer text is cut off.
  wchar_t text[1024] = {};
  SendMessageW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

// Tick marks of the list view: state image 2 is ticked.
std::vector<bool> Ticks(HWND list) {
  std::vector<bool> ticks;
  // An empty list gives an empty vector, which the tests reject before looking at ticks.
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    ticks.push_back(((SendMessageW(list, LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >> 12) == 2);
  return ticks;
}

// The window as the screen shows it, as a PNG file.
void SaveScreenshot(HWND window, const std::string& name) {
  // The window belongs to another process, so a repaint is forced and given 300 ms before pixels
  // are copied from the screen.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  Sleep(300);
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so row 0 is the window's top row.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Copied from the screen at the window's position, so whatever covers the window is captured
  // too.
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // Makes sure the copy has reached the bitmap's memory before it is read.
  GdiFlush();
  TRgbImage image;
  image.Width = static_cast<std::uint32_t>(width);
  image.Height = static_cast<std::uint32_t>(height);
  image.Pixels.resize(static_cast<size_t>(width) * height * 3);
  // Bitmap rows are padded to a multiple of 4 bytes; a width of 5 gives 15 bytes of pixels and a
  // stride of 16.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto* in = static_cast<const std::uint8_t*>(bits) + y * stride + x * 3;
      auto* out = &image.Pixels[(static_cast<size_t>(y) * width + x) * 3];
      // The bitmap stores blue, green, red; the image wants red, green, blue.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // The folder is created if it does not exist yet.
  const fs::path dir = fs::path(WinePath(QUILLORA_APP_ARTIFACTS));
  fs::create_directories(dir);
  WriteBytes(dir / name, EncodeImage(image, TImageFormat::Png, 0));
}

const std::u16string kOtherThumbnail = u"{11111111-2222-3333-4444-555555555555}";
const TRegView kBothViews[] = {TRegView::View32, TRegView::View64};

std::u16string ThumbKey(const std::u16string& ext) { return ext + u"\\shellex\\" + kThumbnailHandlerKeyName; }

class OtherWindows : public ::testing::Test {
 protected:
  // Each test starts from the real registry, so earlier runs are cleaned up first.
  void SetUp() override {
    // Nothing of an earlier run: no registration, no backup.
    ASSERT_EQ(TProcess(L"-u").Wait(), 0u);
    // Test-written handlers that -u restored rather than removed are cleared too.
    for (TRegView v : kBothViews) SystemRegistry().DeleteKey(TRegRoot::ClassesRoot, ThumbKey(u".flac"), v);
    // No check may reach the network.
    SystemRegistry().WriteValue(TRegRoot::CurrentUser, kConfigKeyText(), u"UpdateServer",
                                TRegValue::Text(u"http://127.0.0.1:9/"));
  }
  static std::u16string kConfigKeyText() { return u"SOFTWARE\\Veltrane\\Quillora\\Config"; }
  // A registrar over the real registry, with both views, used to check what the program left
  // behind.
  TExtensionRegistrar Plan() { return TExtensionRegistrar(SystemRegistry(), true); }
};

}  // namespace

TEST_F(OtherWindows, OptionsWindowTicksAndUnticksInBothViews) {
  IRegistry& r = SystemRegistry();
  // Another program's handler is placed first, so ticking must back it up and unticking must bring
  // it back.
  for (TRegView v : kBothViews)
    ASSERT_TRUE(r.WriteValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", TRegValue::Text(kOtherThumbnail), true, v));
  {
    TProcess app(L"");
    ASSERT_TRUE(app.Started);
    HWND window = WaitForWindow(L"#32770", L"Quillora 2.3.6");
    ASSERT_TRUE(window);
    HWND list = GetDlgItem(window, kIdExtensions);
    std::vector<bool> ticks = Ticks(list);
    ASSERT_FALSE(ticks.empty());
    // Nothing is ticked, since SetUp removed every registration.
    for (bool t : ticks) EXPECT_FALSE(t);
    EXPECT_TRUE(IsWindowEnabled(list));
    // With rights the button for restarting with rights stays hidden.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, kIdRunAdmin)));
    EXPECT_EQ(SendMessageW(GetDlgItem(window, kIdTabs), TCM_GETITEMCOUNT, 0, 0), 2);
    SaveScreenshot(window, "options.png");
    // The About page, through the tab control's own arrow key.
    SendMessageW(GetDlgItem(window, kIdTabs), WM_KEYDOWN, VK_RIGHT, 0);
    // Tab 1 is the About page; the extension list is hidden while it shows.
    EXPECT_EQ(SendMessageW(GetDlgItem(window, kIdTabs), TCM_GETCURSEL, 0, 0), 1);
    EXPECT_FALSE(IsWindowVisible(list));
    SaveScreenshot(window, "options-about.png");
    // Back on the first tab before the buttons are clicked.
    SendMessageW(GetDlgItem(window, kIdTabs), WM_KEYDOWN, VK_LEFT, 0);
    Click(window, kIdSelectAll);
    for (bool t : Ticks(list)) EXPECT_TRUE(t);
    Click(window, kIdSelectNone);
    for (bool t : Ticks(list)) EXPECT_FALSE(t);
    Click(window, kIdSelectAll);
    Click(window, kIdOk);
    // OK applies the ticks and ends the program with code 0.
    EXPECT_EQ(app.Wait(), 0u);
  }
  EXPECT_TRUE(Plan().IsExtensionRegistered(u".flac"));
  for (TRegView v : kBothViews) {
    // Each view now holds our thumbnail provider's class id as text.
    EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", v),
              TRegValue::Text(shellext::GuidToText(shellext::CLSID_QuilloraThumbnailProvider)));
  }
  // Both views' backups live in the 64-bit view and hold the other program's handler.
  for (const char16_t* sub : {u"\\.flac\\32", u"\\.flac\\64"})
    EXPECT_EQ(r.ReadValue(TRegRoot::LocalMachine, kBackupKey + std::u16string(sub), u"ThumbnailsHandler",
                          TRegView::View64),
              TRegValue::Text(kOtherThumbnail));
  {
    TProcess app(L"");
    HWND window = WaitForWindow(L"#32770", L"Quillora 2.3.6");
    ASSERT_TRUE(window);
    // A new run shows the registry's state: every extension ticked.
    for (bool t : Ticks(GetDlgItem(window, kIdExtensions))) EXPECT_TRUE(t);
    Click(window, kIdSelectNone);
    Click(window, kIdOk);
    EXPECT_EQ(app.Wait(), 0u);
  }
  EXPECT_FALSE(Plan().IsExtensionRegistered(u".flac"));
  for (TRegView v : kBothViews)
    EXPECT_EQ(r.ReadValue(TRegRoot::ClassesRoot, ThumbKey(u".flac"), u"", v), TRegValue::Text(kOtherThumbnail));
  // Leftover backup names are joined so that a failure shows which are left.
  std::string left;
  for (const auto& name : r.SubKeyNames(TRegRoot::LocalMachine, kBackupKey, TRegView::View64))
    left += Utf16ToUtf8(name) + " ";
  EXPECT_EQ(left, "");
  EXPECT_FALSE(r.KeyExists(TRegRoot::LocalMachine, kBackupKey, TRegView::View64));
}

TEST_F(OtherWindows, CancelWritesNothingAndWithoutRightsTheListIsDisabled) {
  {
    // true makes the program act as if it had no rights.
    TProcess app(L"", true);
    HWND window = WaitForWindow(L"#32770", L"Quillora 2.3.6");
    ASSERT_TRUE(window);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, kIdExtensions)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(window, kIdRunAdmin)));
    SaveScreenshot(window, "options-not-admin.png");
    // OK ends the run, and nothing is written because the program has no rights.
    Click(window, kIdOk);  // nothing may be written without rights
    EXPECT_EQ(app.Wait(), 0u);
  }
  {
    TProcess app(L"");
    HWND window = WaitForWindow(L"#32770", L"Quillora 2.3.6");
    ASSERT_TRUE(window);
    Click(window, kIdSelectAll);
    // Cancel after ticking everything must discard the ticks.
    Click(window, kIdCancel);
    EXPECT_EQ(app.Wait(), 0u);
  }
  EXPECT_FALSE(Plan().IsExtensionRegistered(u".flac"));
  EXPECT_FALSE(SystemRegistry().KeyExists(TRegRoot::LocalMachine, kBackupKey, TRegView::View64));
}

TEST_F(OtherWindows, InstallerModeThenUninstall) {
  {
    // -i runs the window in installer mode.
    TProcess app(L"-i");
    HWND window = WaitForWindow(L"#32770", L"Quillora 2.3.6");
    ASSERT_TRUE(window);
    const std::vector<bool> ticks = Ticks(GetDlgItem(window, kIdExtensions));
    ASSERT_FALSE(ticks.empty());
    // Every extension starts ticked in this mode.
    for (bool t : ticks) EXPECT_TRUE(t);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, kIdCancel)));
    EXPECT_EQ(SendMessageW(GetDlgItem(window, kIdTabs), TCM_GETITEMCOUNT, 0, 0), 1);
    // Neither Cancel nor closing lets the installer's window go.
    SendMessageW(window, WM_CLOSE, 0, 0);
    // SendMessageW returns only after WM_CLOSE was handled, so the window would already be gone if
    // closing were allowed.
    EXPECT_TRUE(IsWindow(window));
    Click(window, kIdOk);
    EXPECT_EQ(app.Wait(), 0u);
  }
  EXPECT_TRUE(Plan().IsExtensionRegistered(u".flac"));
  EXPECT_TRUE(Plan().IsExtensionRegistered(u".ogg"));

  // -u without rights fails and leaves everything; with them it removes all.
  EXPECT_EQ(TProcess(L"-u", true).Wait(), 1u);
  EXPECT_TRUE(Plan().IsExtensionRegistered(u".flac"));
  // "/U" is accepted like "-u".
  EXPECT_EQ(TProcess(L"/U").Wait(), 0u);
  EXPECT_FALSE(Plan().IsExtensionRegistered(u".flac"));
  EXPECT_FALSE(Plan().IsExtensionRegistered(u".ogg"));
  for (TRegView v : kBothViews) {
    EXPECT_FALSE(SystemRegistry().KeyExists(TRegRoot::ClassesRoot, ThumbKey(u".ogg"), v));
    EXPECT_FALSE(SystemRegistry().KeyExists(
        TRegRoot::LocalMachine, std::u16string(kPropertyHandlersKey) + u"\\.ogg", v));
  }
  EXPECT_FALSE(SystemRegistry().KeyExists(TRegRoot::LocalMachine, kBackupKey, TRegView::View64));
}

TEST_F(OtherWindows, RenamerRenamesTheFilesOfAListFile) {
  TempDir dir;
  // Both files get the same tags, so the mask gives both the same name and one of them must be
  // numbered.
  std::vector<fs::path> files = {dir / "a.flac", dir / "b.flac"};
  for (const auto& f : files) {
    fs::copy_file(SourcePath("samples/sample.flac"), f);
    TFileTagData t;
    ASSERT_TRUE(LoadTagsFromFile(t, f, nullptr, true));
    t.Title = u"Intro";
    // With track "3/12" and title "Intro", the mask "%6. %2" gives "03. Intro", as the expected
    // names below show.
    t.TrackNr = u"3/12";
    ASSERT_TRUE(SaveTagsToFile(t, f));
  }
  std::wstring text;
  // One path per line, ended by CR LF, written as raw UTF-16 without a byte order mark.
  for (const auto& f : files) text += f.wstring() + L"\r\n";
  const fs::path list = GetTempDirectory() / L"{5B0A7C1E-0000-4000-8000-00000000A0B1}";
  WriteBytes(list, TBytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                          reinterpret_cast<const std::uint8_t*>(text.data() + text.size())));
  // The saved mask list, which must come through the run unchanged while RenameMask stores the
  // mask that was used.
  SystemRegistry().WriteValue(TRegRoot::CurrentUser, shellext::kProgramSettingsKey, u"RenameMasks",
                              TRegValue::Multi({u"%1 - %2"}));

  // The list file's quoted path comes first, then -r.
  TProcess app(L"\"" + list.wstring() + L"\" -r");
  // The caption carries the number of files read from the list, 2 here.
  HWND window = WaitForWindow(L"#32770", L"Quillora 重命名 [2 文件(s)]");
  ASSERT_TRUE(window);
  // The program deletes the list file once it has read it.
  EXPECT_FALSE(fs::exists(list));
  // WM_SETTEXT changes the mask as typing would, and the preview follows it.
  SendMessageW(GetDlgItem(window, kIdMask), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"%6. %2"));
  // The preview shows the mask filled with sample words, not the files' tags.
  EXPECT_EQ(RemoteText(GetDlgItem(window, kIdPreview)), L"Track #. Title.mp3");
  SaveScreenshot(window, "renamer.png");
  // Posted rather than sent, so this thread is free to find and answer the report the rename
  // brings up.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(kIdRename, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, kIdRename)));
  HWND report = nullptr;
  for (int i = 0; i < 600 && !report; ++i) {
    Sleep(100);
    report = FindWindowW(L"#32770", L"Quillora");
  }
  ASSERT_TRUE(report);
  // The message box's text control; if it cannot be found, only the closing is tested.
  HWND textControl = GetDlgItem(report, 0xFFFF);
  if (textControl) {
    EXPECT_EQ(RemoteText(textControl), L"从 2 2 个文件已成功更名");
  }
  // Closing the report lets the program end.
  SendMessageW(report, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(app.Wait(), 0u);
  // "03. Intro" was taken by one file, so the other got " (1)".
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"03. Intro (1).flac", "03. Intro.flac"}));
  EXPECT_EQ(SystemRegistry().ReadValue(TRegRoot::CurrentUser, shellext::kProgramSettingsKey, u"RenameMask"),
            TRegValue::Text(u"%6. %2"));
  EXPECT_EQ(SystemRegistry().ReadValue(TRegRoot::CurrentUser, shellext::kProgramSettingsKey, u"RenameMasks"),
            TRegValue::Multi({u"%1 - %2"}));
}

// ---------------------------------------------------------------------------
// The update check against a plain HTTP server of this test on 127.0.0.1.

namespace {

// Answers every request with the same body until stopped; remembers the
// requests' heads.
class TLoopbackServer {
 public:
  // hold: the answer waits until Release().
  explicit TLoopbackServer(std::string body, bool hold = false) : FBody(std::move(body)), FHold(hold) {
    // Winsock must be started before any socket is made.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    FSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one, which getsockname reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    listen(FSocket, 4);
    // The thread starts last, once the socket and port are ready.
    FThread = std::thread([this] { Serve(); });
  }
  ~TLoopbackServer() {
    // A held answer is released first, so Serve can leave its hold loop.
    Release();
    FStop = true;
    // Closing the socket makes pending selects and accepts end, and the loop sees FStop within 200
    // ms.
    closesocket(FSocket);
    FThread.join();
  }
  int Port() const { return FPort; }
  void Release() { FHold = false; }
  // A copy taken under the lock, since Serve appends from its own thread.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }

 private:
  void Serve() {
    while (!FStop) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(FSocket, &set);
      timeval wait = {0, 200000};
      // Waits at most 200 ms, so FStop is seen soon after it is set; the first argument is ignored
      // by Winsock.
      if (select(0, &set, nullptr, nullptr, &wait) <= 0) continue;
      SOCKET client = accept(FSocket, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      std::string head;
      char buffer[4096];
      // Reads until the blank line that ends the request head, or 64 KiB; anything after the head
      // is not read.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      {
        std::lock_guard<std::mutex> lock(FLock);
        // Stored before the hold, so a test can see that a request arrived while its answer is
        // still held.
        FRequests.push_back(head);
      }
      while (FHold && !FStop) Sleep(20);
      // HTTP/1.0 with Content-Length and Connection: close, so the client knows where the body
      // ends.
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                std::to_string(FBody.size()) + "\r\nConnection: close\r\n\r\n" + FBody;
      size_t sent = 0;
      while (sent < reply.size()) {
        int n = send(client, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      // Ends the sending side so the client sees the end of the reply before the socket closes.
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }
  std::string FBody;
  SOCKET FSocket = INVALID_SOCKET;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  // Atomic because the test thread clears it while Serve reads it.
  std::atomic<bool> FHold{false};
  std::mutex FLock;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

const std::u16string kConfig = u"SOFTWARE\\Veltrane\\Quillora\\Config";

// A message-only window; the loops below treat it existing as the automatic check still running.
HWND HiddenCheckWindow() { return FindWindowExW(HWND_MESSAGE, nullptr, L"QuilloraAutomaticUpdateCheck", nullptr); }

// Runs the automatic check to its end, answering a question with No; the
// question's text, or empty when none was asked.
std::wstring RunAutomaticCheck() {
  std::wstring question;
  std::atomic<bool> done{false};
  // Answers the first question box from another thread, since this thread is busy pumping the
  // check's messages.
  std::thread answerer([&] {
    while (!done) {
      HWND box = FindWindowW(L"#32770", L"Quillora");
      // A box owned by the answering thread itself is skipped.
      if (box && GetWindowThreadProcessId(box, nullptr) != GetCurrentThreadId()) {
        if (HWND text = GetDlgItem(box, 0xFFFF)) question = RemoteText(text);
        PostMessageW(box, WM_COMMAND, IDNO, 0);
        return;
      }
      Sleep(50);
    }
  });
  StartAutomaticUpdateCheck();
  // The check's window lives on this thread, so its messages are pumped here, for at most 600
  // rounds of up to 100 ms each.
  for (int i = 0; i < 600 && HiddenCheckWindow(); ++i) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  // Stops the answerer when the check ended without asking anything.
  done = true;
  answerer.join();
  return question;
}

void PrepareCheck(int port, double lastCheck) {
  IRegistry& r = SystemRegistry();
  r.WriteValue(TRegRoot::CurrentUser, kConfig, u"UpdateServer",
               TRegValue::Text(u"http://127.0.0.1:" + IntToStr(port)));
  SetAutoUpdate(r, true);
  SetLastCheckForUpdatesDate(r, lastCheck);
}

}  // namespace

TEST(UpdateCheckUnderWine, ANewerVersionIsOfferedAndTheDateStored) {
  TLoopbackServer server("Quillora\r\n230000\r\n0\r\nhttps://example.org/q.exe\r\nnotes\r\n");
  // A last check far in the past makes the check due.
  PrepareCheck(server.Port(), EncodeDate(2000, 1, 1));
  EXPECT_EQ(RunAutomaticCheck(), W16(kMsgNewVersion));
  EXPECT_FALSE(HiddenCheckWindow());
  EXPECT_EQ(GetLastCheckForUpdatesDate(SystemRegistry()), TodayDate());
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /QuilloraVersion.txt HTTP/1.", 0), 0u) << requests[0];
  // The version file is asked for with a GET carrying this User-Agent header.
  EXPECT_NE(requests[0].find("User-Agent: Internet Explorer 5.x\r\n"), std::string::npos) << requests[0];
}

TEST(UpdateCheckUnderWine, NotDueNoCheck) {
  TLoopbackServer server("Quillora\r\n230000\r\n0\r\nhttps://example.org/q.exe\r\nnotes\r\n");
  // Checked five days ago: no check starts, so no hidden window exists.
  PrepareCheck(server.Port(), TodayDate() - 5);
  StartAutomaticUpdateCheck();
  EXPECT_FALSE(HiddenCheckWindow());
  SetAutoUpdate(SystemRegistry(), false);
  SetLastCheckForUpdatesDate(SystemRegistry(), 0);
  // With automatic checks off, even date 0 starts nothing.
  StartAutomaticUpdateCheck();
  EXPECT_FALSE(HiddenCheckWindow());
  EXPECT_TRUE(server.Requests().empty());
}

TEST(UpdateCheckUnderWine, AnOversizedReplyIsNoVersionFileButCountsAsAnswer) {
  // A body of more than 70000 bytes after the version lines: no question is asked, but the date is
  // still stored.
  TLoopbackServer server("Quillora\r\n230000\r\n0\r\nhttps://example.org/q.exe\r\n" + std::string(70000, 'x'));
  PrepareCheck(server.Port(), 0);
  EXPECT_EQ(RunAutomaticCheck(), L"");
  EXPECT_EQ(GetLastCheckForUpdatesDate(SystemRegistry()), TodayDate());
}

TEST(UpdateCheckUnderWine, NothingListeningLeavesTheDate) {
  int port;
  { TLoopbackServer closed(""); port = closed.Port(); }
  PrepareCheck(port, 0);
  EXPECT_EQ(RunAutomaticCheck(), L"");
  // A failed connection leaves the date at 0.
  EXPECT_EQ(GetLastCheckForUpdatesDate(SystemRegistry()), 0);
}

namespace {

constexpr int kIdCheckForUpdates = 216;

// Runs the options window in this process while body drives it from
// another thread (SendMessage across threads of one process carries
// pointers, so links can be clicked).
void WithOptionsWindow(const std::function<void(HWND)>& body) {
  std::thread driver([&] {
    HWND window = nullptr;
    for (int i = 0; i < 600 && !window; ++i) {
      Sleep(50);
      window = FindWindowW(L"#32770", L"Quillora 2.3.6");
      if (window && (!IsWindowVisible(window) || GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()))
        window = nullptr;
    }
    if (!window) {
      // Without a window the body never runs, and nothing closes the window RunOptionsWindow may
      // have opened.
      ADD_FAILURE() << "no options window";
      return;
    }
    body(window);
  });
  RunOptionsWindow(false);
  driver.join();
}

void ClickLink(HWND window, int id) {
  // The notification lives on this thread's stack; the pointer is only usable because the window
  // belongs to this same process and SendMessageW waits for it to be handled.
  NMLINK link = {};
  link.hdr.hwndFrom = GetDlgItem(window, id);
  link.hdr.idFrom = static_cast<UINT_PTR>(id);
  link.hdr.code = NM_CLICK;
  SendMessageW(window, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&link));
}

// The message box the window shows: its text, answered with OK.
std::wstring AnswerBox() {
  // Gives up after about 30 s and returns "<no message>", which no test expects.
  for (int i = 0; i < 600; ++i) {
    HWND box = FindWindowW(L"#32770", L"Quillora");
    if (box && IsWindowVisible(box)) {
      std::wstring text;
      if (HWND control = GetDlgItem(box, 0xFFFF)) text = RemoteText(control);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      return text;
    }
    Sleep(50);
  }
  return L"<no message>";
}

}  // namespace

TEST(UpdateCheckUnderWine, TheAboutPageLinkChecksAndTellsTheResult) {
  // The server holds its answer, so the check is still running while the link is checked.
  TLoopbackServer server("Quillora\r\n220800\r\n0\r\nhttps://example.org/q.exe\r\nnotes\r\n", true);
  PrepareCheck(server.Port(), 0);
  WithOptionsWindow([&](HWND window) {
    HWND link = GetDlgItem(window, kIdCheckForUpdates);
    ASSERT_TRUE(link);
    ClickLink(window, kIdCheckForUpdates);
    // Disabled as long as the check has no answer.
    EXPECT_FALSE(IsWindowEnabled(link));  // while the check runs
    ClickLink(window, kIdCheckForUpdates);  // a second click starts nothing
    // Releasing the answer lets the check end and show its result.
    server.Release();
    EXPECT_EQ(AnswerBox(), W16(kMsgNoNewVersion));
    // Waits up to 5 s for the link to come back.
    for (int i = 0; i < 100 && !IsWindowEnabled(link); ++i) Sleep(50);
    EXPECT_TRUE(IsWindowEnabled(link));
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdCancel, BN_CLICKED), 0);
  });
  // One request only, so the second click started no check of its own.
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(GetLastCheckForUpdatesDate(SystemRegistry()), TodayDate());

  // No server: the manual check says so.
  int port;
  { TLoopbackServer closed(""); port = closed.Port(); }
  PrepareCheck(port, 0);
  WithOptionsWindow([&](HWND window) {
    ClickLink(window, kIdCheckForUpdates);
    EXPECT_EQ(AnswerBox(), W16(kMsgCannotConnect));
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdCancel, BN_CLICKED), 0);
  });
  // The failed manual check leaves the date at 0.
  EXPECT_EQ(GetLastCheckForUpdatesDate(SystemRegistry()), 0);
}

TEST(UpdateCheckUnderWine, AWindowClosedDuringTheCheckHearsNothing) {
  TLoopbackServer server("Quillora\r\n230000\r\n0\r\nhttps://example.org/q.exe\r\nnotes\r\n", true);
  PrepareCheck(server.Port(), 0);
  WithOptionsWindow([&](HWND window) {
    ClickLink(window, kIdCheckForUpdates);
    // Waits until the server has recorded the request, so the check is under way when the window
    // closes.
    for (int i = 0; i < 200 && server.Requests().empty(); ++i) Sleep(50);
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(kIdCancel, BN_CLICKED), 0);
  });
  server.Release();
  // The worker ends on its own; its answer goes nowhere and stores nothing.
  for (int i = 0; i < 20; ++i) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(50);
  }
  // No message box appeared, and no date was stored.
  EXPECT_FALSE(FindWindowW(L"#32770", L"Quillora"));
  EXPECT_EQ(GetLastCheckForUpdatesDate(SystemRegistry()), 0);
}
