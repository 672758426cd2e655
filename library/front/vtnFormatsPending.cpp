// Formats whose routines are not part of the library yet. They fail through
// the front's normal path with a clear message, never with a false success.
#include "vtnErrors.h"
#include "vtnFormatRoutines.h"
#include "vtnPlatformFile.h"

namespace quillora {

namespace {

[[noreturn]] void NotSupportedYet(const std::filesystem::path& fileName) {
  throw ETagError(u"format not supported yet: " + FileNameText(fileName));
}

}  // namespace

#define QUILLORA_PENDING_FORMAT(Name)                                                                      \
  bool Load##Name##Tags(TFileTagData&, const std::filesystem::path& f, TBytes&) { NotSupportedYet(f); }   \
  bool Save##Name##Tags(TFileTagData&, const std::filesystem::path& f, TBytes*) { NotSupportedYet(f); }   \
  bool Remove##Name##Tags(const std::filesystem::path& f) { NotSupportedYet(f); }

QUILLORA_PENDING_FORMAT(Asf)

}  // namespace quillora
