// Small texts of the command-line export: folder names made from album
// names, JSON strings and terminal lines.
#pragma once

#include <string>
#include <string_view>

namespace pxexport {

// A folder name for an album: '/', NUL and control characters become '_',
// broken UTF-8 is mended, "." and ".." and the empty name become "_", and a
// long name is cut to 255 bytes at a whole character.
std::string FolderNameFor(std::string_view album);

// The text as a JSON string, quotes included.
std::string JsonString(std::string_view text);

// The text for a terminal line: control characters become '?'.
std::string Printable(std::string_view text);

}  // namespace pxexport
