// What the ID3v2 codec, which writes version 2.3, makes of what version 2.4
// has and version 2.3 has not, frame by frame: the frames 2.3 does not know
// (met in 2.4 tags, and in 2.3 tags of writers that mix the two), and the
// UTF-8 and big-endian UTF-16 texts of the data frames it keeps as they are
// (2.3 knows only ISO-8859-1 and UTF-16 with a byte-order mark). The codec
// (vtnTagID3v2Class.cpp) applies these rules as it reads a tag.
#pragma once

#include <string_view>

namespace quillora {

enum class T23Conversion {
  Drop,          // not kept
  PeopleList,    // its people join the one IPLS frame of the tag
  Rename,        // kept under the version 2.3 identifier
  YearOnly,      // the year of its timestamp, under the version 2.3 identifier
  TextEncoding,  // a data frame whose texts become UTF-16 with a byte-order mark
};

// The parts of a data frame body after its encoding byte: a Latin-1 text
// with its terminator, 1 or 3 fixed bytes, an encoded text with its
// terminator, an encoded text to the end, encoded texts each terminated to
// the end, the rest as it is. End closes a shorter layout.
enum class TBodyPart { End, Latin1Z, Fixed1, Fixed3, TextZ, TextRest, TextList, Rest };

struct T23ConversionRule {
  const char* Id;
  T23Conversion Kind;
  const char* Id23 = nullptr;  // Rename and YearOnly
  TBodyPart Layout[4] = {};    // TextEncoding
};

// The rule for a frame identifier; null for a frame kept as it is.
const T23ConversionRule* Find23Conversion(std::string_view id);

}  // namespace quillora
