// Which volume numbers a model has, and paths on volumes.
#pragma once

#include <string_view>

namespace orva::volume {

// 1..4 on a RAID model, else only 1.
bool isValid(int volume);

// The body of ORVAVolGetIDByPath for an appliance path (the caller has mapped a caller's path): the
// number N of "/volume<N>/...", or -1 with BAD_ARGUMENT or OLIB_ERR_BAD_VOLUME_PATH.
int idByPath(const char *path);

// True when a component of the path is "." or "..": such a path may name a place off the volume.
bool hasDotComponent(std::string_view path);

} // namespace orva::volume
