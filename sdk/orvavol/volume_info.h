// The data volumes' records as the modules above read them: what ORVAVolInfoGet,
// ORVAVolInfoListGet, ORVAVolInfoListFree, ORVAVolHealthCheck and ORVAVolAllVolumeScan do, with the
// failure's code.
#pragma once

#include <orva/volume.h>

#include <memory>

#include "base/status.h"

namespace orva::volume {

void infoListFree(PORVAVOLINFOLIST list);
struct InfoListFree {
    void operator()(PORVAVOLINFOLIST list) const { infoListFree(list); }
};
// The mounted data volumes, ascending; empty (null) when none is mounted.
using InfoList = std::unique_ptr<ORVAVOLINFOLIST, InfoListFree>;

// On a failure to stat the mount point the record is filled all the same, its sizes 0.
Status infoGet(int volume, PORVAVOLINFO info);
Result<InfoList> infoListGet(int firstOnly);
Status healthCheck(int volume, int *health);
// The first writable volume on which the folder exists, 0 when none. A list of volumes that cannot
// be read is no failure of the scan: it answers 0 and hands that failure back in listFailure.
Result<int> allVolumeScan(const char *relativePath, Status &listFailure);

} // namespace orva::volume
