/*
 * Implements the quillora command-line tool. RunQuillora puts a capturing prompt in place of the
 * front's user prompt, and Run picks a command by the first argument. Each command splits its
 * arguments with SplitArgs and checks its options, throwing TUsageError for a wrong command line,
 * then handles each file through RunFront. RunFront collects the messages the front would have
 * shown in a box, and Report and FailureMessage turn them into "FILE: message" lines on standard
 * error. A failed file sets exit status 1 and the loop goes on to the next file; a usage error
 * ends the run with status 2.
 */
#include "CliCommands.h"

#include <charconv>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "CliConsole.h"
#include "CliFormat.h"
#include "UnitFormRenameFiles.h"
#include "UnitPropertyStore.h"
#include "UnitThumbnailProvider.h"
#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnImageCodec.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"
#include "vtnUserPrompt.h"

#ifndef QUILLORA_VERSION
// The fallback used when the build does not define the version; it must be a string literal,
// because the --version output joins it to adjacent literals.
#define QUILLORA_VERSION "0.0.0"
#endif

namespace quillora::cli {

namespace {

namespace fs = std::filesystem;

// Commands return kExitOk or kExitFailed themselves; kExitUsage comes only from RunQuillora, when
// it catches a TUsageError.
enum : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// Cover images larger than this are refused rather than read into memory.
constexpr std::int64_t kMaxCoverImageSize = 32 * 1024 * 1024;

// A wrong command line; command names the help to point to.
struct TUsageError {
  // Printed after "quillora: " and passed through Printable, so it may hold user text such as an
  // unknown option as typed.
  std::string Message;
  // Empty for errors found before a command is known; RunQuillora then points to "quillora --help"
  // instead of "quillora CMD --help".
  std::string Command;
};

// Collects what the front would show in a message box, so that the tool
// prints it once, prefixed with the file name. The box text wraps the
// failure's reason for a window (the damaged-file text, say, which names the
// file again); the tool keeps the reason alone. Never waits, never retries.
class TCapturePrompt final : public IUserPrompt {
 public:
  // The second parameter is ignored, and the answer is always Ok, so the front goes on as if a
  // user had closed the box. When the text is the front's last tag-error text, only its reason is
  // kept.
  TPromptAnswer ShowError(const std::u16string& text, bool) override {
    FMessages.push_back(text == LastTagErrorMessage() ? LastTagErrorReason() : text);
    return TPromptAnswer::Ok;
  }
  // Returns the collected messages and leaves the list empty. RunFront calls it both before and
  // after an operation, so one file's messages never show up in the next file's report.
  std::vector<std::u16string> Take() { return std::exchange(FMessages, {}); }

