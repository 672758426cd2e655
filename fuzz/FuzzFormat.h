// The shared body of the format fuzz targets: the input becomes a file of
// one of the family's extensions and goes through the library front as a
// program would use it (load; for part of the inputs save, load again and
// remove, each on a copy).
//
// Input layout: the first byte steers, the rest is the file.
//   bits 0-2  the extension (index into the family's list, modulo its size)
//   bit 3     save the loaded record unchanged on a copy, then load it again
//             (a record that loaded must give the same fields again)
//   bit 4     remove the tags from a copy, then load it again (it need not
//             load: a file may have loaded for its tags alone)
//   bit 5     the save also passes the loaded cover back (a new cover)
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace quillora::fuzz {

int RunFormat(const std::uint8_t* data, std::size_t size, std::initializer_list<const char*> extensions);

}  // namespace quillora::fuzz
