/*
 * Decodes primary partition entries from a caller's sector view, giving no entry unless the
 * signature is there.
 */
#include "base/mbr.h"

#include "base/little_endian.h"

namespace orva::mbr {

bool hasSignature(SectorView sector0) {
    return sector0[kSignatureAt] == 0x55 && sector0[kSignatureAt + 1] == 0xAA;
}

std::optional<Entry> entry(SectorView sector0, int number) {
    if (number < 1 || number > 4 || !hasSignature(sector0)) return std::nullopt;
    // Entry 1 starts at byte 446 and entry 4 at 446 + 48 = 494, so the table ends where the
    // signature begins.
    const unsigned char *at = sector0.data() + kTableAt + kEntryBytes * static_cast<std::size_t>(number - 1);
    Entry found;
    found.type = at[4];
    found.start = littleendian::get32(at + 8);
    found.sectors = littleendian::get32(at + 12);
    return found;
}

} // namespace orva::mbr
