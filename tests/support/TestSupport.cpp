/*
 * Gives tests a fresh temporary directory named after the running test, binary file read and write
 * helpers, file names holding one invalid unit for each platform, and a scripted prompt.
 * ScriptedPrompt installs itself as the user prompt and puts back the prompt it replaced when
 * destroyed, so nested prompts must end in reverse order.
 */
#include "TestSupport.h"

#include <fstream>
#include <random>

#include "vtnPlatformFile.h"

namespace quillora::test {

TempDir::TempDir() {
  std::random_device rd;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = info ? std::string(info->test_suite_name()) + "." + info->name() : "quillora";
  // Characters other than letters, digits and dots become underscores, so "Suite/1.Name" gives
  // "Suite_1.Name".
  for (char& c : base)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
  for (;;) {
    FPath = fs::temp_directory_path() / ("qt-" + base + "-" + std::to_string(rd() % 1000000));
    std::error_code ec;
    // create_directory reports false for a name that already exists, so the loop draws a new
    // random suffix.
    if (fs::create_directory(FPath, ec)) break;
  }
}

TempDir::~TempDir() {
  fs::path root = FPath;
#ifdef _WIN32
  // The prefixed form reaches folders past the 260-character limit too.
  root = fs::path(L"\\\\?\\" + fs::absolute(FPath).make_preferred().native());
#endif
  std::error_code ec;
  // Read-only files would stop removal on Windows.
  fs::recursive_directory_iterator it(root, ec), end;
  // An error ends the walk, but remove_all below still runs.
  for (; !ec && it != end; it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

std::vector<std::string> TempDir::FileNames() const {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(FPath)) names.push_back(Utf16ToUtf8(FileNameText(e.path().filename())));
  std::sort(names.begin(), names.end());
  return names;
}

TBytes ReadBytes(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  // EXPECT rather than ASSERT lets the read go on, so a file that cannot be opened gives empty
  // bytes.
  EXPECT_TRUE(in.good()) << "cannot read " << name.string();
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& name, const TBytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  // On failure ASSERT_TRUE returns from this function before anything is written.
  ASSERT_TRUE(out.good()) << "cannot write " << name.string();
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TBytes Bytes(std::string_view s) { return TBytes(s.begin(), s.end()); }

fs::path SourcePath(const std::string& relative) { return fs::path(QUILLORA_SOURCE_DIR) / relative; }

fs::path NameWithABadUnit(std::string_view head, std::string_view tail) {
#ifdef _WIN32
  std::wstring name(head.begin(), head.end());
  name += L'\xD800';
  name.append(tail.begin(), tail.end());
  return fs::path(name);
#else
  // The byte 0xFF never occurs in valid UTF-8.
  return fs::path(std::string(head) + '\xFF' + std::string(tail));
#endif
}

std::u16string BadUnitText() {
#ifdef _WIN32
  return std::u16string(1, u'\xD800');
#else
  return u"\uFFFD";
#endif
}

ScriptedPrompt::ScriptedPrompt(std::deque<TPromptAnswer> answers)
    : FAnswers(std::move(answers)), FPrevious(&GetUserPrompt()) {
  SetUserPrompt(this);
}

ScriptedPrompt::~ScriptedPrompt() { SetUserPrompt(FPrevious); }

TPromptAnswer ScriptedPrompt::ShowError(const std::u16string& text, bool offerRetry) {
  ShownMessages.push_back({text, offerRetry});
  // Once the script is used up, the message is still recorded and the answer is Ok.
  if (FAnswers.empty()) return TPromptAnswer::Ok;
  TPromptAnswer a = FAnswers.front();
  FAnswers.pop_front();
  return a;
}

}  // namespace quillora::test
