// The front of the tag library: one door for loading, saving and removing
// the tags of any supported music file, chosen by the file's extension.
#pragma once

#include <filesystem>
#include <string>

#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace quillora {

// Extension groups ("." + upper-case extension, one after another).
std::u16string GetMpegExtensions();
std::u16string GetAsfExtensions();
std::u16string GetVorbisExtensions();
std::u16string GetMp4Extensions();
std::u16string GetApeExtensions();
std::u16string GetAiffExtensions();
std::u16string GetWavExtensions();
std::u16string GetDsfExtensions();
// The eight groups joined: MPEG audio, ASF, Vorbis comment, MP4, APEv2, AIFF, WAV, DSF.
std::u16string GetSupportedExtensions();
bool IsExtensionInList(const std::filesystem::path& fileName, std::u16string_view group);

// Loads the tags and stream properties. coverStream receives the cover image
// bytes (empty when there is none); when null, a per-thread scratch buffer
// receives them. Errors are shown through the user prompt unless silent.
bool LoadTagsFromFile(TFileTagData& tagData, const std::filesystem::path& fileName,
                      TBytes* coverStream = nullptr, bool silent = false);
// Saves the record. coverStream null keeps the embedded cover, empty removes
// it, non-empty replaces it (and may be resized in place by the settings).
// The album-artist and year rules of the settings change the caller's record.
bool SaveTagsToFile(TFileTagData& tagData, const std::filesystem::path& fileName,
                    TBytes* coverStream = nullptr);
bool RemoveTagsFromFile(const std::filesystem::path& fileName);

// The ID3v1 fall-back of a loaded record: when an MPEG audio or APEv2-group
// file has no main tag (TagExists false), the record takes the title,
// artist, album, year, genre, comment (its line breaks made CR LF, as a
// load gives them) and track number of the file's ID3v1 tag, so what the
// user is shown is what a later save writes into the new
// main tag and back into the ID3v1 tag. The track number is written with at
// least trackDigits digits ("05" for 2). TagExists stays false. True when
// fields were copied; every program that loads a record to save it calls
// this after a successful LoadTagsFromFile.
bool FillTagDataFromID3v1(TFileTagData& tagData, const std::filesystem::path& fileName, int trackDigits = 1);

// The message of the last failure caught by the three operations above on
// the calling thread, as a message box shows it.
const std::u16string& LastTagErrorMessage();
// The same failure's reason, without the text that wraps it for a message
// box (ETagError::Reason); for programs that print one line per failure.
const std::u16string& LastTagErrorReason();
// The cover bytes of the last LoadTagsFromFile without a stream on this thread.
const TBytes& CoverScratchStream();

// Cuts 2009-11 and 2009-11-20 (and 2009-11-20T...) to 2009.
void TrimYearToFourDigits(std::u16string& year);

}  // namespace quillora
