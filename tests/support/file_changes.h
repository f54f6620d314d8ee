// Changes to a file that keep its size and modification time, as a reader that keeps what it read
// while the file looks the same must still notice.
#pragma once

#include <string>

namespace orva::test {

// Writes text over the file in place, as an editor that does not rename would, and puts back its
// modification time.
void rewriteInPlace(const std::string &hostPath, const std::string &text);

// Writes text to a new file that takes the place of the old one by a rename, with the old one's size
// and modification time.
void replaceByRename(const std::string &hostPath, const std::string &text);

// Long enough for a file's times to lie a clock tick in the past, so that what was read of it may be
// kept.
void letTheFileSettle();

} // namespace orva::test
