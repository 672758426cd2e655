#include "vtnTagID3v2Convert.h"

namespace quillora {

namespace {

using K = T23Conversion;
using P = TBodyPart;

const T23ConversionRule kRules[] = {
    // They point into the file, which a rewrite moves.
    {"ASPI", K::Drop},
    {"SEEK", K::Drop},
    // Involved people and musician credits: version 2.3 has one list for both.
    {"TIPL", K::PeopleList},
    {"TMCL", K::PeopleList},
    // The recording time; version 2.3 keeps its year frame.
    {"TDRC", K::Rename, "TYER"},
    // The original release time; version 2.3 has only the year.
    {"TDOR", K::YearOnly, "TORY"},
    {"APIC", K::TextEncoding, nullptr, {P::Latin1Z, P::Fixed1, P::TextZ, P::Rest}},
    {"GEOB", K::TextEncoding, nullptr, {P::Latin1Z, P::TextZ, P::TextZ, P::Rest}},
    {"USLT", K::TextEncoding, nullptr, {P::Fixed3, P::TextZ, P::TextRest}},
    {"USER", K::TextEncoding, nullptr, {P::Fixed3, P::TextRest}},
    {"IPLS", K::TextEncoding, nullptr, {P::TextList}},
};

}  // namespace

const T23ConversionRule* Find23Conversion(std::string_view id) {
  for (const auto& rule : kRules)
    if (id == rule.Id) return &rule;
  return nullptr;
}

}  // namespace quillora
