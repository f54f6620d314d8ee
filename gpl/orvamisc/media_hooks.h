// The path tests of the media hooks, which tests and fuzz targets reach without running anything.
#pragma once

#include <string_view>

namespace orva::misc {

// A volume's photo folder or a path below it: '/' at index 8, then "photo" in any case, then the
// end or '/'.
bool isPhotoPath(std::string_view path);
// A path below a volume's photo, video or music folder: from index 9 the folder name in any case
// and '/' right after it.
bool isMediaPath(std::string_view path);

} // namespace orva::misc
