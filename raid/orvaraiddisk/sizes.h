// Sizes as the other parts of the disk module read them.
#pragma once

namespace orva::raiddisk {

// The sectors of disk d (p = -1) or of its partition p into sectors: 0, or 1 (module error 1 for a
// bad index or pointer; an open or size failure is logged and sets no code).
int sizeGet(int d, int p, unsigned int *sectors);

} // namespace orva::raiddisk
