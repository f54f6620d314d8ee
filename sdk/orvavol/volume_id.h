// Which volume numbers a model has, and paths on volumes.
#pragma once

#include <string_view>

#include "base/status.h"

namespace orva::volume {

// 1..4 on a RAID model, else only 1.
bool isValid(int volume);

// What ORVAVolGetIDByPath does for an appliance path: the volume number, or the failure's code.
Result<int> idByPath(const char *path);

// True when a component of the path is "." or "..": such a path may name a place off the volume.
bool hasDotComponent(std::string_view path);

} // namespace orva::volume