 private:
  std::vector<std::u16string> FMessages;
};

// Points at the prompt on RunQuillora's stack and is non-null only while Run executes; RunFront
// dereferences it, so it must only be called from inside RunQuillora.
TCapturePrompt* GPrompt = nullptr;

// ---- texts ----------------------------------------------------------------

std::string Utf8(const TCliArg& arg) { return ToUtf8(arg.Text); }
// The native form is the one opened on disk; the Text form (see Utf8) is only used for messages
// and for comparing arguments.
fs::path PathOf(const TCliArg& arg) { return fs::path(arg.Native); }

// "FILE: message" on standard error, one line whatever the file name and the
// message hold: a terminal or a script log reads it line by line.
void ReportFileMessage(const std::u16string& file, std::u16string_view message) {
  WriteErr(ToUtf8(Printable(file)) + ": " + ToUtf8(Printable(OneLine(message))) + "\n");
}

// substr clamps its length to the string's size, so a prefix longer than s simply gives false:
// StartsWith("-", "--") is false and does not throw.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Case-insensitive only for ASCII A to Z; every other byte, including each byte of a multibyte
// UTF-8 sequence, must match exactly. For example "Remove-Cover" matches "remove-cover".
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---- help -----------------------------------------------------------------

const char* const kMainHelp =
    "Usage: quillora COMMAND [OPTION...] [FILE...]\n"
    "\n"
    "Reads and writes the tags of music files.\n"
    "\n"
    "Commands:\n"
    "  show [--json] FILE...         Show the tags and stream properties of each file.\n"
    "  set FILE... --FIELD=VALUE...  Change tag fields or the cover and save each file.\n"
    "  remove FILE...                Remove the tags from each file.\n"
    "  cover FILE --out PATH         Write the embedded cover image to PATH.\n"
    "  extensions                    List the supported file extensions.\n"
    "  props [--json] FILE...        Show the shell properties the property handler gives.\n"
    "  thumbnail FILE --size N --out PNG\n"
    "                                Write the thumbnail the thumbnail handler gives.\n"
    "  rename --mask MASK [--dry-run] FILE...\n"
    "                                Rename each file by a mask of its tag fields.\n"
    "\n"
    "Options:\n"
    "  --help      Show this help; after a command, the help of that command.\n"
    "  --version   Show the version.\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when a file failed,\n"
    "2 when the command line is wrong.\n";

// This and the other per-command texts are printed as they stand by the Help entries in Commands,
// for "help CMD" and for a --help or -h after the command.
const char* const kShowHelp =
    "Usage: quillora show [--json] FILE...\n"
    "\n"
    "Loads each file and shows its tag fields, stream properties and cover image.\n"
    "\n"
    "Options:\n"
    "  --json   Print one JSON object per file, one per line: \"file\", \"ok\",\n"
    "           \"error\" (the message or null), every tag field under its own\n"
    "           name, then the objects \"FileProperties\", \"CoverImageProperties\"\n"
    "           and \"Sorting\". Texts are UTF-8, numbers are numbers and flags\n"
    "           are booleans.\n"
    "  --       Every argument after it is a file name.\n"
    "\n"
    "Without --json each file is listed with its non-empty fields.\n"
    "A file that cannot be read is reported on standard error and the exit\n"
    "status is 1; with --json its line has \"ok\": false.\n"
    "\n"
    "Examples:\n"
    "  quillora show song.mp3\n"
    "  quillora show --json *.flac\n";

const char* const kRemoveHelp =
    "Usage: quillora remove FILE...\n"
    "\n"
    "Removes the tags from each file (for MPEG audio files the ID3v2 tag and the\n"
    "ID3v1 tag).\n"
    "\n"
    "Options:\n"
    "  --   Every argument after it is a file name.\n";

const char* const kCoverHelp =
    "Usage: quillora cover FILE --out PATH\n"
    "\n"
    "Writes the cover image embedded in FILE to PATH, byte for byte as stored.\n"
    "An existing PATH is overwritten; PATH \"-\" writes to standard output.\n"
    "The exit status is 1 when FILE has no cover image.\n"
    "\n"
    "Options:\n"
    "  --out PATH, --out=PATH   Where to write the image.\n"
    "  --                       Every argument after it is a file name.\n";

const char* const kExtensionsHelp =
    "Usage: quillora extensions\n"
    "\n"
    "Lists the supported file extensions, one group a line: the group's name,\n"
    "a colon and its extensions.\n";

// The count 36 and the index 35 in this text are not checked against anything; CommandProps prints
// one row for each entry of PropertyTable.
const char* const kPropsHelp =
    "Usage: quillora props [--json] FILE...\n"
    "\n"
    "Shows the 36 shell properties of each file as the shell extension's property\n"
    "handler answers them: index, key name, FMTID and PID, value kind, value and\n"
    "the handler's result code. Index 35 is served but not listed to the shell.\n"
    "\n"
    "Options:\n"
    "  --json   Print one JSON object per file, one per line: \"file\", \"ok\",\n"
    "           \"error\" (the message or null) and \"properties\", an array of\n"
    "           objects with \"index\", \"name\", \"fmtid\", \"pid\", \"kind\",\n"
    "           \"value\" (a string, number, boolean or null), \"hresult\" and\n"
    "           \"writable\".\n"
    "  --       Every argument after it is a file name.\n"
    "\n"
    "A file that cannot be read is reported on standard error, its properties are\n"
    "shown empty as the handler gives them, and the exit status is 1.\n";

// The 1 to 4096 range given here is the one CommandThumbnail passes to ParseInteger.
const char* const kThumbnailHelp =
    "Usage: quillora thumbnail FILE --size N --out PNG\n"
    "\n"
    "Writes the thumbnail that the shell extension's thumbnail handler makes for\n"
    "FILE as a PNG image: the embedded cover, shrunk so that its longer side is N\n"
    "pixels (a smaller cover keeps its size). An existing PNG is overwritten;\n"
    "PNG \"-\" writes to standard output. The exit status is 1 when FILE has no\n"
    "cover image or the cover cannot be decoded.\n"
    "\n"
    "Options:\n"
    "  --size N, --size=N     The edge length, 1 to 4096.\n"
    "  --out PNG, --out=PNG   Where to write the image.\n"
    "  --                     Every argument after it is a file name.\n";

// The mask variables are handled by app::TRenamer; this file only checks that the mask is not
// blank and passes it on unchanged.
const char* const kRenameHelp =
    "Usage: quillora rename --mask MASK [--dry-run] FILE...\n"
    "\n"
    "Renames each file, in its own folder, to a name made from its tags by MASK;\n"
    "the file keeps its extension. Prints \"OLD -> NEW\" for each file.\n"
    "\n"
    "Options:\n"
    "  --mask MASK, --mask=MASK   The new name: text with these variables:\n"
    "      %1 artist  %2 title  %3 album  %4 year  %5 genre  %b BPM\n"
    "      %6 track number, %# disc number (two digits at least: 03)\n"
    "      %7 the present file name  %8 the file's place among the FILEs (00, 01, ...)\n"
    "      %9 the comment's first line (70 characters at most)\n"
    "      %0 bit rate (192, VBR192)  %t play time (04-05, 01-02-05)\n"
    "      %cp composer  %aa album artist  %co conductor  %rt release time\n"
    "      %md mood  %lb label  %rb remixed by\n"
    "  --dry-run                  Show the new names, rename nothing.\n"
    "  --                         Every argument after it is a file name.\n"
    "\n"
    "Characters that file names cannot hold (* ? | : / < \" > and control\n"
    "characters) are left out and a backslash becomes \"_\". A name too long for\n"
    "the file system is cut in its name part. A name that is taken already gets\n"
    "\" (1)\", \" (2)\", ... before its extension: no file is ever overwritten, and\n"
    "running the same mask again leaves the names as they are.\n"
    "A file that is missing, cannot be read, has no tag, whose mask gives no name\n"
    "or that cannot be renamed is reported on standard error and the exit status\n"
    "is 1.\n"
    "\n"
    "Examples:\n"
    "  quillora rename --mask \"%6. %2\" *.flac\n"
    "  quillora rename --dry-run --mask \"%1 - %2\" song.mp3\n";

// Fields that describe the file or its stream rather than the tag. SetHelp leaves them out of its
// list, and ParseChange refuses them with "cannot be set".
bool IsReadOnlyField(const TFieldInfo& field) {
  std::string_view name = field.Name;
  return name == "TagExists" || StartsWith(name, "FileProperties.") || StartsWith(name, "CoverImageProperties.");
}

// Built on each call, because the field list comes from TagDataFields and cannot be a literal.
std::string SetHelp() {
  std::string help =
      "Usage: quillora set FILE... --FIELD=VALUE... [--cover=IMAGE | --remove-cover]\n"
      "\n"
      "Loads each file, changes the given fields and saves it; every file gets\n"
      "the same changes and the fields not named keep their values. A file that\n"
      "cannot be loaded is not saved.\n"
      "\n"
      "Options:\n"
      "  --FIELD=VALUE    Set a field; its name as in 'show --json', in any letter\n"
      "                   case, sort names as --Sorting.Artist=VALUE. An empty\n"
      "                   VALUE clears a text. Flags take 0 or 1, Rating 0 to 5.\n"
      "  --cover=IMAGE    Make the JPEG, PNG, GIF or BMP file IMAGE the cover.\n"
      "  --remove-cover   Remove the cover image.\n"
      "  --               Every argument after it is a file name.\n"
      "Without --cover or --remove-cover the cover stays as it is. IMAGE is read\n"
      "once, before any file is changed; when it cannot be read, or is not an\n"
      "image, no file is changed and the exit status is 1.\n"
      "\n"
      "Fields:\n";
  // The names, wrapped below 80 columns.
  std::size_t column = 0;
  for (const TFieldInfo& field : TagDataFields()) {
    if (IsReadOnlyField(field)) continue;
    std::string_view name = field.Name;
    // column counts the characters already on the current line. A name starts a new line when the
    // space plus the name would pass 78. Example: at column 70, a name of 8 gives 70+1+8=79, so
    // the name moves to a new line and column becomes 2+8=10. The first name on a line never
    // wraps, so a very long name gets a line of its own.
    if (column > 0 && column + 1 + name.size() > 78) {
      help += '\n';
      column = 0;
    }
    help += column == 0 ? "  " : " ";
    help += name;
    column += (column == 0 ? 2 : 1) + name.size();
  }
  help += '\n';
  help +=
      "\n"
      "Examples:\n"
      "  quillora set song.mp3 --Title=\"Blue Moon\" --Artist=Someone --Rating=4\n"
      "  quillora set *.flac --Album=Live --Sorting.Album=\"Live, The\" --cover=front.jpg\n";
  return help;
}

// ---- command line splitting ------------------------------------------------

struct TOption {
  std::string Name;                    // without the leading "--"
  std::optional<TCliArg> Value;  // after "=", or the next argument
  std::string Spelled;                 // as typed, up to "=", for messages
};

// Files points into the args vector given to SplitArgs, so that vector must outlive the result.
struct TSplitArgs {
  std::vector<const TCliArg*> Files;
  std::vector<TOption> Options;
};

// Splits into file names and "--name[=value]" options. Options named in
// separateValue also take their value from the next argument.
TSplitArgs SplitArgs(const std::vector<TCliArg>& args, const std::string& command,
                     std::initializer_list<std::string_view> separateValue = {}) {
  TSplitArgs r;
  bool filesOnly = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const TCliArg& arg = args[i];
    std::string text = Utf8(arg);
    // A lone "-" counts as a file name, and after "--" every argument does. Any other argument
    // that starts with "-" but not "--", such as "-x", is refused just below.
    if (filesOnly || text == "-" || !StartsWith(text, "-")) {
      r.Files.push_back(&arg);
      continue;
    }
    if (text == "--") {
      filesOnly = true;
      continue;
    }
    // -h never reaches this point when it comes before "--", because Run has already printed the
    // help for it.
    if (!StartsWith(text, "--")) throw TUsageError{"unknown option '" + text + "'", command};
    TOption option;
    std::size_t eq = text.find('=');
    // Example: "--out=a.png" has eq=5, so Name is text.substr(2, 3), which is "out". "--=x" gives
    // an empty name, which is refused below once any value has been taken.
    option.Name = text.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    option.Spelled = "--" + option.Name;
    if (eq != std::string::npos) {
      // The value in both forms, cut from the original argument ("=" is the
      // same single unit in UTF-8, UTF-16 and the native form).
      TCliArg value;
      // The cut is at the first "=", so later ones stay in the value: "--Title=a=b" gives the
      // value "a=b".
      value.Native = arg.Native.substr(arg.Native.find('=') + 1);
      value.Text = arg.Text.substr(arg.Text.find(u'=') + 1);
      option.Value = std::move(value);
    } else {
      // The next argument becomes the value only when no "=" was given. It is taken even when it
      // starts with "--", so "--out --json" makes "--json" the output path.
      for (std::string_view name : separateValue) {
        if (option.Name == name) {
          if (i + 1 >= args.size()) throw TUsageError{"option '" + option.Spelled + "' needs a value", command};
          // ++i also moves the outer loop past the value, so the value is not read again as a file
          // or an option.
          option.Value = args[++i];
        }
      }
    }
    if (option.Name.empty()) throw TUsageError{"missing option name in '" + text + "'", command};
    r.Options.push_back(std::move(option));
  }
  return r;
}

// Used for flag options, so that "--json=1" or "--dry-run=x" is a usage error rather than being
// silently accepted.
void NoValue(const TOption& option, const std::string& command) {
  if (option.Value) throw TUsageError{"option '" + option.Spelled + "' takes no value", command};
}

// Each command calls this after its options have been checked, so an option error is reported
// first when both are wrong.
void NeedFiles(const TSplitArgs& split, const std::string& command) {
  if (split.Files.empty()) throw TUsageError{"no file given", command};
}

// ---- running the front ----------------------------------------------------

struct TOutcome {
  // false until the operation returns true; an exception leaves it false.
  bool Ok = false;
  std::vector<std::u16string> Messages;
};

template <typename Operation>
TOutcome RunFront(Operation&& operation) {
  // The Take before the operation throws away anything left over from earlier, so the messages
  // returned belong to this operation alone. A std::exception is turned into one more message
  // through the same prompt, so the caller handles it like any reason the front gave.
  TOutcome r;
  GPrompt->Take();
  try {
    r.Ok = operation();
  } catch (const std::exception& e) {
    // The front catches everything itself; this is the last line of defence.
    r.Ok = false;
    GPrompt->ShowError(ExceptionReason(e), false);
  }
  r.Messages = GPrompt->Take();
  return r;
}

// The message that explains a failure, on one line: the reasons the front
// gave, or ours when it gave none (a file of no known type, or a routine that
// answered false).
std::u16string FailureMessage(const TOutcome& outcome, const fs::path& file, const char* what) {
  // Joins the non-empty messages, each made one line, with "; ". For example ["Cannot open", "",
  // "Locked"] gives "Cannot open; Locked". With no message at all, a file of an unsupported
  // extension gets the hint to run 'quillora extensions', and any other file gets `what`.
  std::u16string message;
  for (const auto& m : outcome.Messages) {
    const std::u16string line = OneLine(m);
    if (line.empty()) continue;
    if (!message.empty()) message += u"; ";
    message += line;
  }
  if (!message.empty()) return message;
  if (!IsExtensionInList(file, GetSupportedExtensions()))
    return u"Unsupported file type (see 'quillora extensions' for the supported ones)";
  return Latin1ToUtf16(what);
}

// Reports the outcome of one file on standard error; true when it succeeded.
bool Report(const TOutcome& outcome, const TCliArg& file, const char* what) {
  // On success the messages are still printed, one line each. On failure a single line is printed
  // that joins them, or falls back as FailureMessage does.
  if (outcome.Ok) {
    // A step after a successful load may still have failed: say so.
    for (const auto& m : outcome.Messages) ReportFileMessage(file.Text, m);
    return true;
  }
  ReportFileMessage(file.Text, FailureMessage(outcome, PathOf(file), what));
  return false;
}

// The one option of the listing commands: --json.
bool JsonOption(const TSplitArgs& split, const std::string& command) {
  // Any option other than json is an error. "--json" given twice is accepted, while "--json=1" is
  // refused by NoValue.
  bool json = false;
  for (const auto& option : split.Options) {
    if (option.Name != "json") throw TUsageError{"unknown option '" + option.Spelled + "'", command};
    NoValue(option, command);
    json = true;
  }
  return json;
}

// ---- show -----------------------------------------------------------------

int CommandShow(const std::vector<TCliArg>& args) {
  const std::string command = "show";
  TSplitArgs split = SplitArgs(args, command);
  const bool json = JsonOption(split, command);
  NeedFiles(split, command);

  // One failed file makes the status 1 but does not stop the loop; the other files are still
  // shown.
  int exitCode = kExitOk;
  bool firstListing = true;
  for (const TCliArg* file : split.Files) {
    TFileTagData tagData;
    fs::path path = PathOf(*file);
    TOutcome outcome = RunFront([&] { return LoadTagsFromFile(tagData, path, nullptr, false); });
    // Report runs in JSON mode too, so a failure appears on standard error and also, with the same
    // text, as "error" in that file's JSON line.
    if (!Report(outcome, *file, "The tags could not be read")) exitCode = kExitFailed;
    if (json) {
      std::optional<std::u16string> error;
      if (!outcome.Ok) error = FailureMessage(outcome, path, "The tags could not be read");
      WriteOut(TagDataToJson(file->Text, outcome.Ok, error, tagData) + "\n");
    } else if (outcome.Ok) {
      // The blank line goes only between listings that were printed, because failed files are
      // skipped in the text listing.
      if (!firstListing) WriteOut("\n");
      firstListing = false;
      WriteOut(TagDataListing(file->Text, tagData));
    }
    // Flushed after each file, so a pipe reading stdout gets each file's output as soon as that
    // file has been handled.
    FlushOut();
  }
  return exitCode;
}

// ---- set ------------------------------------------------------------------

struct TChange {
  // Only the member that matches Field->Kind is used. Number holds the Integer, Int64 and Cardinal
  // kinds; ParseChange has already range-checked it, so the narrowing casts in ApplyChange keep
  // its value.
  const TFieldInfo* Field = nullptr;
  std::u16string Text;
  std::int64_t Number = 0;
  bool Flag = false;
};

// Accepts one leading "+", then leaves the rest to from_chars, which must use every character and
// give a value from min to max. Examples: "+7" gives 7; "12x" fails because end stops before "x";
// a number of twenty digits fails with result_out_of_range; "" and "+" fail.
std::optional<std::int64_t> ParseInteger(std::string_view s, std::int64_t min, std::int64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // After the one "+" has been removed, a second one, as in "++5", is refused here.
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < min || v > max) return std::nullopt;
  return v;
}

