#pragma once
// File names between git and the page. Git names are bytes; the page and JSON carry UTF-8 text.
// A name that is not UTF-8 travels as text that holds, for each byte outside a valid sequence, the
// code point U+F700 plus that byte (U+F780 to U+F7FF, private use). A name whose own characters
// lie in that range has their bytes written the same way, so every text means one name only and
// a name that merely looks escaped stays itself. Names that are UTF-8 and outside that range (all
// but the rarest) are the same text either way.

#include <string>
#include <string_view>

namespace path_text {

// The text that stands for git's name `bytes`.
std::string from_git(std::string_view bytes);
// Git's name for a text of from_git (any other text is taken as it is).
std::string to_git(std::string_view text);

} // namespace path_text
