// The data volumes' records as the modules above read them: what ORVAVolInfoGet,
// ORVAVolInfoListGet, ORVAVolInfoListFree, ORVAVolHealthCheck and ORVAVolAllVolumeScan do, with the
// library error code on a failure.
#pragma once

#include <orva/volume.h>

namespace orva::volume {

int infoGet(int volume, PORVAVOLINFO info);
// The list is freed with infoListFree.
PORVAVOLINFOLIST infoListGet(int firstOnly);
void infoListFree(PORVAVOLINFOLIST list);
int healthCheck(int volume, int *health);
int allVolumeScan(const char *relativePath);

} // namespace orva::volume
