// The pure half of the AppleDouble-aware copy: the check of a destination's name and the plan that
// turns a source's header and entry descriptors into the bytes to write and the source ranges to
// copy after them. Nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orva::appledouble {

inline constexpr size_t kHeaderBytes = 26;
inline constexpr size_t kDescriptorBytes = 12;
inline constexpr uint32_t kVersion1 = 0x00010000;
inline constexpr uint32_t kVersion2 = 0x00020000;
inline constexpr uint32_t kResourceFork = 2;
inline constexpr uint32_t kFinderInfo = 9;
inline constexpr uint32_t kFinderInfoBytes = 32;

// The results of the copy.
inline constexpr int kCopied = 0;
inline constexpr int kBadArgument = -1;
inline constexpr int kCannotOpen = -2;
inline constexpr int kIoError = -5;
inline constexpr int kNoSpace = -9;
inline constexpr int kCancelled = -12;
inline constexpr int kDeviceError = -13;
inline constexpr int kCannotChmod = -14;
inline constexpr int kBadFinderInfo = -30;
inline constexpr int kFolderIcon = -32;
inline constexpr int kBadCharacter = -33;

// The base name of a destination (after its last '/'), which names no file when empty.
std::string_view baseName(std::string_view destination);

// The name check of modes 0 and 3: kFolderIcon when the base name after its first two characters
// (the "._" of a metadata file) is "Icon\r" in any case, kBadCharacter when it holds a character
// that a FAT or Windows volume cannot store, else 0. A name of fewer than two characters is no icon.
int checkName(std::string_view destination);

// The entry count of a header (kHeaderBytes long).
uint16_t entryCount(std::string_view header);
uint32_t version(std::string_view header);

struct Range {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct Plan {
    enum class Action { PlainCopy, Convert, Fail };
    Action action = Action::Fail;
    int result = kBadArgument; // for Fail
    std::string head;          // written first: header, descriptors and any fill
    std::vector<Range> ranges; // source ranges written after head, in order
};

// What modes 0 and 1 do with a source of fileSize bytes whose header is header (kHeaderBytes) and
// whose descriptors are the entryCount(header) x 12 bytes that follow it. Each carried entry is
// read at its own descriptor's offset and length, which must lie inside the file.
//  - version 1, mode 0, and version 2 of other than two entries, mode 0: the compact layout
//    (version 2, Finder info at 50 and the resource fork at 82);
//  - version 1, mode 1: the five-entry layout (version 1; name, comment and file info empty at 86,
//    341 and 541; Finder info at 557 and the resource fork at 589);
//  - version 2 in mode 1, or of two entries in mode 0: a plain copy.
// A Finder info that is missing or not 32 bytes long fails with kBadFinderInfo; a missing
// resource fork is written empty; a descriptor table or an entry past the end fails with kIoError.
Plan plan(std::string_view header, std::string_view descriptors, uint64_t fileSize, int mode);

} // namespace orva::appledouble