TChange ParseChange(const TOption& option, const std::string& command) {
  // The checks run in this order: unknown name, read-only field, missing value. So "--TagExists"
  // reports "cannot be set" even when no value is given.
  const TFieldInfo* field = FindTagDataField(option.Name);
  if (field == nullptr)
    throw TUsageError{"unknown field '" + option.Name + "' (the fields are listed by 'quillora set --help')", command};
  if (IsReadOnlyField(*field)) throw TUsageError{"field '" + std::string(field->Name) + "' cannot be set", command};
  if (!option.Value)
    throw TUsageError{"field '" + std::string(field->Name) + "' needs a value: --" + field->Name + "=VALUE", command};

  TChange change;
  change.Field = field;
  const std::string value = Utf8(*option.Value);
  // Builds, but does not throw, the usage error that quotes the value as typed; each case below
  // throws what it returns.
  auto bad = [&](const std::string& expected) {
    return TUsageError{"bad value '" + value + "' for " + field->Name + ": expected " + expected, command};
  };
  switch (field->Kind) {
    case TFieldKind::Text:
      change.Text = option.Value->Text;
      break;
    // Only the exact texts "0" and "1" are accepted; "true", "01" and "" are refused.
    case TFieldKind::Boolean:
      if (value != "0" && value != "1") throw bad("0 or 1");
      change.Flag = value == "1";
      break;
    case TFieldKind::Integer: {
      // Rating is the one Integer field limited to 0 to 5; every other Integer field accepts the
      // full int32 range.
      bool rating = std::string_view(field->Name) == "Rating";
      auto v = rating ? ParseInteger(value, 0, 5)
                      : ParseInteger(value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
      if (!v) throw bad(rating ? "a number from 0 to 5" : "a whole number");
      change.Number = *v;
      break;
    }
    case TFieldKind::Int64: {
      auto v = ParseInteger(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
      if (!v) throw bad("a whole number");
      change.Number = *v;
      break;
    }
    // The upper bound, UINT32_MAX, fits in Number's int64, so no value is lost before ApplyChange
    // casts it back to uint32.
    case TFieldKind::Cardinal: {
      auto v = ParseInteger(value, 0, std::numeric_limits<std::uint32_t>::max());
      if (!v) throw bad("a whole number from 0");
      change.Number = *v;
      break;
    }
    // Always refused, so a TChange never holds this kind and ApplyChange's ImageType case does
    // nothing.
    case TFieldKind::ImageType:
      throw TUsageError{"field '" + std::string(field->Name) + "' cannot be set", command};
  }
  return change;
}

// Address gives an untyped pointer into tagData, so each cast below must match the storage that
// Kind describes; for Integer that is int32.
void ApplyChange(const TChange& change, TFileTagData& tagData) {
  void* target = change.Field->Address(tagData);
  switch (change.Field->Kind) {
    case TFieldKind::Text: *static_cast<std::u16string*>(target) = change.Text; break;
    case TFieldKind::Boolean: *static_cast<bool*>(target) = change.Flag; break;
    case TFieldKind::Integer: *static_cast<std::int32_t*>(target) = static_cast<std::int32_t>(change.Number); break;
    case TFieldKind::Int64: *static_cast<std::int64_t*>(target) = change.Number; break;
    case TFieldKind::Cardinal: *static_cast<std::uint32_t*>(target) = static_cast<std::uint32_t>(change.Number); break;
    case TFieldKind::ImageType: break;
  }
}

// Reads the new cover image; the message explains a failure.
std::optional<TBytes> ReadCoverImage(const fs::path& path, std::u16string& message) {
  try {
    TFile file = TFile::Open(path, TFileMode::Read, TFileShare::Read);
    std::int64_t size = file.Size();
    if (size == 0) {
      message = u"The image file is empty";
      return std::nullopt;
    }
    if (size > kMaxCoverImageSize) {
      message = u"The image file is larger than 32 MiB";
      return std::nullopt;
    }
    // size is between 1 and kMaxCoverImageSize here, so the cast to size_t keeps its value.
    TBytes bytes(static_cast<std::size_t>(size));
    file.ReadExact(bytes.data(), bytes.size());
    if (GetCoverImageType(bytes) == citUnknown) {
      message = u"Not a JPEG, PNG, GIF or BMP image";
      return std::nullopt;
    }
    return bytes;
  } catch (const std::exception& e) {
    message = ExceptionMessage(e);
    return std::nullopt;
  }
}

int CommandSet(const std::vector<TCliArg>& args) {
  const std::string command = "set";
  TSplitArgs split = SplitArgs(args, command);
  std::vector<TChange> changes;
  std::optional<TCliArg> coverName;
  bool removeCover = false;
  for (const auto& option : split.Options) {
    // Only these two option names are compared without regard to ASCII case; every other name goes
    // to ParseChange as a field.
    if (SameAscii(option.Name, "cover")) {
      if (!option.Value || option.Value->Text.empty())
        throw TUsageError{"option '--cover' needs an image file: --cover=IMAGE", command};
      // Giving --cover twice and mixing --cover with --remove-cover produce the same error.
      if (coverName || removeCover) throw TUsageError{"give one of --cover and --remove-cover, once", command};
      coverName = option.Value;
    } else if (SameAscii(option.Name, "remove-cover")) {
      NoValue(option, command);
      if (coverName || removeCover) throw TUsageError{"give one of --cover and --remove-cover, once", command};
      removeCover = true;
    } else {
      TChange change = ParseChange(option, command);
      // Duplicates are found by comparing the field entries, not the spellings typed on the
      // command line.
      for (const auto& earlier : changes)
        if (earlier.Field == change.Field)
          throw TUsageError{"field '" + std::string(change.Field->Name) + "' is given twice", command};
      changes.push_back(std::move(change));
    }
  }
  NeedFiles(split, command);
  // Checked only after all options and the file list, so any option error or a missing file is
  // reported before this one.
  if (changes.empty() && !coverName && !removeCover)
    throw TUsageError{"nothing to change: give --FIELD=VALUE, --cover=IMAGE or --remove-cover", command};

  // The image is read once, before any file is touched.
  std::optional<TBytes> cover;
  if (coverName) {
    std::u16string message;
    cover = ReadCoverImage(PathOf(*coverName), message);
    // A cover that cannot be read stops the command before any file is loaded, so no file receives
    // only part of the changes.
    if (!cover) {
      ReportFileMessage(coverName->Text, message);
      return kExitFailed;
    }
  } else if (removeCover) {
    // An engaged but empty image asks the save to remove the cover; when no cover option was
    // given, cover stays nullopt and SaveTagsToFile receives nullptr.
    cover.emplace();  // an empty image removes the cover
  }

  int exitCode = kExitOk;
  for (const TCliArg* file : split.Files) {
    fs::path path = PathOf(*file);
    TFileTagData tagData;
    TOutcome load = RunFront([&] { return LoadTagsFromFile(tagData, path, nullptr, false); });
    if (!load.Ok) {
      // Saving what we could not read would wipe the file's tags.
      Report(load, *file, "The tags could not be read");
      exitCode = kExitFailed;
      continue;
    }
    // The load succeeded but may still have left messages; they are reported before the save is
    // tried.
    for (const auto& m : load.Messages) ReportFileMessage(file->Text, m);
    // A file whose only tag is ID3v1 keeps its fields: the save writes them
    // into the new main tag and back into the ID3v1 tag.
    FillTagDataFromID3v1(tagData, path);
    for (const auto& change : changes) ApplyChange(change, tagData);
    // Each file gets its own copy: the front may shrink the image in place.
    std::optional<TBytes> coverCopy = cover;
    // The changes were applied to the tags just as they were loaded, so every field not named
    // keeps the value it had.
    TOutcome save = RunFront([&] { return SaveTagsToFile(tagData, path, coverCopy ? &*coverCopy : nullptr); });
    if (!Report(save, *file, "The tags could not be saved")) exitCode = kExitFailed;
  }
  return exitCode;
}

// ---- remove -----------------------------------------------------------------

int CommandRemove(const std::vector<TCliArg>& args) {
  const std::string command = "remove";
  TSplitArgs split = SplitArgs(args, command);
  // remove takes no options; only the first one given is named in the error.
  if (!split.Options.empty()) throw TUsageError{"unknown option '" + split.Options[0].Spelled + "'", command};
  NeedFiles(split, command);
  int exitCode = kExitOk;
  for (const TCliArg* file : split.Files) {
    fs::path path = PathOf(*file);
    TOutcome outcome = RunFront([&] { return RemoveTagsFromFile(path); });
    if (!Report(outcome, *file, "The tags could not be removed")) exitCode = kExitFailed;
  }
  return exitCode;
}

// Loads the cover of the one file of `cover` and `thumbnail`, after making
// sure the output is not the music file itself; false once reported.
bool LoadCover(const TCliArg& file, const TCliArg& out, TBytes& cover) {
  const fs::path path = PathOf(file);
  std::error_code ec;
  // With an error_code, fs::equivalent gives false instead of throwing when a path does not exist,
  // so a new output path passes. "-" is never checked, because it means standard output.
  if (out.Text != u"-" && fs::equivalent(path, PathOf(out), ec)) {
    ReportFileMessage(out.Text, u"The output path is the music file itself");
    return false;
  }
  TFileTagData tagData;
  // The cover's address is passed so that the load fills it with the embedded image bytes.
  TOutcome load = RunFront([&] { return LoadTagsFromFile(tagData, path, &cover, false); });
  if (!Report(load, file, "The tags could not be read")) return false;
  // A load that succeeded but filled no bytes means the file has no cover.
  if (cover.empty()) {
    ReportFileMessage(file.Text, u"No cover image");
    return false;
  }
  return true;
}

// Writes bytes to the --out path ("-": standard output), replacing a file there.
int WriteOutput(const TCliArg& out, const TBytes& bytes) {
  if (out.Text == u"-") {
    WriteOutBytes(bytes.data(), bytes.size());
    return kExitOk;
  }
  try {
    const fs::path outPath = PathOf(out);
    TFile target = FileExists(outPath) ? TFile::Open(outPath, TFileMode::ReadWrite, TFileShare::None)
                                       : TFile::Open(outPath, TFileMode::CreateNew, TFileShare::None);
    target.SetSize(0);
    target.Write(bytes.data(), bytes.size());
    // Closed inside the try, so a failure while closing is reported like a failure while writing.
    target.Close();
  } catch (const std::exception& e) {
    ReportFileMessage(out.Text, ExceptionMessage(e));
    return kExitFailed;
  }
  return kExitOk;
}

// ---- cover ----------------------------------------------------------------

int CommandCover(const std::vector<TCliArg>& args) {
  const std::string command = "cover";
  // "out" may take its value from the next argument: "--out x.jpg" works as well as "--out=x.jpg".
  TSplitArgs split = SplitArgs(args, command, {"out"});
  std::optional<TCliArg> out;
  for (const auto& option : split.Options) {
    if (option.Name == "out") {
      if (!option.Value || option.Value->Text.empty()) throw TUsageError{"option '--out' needs a path", command};
      if (out) throw TUsageError{"option '--out' is given twice", command};
      out = option.Value;
    } else {
      throw TUsageError{"unknown option '" + option.Spelled + "'", command};
    }
  }
  NeedFiles(split, command);
  // cover and thumbnail take exactly one file: none and more than one are both usage errors.
  if (split.Files.size() > 1) throw TUsageError{"give one file", command};
  if (!out) throw TUsageError{"give the output path with --out PATH", command};

  const TCliArg& file = *split.Files[0];
  TBytes image;
  if (!LoadCover(file, *out, image)) return kExitFailed;
  return WriteOutput(*out, image);
}

// ---- extensions -------------------------------------------------------------

int CommandExtensions(const std::vector<TCliArg>& args) {
  const std::string command = "extensions";
  TSplitArgs split = SplitArgs(args, command);
  if (!split.Options.empty()) throw TUsageError{"unknown option '" + split.Options[0].Spelled + "'", command};
  if (!split.Files.empty()) throw TUsageError{"unexpected argument '" + Utf8(*split.Files[0]) + "'", command};
  // Printed in this fixed order, one line per group; each function returns its group's extensions
  // run together with dots.
  const std::pair<const char*, std::u16string (*)()> groups[] = {
      {"MPEG audio", GetMpegExtensions}, {"ASF", GetAsfExtensions},   {"Vorbis comment", GetVorbisExtensions},
      {"MP4", GetMp4Extensions},         {"APEv2", GetApeExtensions}, {"AIFF", GetAiffExtensions},
      {"WAV", GetWavExtensions},         {"DSF", GetDsfExtensions},
  };
  std::string out;
  for (const auto& [name, extensions] : groups) {
    out += name;
    out += ':';
    // ".MP1.MP2.MP3" becomes " .MP1 .MP2 .MP3".
    std::string text = ToUtf8(extensions());
    for (char c : text) {
      if (c == '.') out += ' ';
      out += c;
    }
    out += '\n';
  }
  WriteOut(out);
  return kExitOk;
}

// ---- props ------------------------------------------------------------------

std::string PropValueText(const shellext::TPropValue& v, bool json) {
  using shellext::TPropKind;
  // out serves only the vector case, where entries are joined by "," in JSON (then put in
  // brackets) and by "; " in the text listing.
  std::string out;
  switch (v.Kind) {
    // JSON gets null, so the value field stays valid JSON.
    case TPropKind::Empty: return json ? "null" : "(empty)";
    case TPropKind::LPWStr:
      if (json) {
        AppendJsonString(out, v.Text);
        return out;
      }
      return ToUtf8(Printable(v.Text));
    case TPropKind::LPWStrVector:
      for (const auto& t : v.Texts) {
        if (!out.empty()) out += json ? "," : "; ";
        if (json) AppendJsonString(out, t); else out += ToUtf8(Printable(t));
      }
      return json ? "[" + out + "]" : out;
    // Numbers and booleans print the same in both modes; these are also valid JSON literals.
    case TPropKind::UI4: return std::to_string(v.UI4);
    case TPropKind::UI8: return std::to_string(v.UI8);
    case TPropKind::Bool: return v.Bool ? "true" : "false";
  }
  return out;
}

int CommandProps(const std::vector<TCliArg>& args) {
  const std::string command = "props";
  TSplitArgs split = SplitArgs(args, command);
  const bool json = JsonOption(split, command);
  NeedFiles(split, command);

  int exitCode = kExitOk;
  bool firstListing = true;
  for (const TCliArg* file : split.Files) {
    fs::path path = PathOf(*file);
    shellext::TPropertyStoreCore store;
    std::optional<std::u16string> error;
    // When Initialize fails the file is reported, but its rows are still listed below, with
    // whatever the store answers.
    if (store.Initialize(path) != shellext::kS_OK) {
      TOutcome outcome;
      // Initialize does not run through RunFront, so the front's last reason is used to build an
      // outcome; when it is empty, FailureMessage uses its own fallback text.
      if (!LastTagErrorReason().empty()) outcome.Messages.push_back(LastTagErrorReason());
      error = FailureMessage(outcome, path, "The tags could not be read");
      ReportFileMessage(file->Text, *error);
      exitCode = kExitFailed;
    }
    std::string out;
    if (json) {
      out += "{\"file\":";
      AppendJsonString(out, file->Text);
      out += error ? ",\"ok\":false,\"error\":" : ",\"ok\":true,\"error\":null";
      if (error) AppendJsonString(out, *error);
      out += ",\"properties\":[";
    } else {
      if (!firstListing) out += "\n";
      firstListing = false;
      out += ToUtf8(Printable(file->Text)) + "\n";
    }
    const auto& table = shellext::PropertyTable();
    // One row per PropertyTable entry. GetAt fills the key for index i, and GetValue fills the
    // value together with the code printed in the hresult column.
    for (std::size_t i = 0; i < table.size(); ++i) {
      shellext::TPropKey key;
      store.GetAt(static_cast<std::uint32_t>(i), key);
      shellext::TPropValue value;
      shellext::THResult hr = store.GetValue(key, value);
      const std::string fmtid = ToUtf8(shellext::GuidToText(key.FmtId));
      if (json) {
        if (i > 0) out += ",";
        // fmtid and the key name go in between literal quotes; the value comes from PropValueText
        // in its JSON form.
        out += "{\"index\":" + std::to_string(i) + ",\"name\":\"" + table[i].Name + "\",\"fmtid\":\"" + fmtid +
               "\",\"pid\":" + std::to_string(key.Pid) + ",\"kind\":\"" + shellext::PropKindName(value.Kind) +
               "\",\"value\":" + PropValueText(value, true) + ",\"hresult\":\"" + shellext::HResultText(hr) +
               "\",\"writable\":" + (store.IsPropertyWritable(key) == shellext::kS_OK ? "true" : "false") + "}";
      } else {
        char head[160];
        // Fixed widths keep the columns aligned: index in 2, name left-aligned in 37, PID in 3,
        // kind in 9. snprintf cuts a head longer than the 160-byte buffer instead of overflowing
        // it.
        std::snprintf(head, sizeof head, "  %2zu %-37s %s %-3u %-9s %s  ", i, table[i].Name, fmtid.c_str(),
                      static_cast<unsigned>(key.Pid), shellext::PropKindName(value.Kind),
                      shellext::HResultText(hr).c_str());
        std::string text = PropValueText(value, false);
        // Lyrics and comments of several lines stay on one line here.
        for (char& c : text)
          if (c == '\r' || c == '\n') c = ' ';
        out += head + text + "\n";
      }
    }
    if (json) out += "]}\n";
    WriteOut(out);
    FlushOut();
  }
  return exitCode;
}

// ---- thumbnail --------------------------------------------------------------

int CommandThumbnail(const std::vector<TCliArg>& args) {
  const std::string command = "thumbnail";
  // Both "out" and "size" may take their value from the next argument.
  TSplitArgs split = SplitArgs(args, command, {"out", "size"});
  std::optional<TCliArg> out;
  std::optional<std::int64_t> size;
  for (const auto& option : split.Options) {
    if (option.Name == "out") {
      if (!option.Value || option.Value->Text.empty()) throw TUsageError{"option '--out' needs a path", command};
      if (out) throw TUsageError{"option '--out' is given twice", command};
      out = option.Value;
    } else if (option.Name == "size") {
      if (!option.Value) throw TUsageError{"option '--size' needs a number", command};
      if (size) throw TUsageError{"option '--size' is given twice", command};
      // A size given twice is refused before it is parsed, so only the first value is ever used.
      size = ParseInteger(Utf8(*option.Value), 1, 4096);
      if (!size) throw TUsageError{"bad value '" + Utf8(*option.Value) + "' for --size: expected 1 to 4096", command};
    } else {
      throw TUsageError{"unknown option '" + option.Spelled + "'", command};
    }
  }
  NeedFiles(split, command);
  if (split.Files.size() > 1) throw TUsageError{"give one file", command};
  if (!size) throw TUsageError{"give the edge length with --size N", command};
  if (!out) throw TUsageError{"give the output path with --out PNG", command};

  const TCliArg& file = *split.Files[0];
  TBytes cover;
  if (!LoadCover(file, *out, cover)) return kExitFailed;
  TBytes png;
  try {
    // A cover that cannot be decoded or encoded throws here, and that is reported as a decoding
    // failure against the music file, not against the output path.
    png = EncodeImage(shellext::CoverToThumbnail(cover, static_cast<std::uint32_t>(*size)), TImageFormat::Png, 0);
  } catch (const std::exception& e) {
    ReportFileMessage(file.Text, u"The cover image cannot be decoded: " + ExceptionMessage(e));
    return kExitFailed;
  }
  return WriteOutput(*out, png);
}

// ---- rename -----------------------------------------------------------------

int CommandRename(const std::vector<TCliArg>& args) {
  const std::string command = "rename";
  // "mask" may take its value from the next argument, as in "--mask \"%6. %2\"".
  TSplitArgs split = SplitArgs(args, command, {"mask"});
  std::optional<std::u16string> mask;
  bool dryRun = false;
  for (const auto& option : split.Options) {
    if (option.Name == "mask") {
      // A blank mask is refused here, before any file is touched.
      if (!option.Value || IsBlank(option.Value->Text)) throw TUsageError{"option '--mask' needs a mask", command};
      if (mask) throw TUsageError{"option '--mask' is given twice", command};
      mask = option.Value->Text;
    } else if (option.Name == "dry-run") {
      NoValue(option, command);
      dryRun = true;
    } else {
      throw TUsageError{"unknown option '" + option.Spelled + "'", command};
    }
  }
  NeedFiles(split, command);
  if (!mask) throw TUsageError{"give the mask with --mask MASK", command};

  // The front's messages of the last load, for the report of that file.
  TOutcome load;
  // The renamer loads tags through this callback. It keeps the front's messages in load so that
  // the switch below can report them for the file being renamed, and its return value tells the
  // renamer whether the load succeeded.
  app::TRenamer renamer(*mask, dryRun, [&load](TFileTagData& tagData, const fs::path& path) {
    load = RunFront([&] { return LoadTagsFromFile(tagData, path, nullptr, false); });
    return load.Ok;
  });
  int exitCode = kExitOk;
  for (std::size_t i = 0; i < split.Files.size(); ++i) {
    const TCliArg& file = *split.Files[i];
    const fs::path path = PathOf(file);
    // load is reset before each file, so a file the renamer never loads (Missing, say) does not
    // report the previous file's messages.
    load = TOutcome{};
    // i is the file's place among the FILEs, which the mask's %8 shows.
    const app::TRenameOutcome outcome = renamer.RenameFile(path, static_cast<int>(i));
    switch (outcome.Status) {
      case app::TRenameStatus::Renamed:
        for (const auto& m : load.Messages) ReportFileMessage(file.Text, m);
        WriteOut(ToUtf8(Printable(file.Text)) + " -> " + ToUtf8(Printable(FileNameText(outcome.NewPath))) + "\n");
        FlushOut();
        // The continue skips the exit-status change below; every other status falls through to it.
        continue;
      case app::TRenameStatus::Missing: ReportFileMessage(file.Text, u"No such file"); break;
      case app::TRenameStatus::LoadFailed:
        ReportFileMessage(file.Text, FailureMessage(load, path, "The tags could not be read"));
        break;
      case app::TRenameStatus::NoName:
        ReportFileMessage(file.Text, u"Not renamed: the file has no tag, or the mask gives an empty name");
        break;
      case app::TRenameStatus::NoRoom:
        ReportFileMessage(file.Text, u"Not renamed: the new name does not fit into the folder");
        break;
      case app::TRenameStatus::MoveFailed:
        // Only the file name of the target is shown, followed by the system's text for the error
        // code the renamer returned.
        ReportFileMessage(file.Text, u"Cannot rename to \"" + FileNameText(outcome.NewPath.filename()) + u"\": " +
                                         SystemErrorText(outcome.SystemError));
        break;
    }
    exitCode = kExitFailed;
  }
  return exitCode;
}

// ---- dispatch ---------------------------------------------------------------

struct TCommand {
  const char* Name;
  // A function rather than a string, because the help of set is built at run time from the field
  // list.
  std::function<std::string()> Help;
  int (*Run)(const std::vector<TCliArg>&);
};

const std::vector<TCommand>& Commands() {
  // Built once, on the first call; FindCommand searches it in order by exact, case-sensitive name.
  static const std::vector<TCommand> commands = {
      {"show", [] { return std::string(kShowHelp); }, CommandShow},
      {"set", SetHelp, CommandSet},
      {"remove", [] { return std::string(kRemoveHelp); }, CommandRemove},
      {"cover", [] { return std::string(kCoverHelp); }, CommandCover},
      {"extensions", [] { return std::string(kExtensionsHelp); }, CommandExtensions},
      {"props", [] { return std::string(kPropsHelp); }, CommandProps},
      {"thumbnail", [] { return std::string(kThumbnailHelp); }, CommandThumbnail},
      {"rename", [] { return std::string(kRenameHelp); }, CommandRename},
  };
  return commands;
}

const TCommand* FindCommand(std::string_view name) {
  for (const auto& c : Commands())
    if (name == c.Name) return &c;
  return nullptr;
}

// "help", "--help" or "-h" first prints the main help or, with a second argument, that command's
// help; any later arguments are ignored.
int Run(const std::vector<TCliArg>& args) {
  if (args.empty()) throw TUsageError{"no command given", ""};
  const std::string first = Utf8(args[0]);
  if (first == "--help" || first == "-h" || first == "help") {
    if (args.size() > 1) {
      const TCommand* command = FindCommand(Utf8(args[1]));
      if (command == nullptr) throw TUsageError{"unknown command '" + Utf8(args[1]) + "'", ""};
      WriteOut(command->Help());
    } else {
      WriteOut(kMainHelp);
    }
    return kExitOk;
  }
  if (first == "--version") {
    WriteOut("quillora " QUILLORA_VERSION "\n");
    return kExitOk;
  }
  const TCommand* command = FindCommand(first);
  if (command == nullptr) {
    // An unknown first argument that starts with "-" is called an option, anything else a command;
    // both hints point to the main help.
    if (StartsWith(first, "-")) throw TUsageError{"unknown option '" + first + "'", ""};
    throw TUsageError{"unknown command '" + first + "'", ""};
  }
  std::vector<TCliArg> rest(args.begin() + 1, args.end());
  // A --help or -h anywhere before "--" wins over everything else, even where an option value was
  // expected, as in "--out --help"; after "--" it is just a file name.
  for (const auto& arg : rest) {
    std::string text = Utf8(arg);
    if (text == "--") break;
    if (text == "--help" || text == "-h") {
      WriteOut(command->Help());
      return kExitOk;
    }
  }
  // rest no longer holds the command name, so each command sees only its own options and files.
  return command->Run(rest);
}

}  // namespace

// While Run executes, the capture prompt takes the place of the front's prompt; afterwards the
// previous prompt is put back and GPrompt is cleared. A usage error gives status 2 with a hint;
// any other std::exception gives status 1 with its message.
int RunQuillora(const std::vector<TCliArg>& args) {
  TCapturePrompt prompt;
  IUserPrompt* previous = &GetUserPrompt();
  SetUserPrompt(&prompt);
  GPrompt = &prompt;
  int code;
  try {
    code = Run(args);
  } catch (const TUsageError& e) {
    // Example: a TUsageError for "set" prints "Try 'quillora set --help' for more information."
    std::string hint = e.Command.empty() ? "quillora --help" : "quillora " + e.Command + " --help";
    WriteErr("quillora: " + ToUtf8(Printable(Utf8ToUtf16(e.Message))) + "\nTry '" + hint +
             "' for more information.\n");
    code = kExitUsage;
  } catch (const std::exception& e) {
    WriteErr("quillora: " + ToUtf8(ExceptionMessage(e)) + "\n");
    code = kExitFailed;
  }
  GPrompt = nullptr;
  SetUserPrompt(previous);
  return code;
}

}  // namespace quillora::cli
