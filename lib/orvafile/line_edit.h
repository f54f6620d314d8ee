// The edit OLIBFileSetLine makes, written into a temporary copy that the caller commits: so that
// the edit can be one file of a change that spans several (change.h).
#pragma once

#include <string>

#include "base/fileio.h"
#include "base/status.h"

namespace orva {

// Replaces the first line the pattern selects by line (or deletes it when line is NULL) into out,
// which is left finished for the caller to commit or hand over; a missing file becomes the one line.
// NOT_FOUND, with nothing written, when no line matches; flags and codes as OLIBFileSetLine's.
Status stageSetLine(const HostPath &path, const char *pattern, const char *line, int flags,
                    io::SafeRewrite &out);

} // namespace orva
