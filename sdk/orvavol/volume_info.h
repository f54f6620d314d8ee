// A data volume's state as the other modules read it.
#pragma once

#include <orva/volume.h>

namespace orva::volume {

// The state of a data volume (ORVAVolInfoGet): 0, or -1 with the code set.
int infoGet(int volume, PORVAVOLINFO info);

} // namespace orva::volume
