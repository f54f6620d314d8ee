/*
 * Works on the record's System V semaphore and segment directly through the platform wrappers. No
 * identifier is kept between calls: each method looks its object up again by key.
 */
#include "status_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "platform/sysv_ipc.h"
#include "sdk/orvadisk/status_record.h"

namespace orva::test {

void StatusRecordObjects::remove() {
    // Without IPC_CREAT this only looks up, so a missing object is skipped and nothing is created
    // just to be removed.
    const int semaphore = platform::semaphoreGet(usbbkp::kSemaphoreKey, 0, 0);
    if (semaphore >= 0) platform::semaphoreControl(semaphore, 0, IPC_RMID);
    const int segment = platform::sharedMemoryGet(usbbkp::kRecordKey, 0, 0);
    if (segment >= 0) platform::sharedMemoryRemove(segment);
}

int StatusRecordObjects::semaphoreValue() {
    const int semaphore = platform::semaphoreGet(usbbkp::kSemaphoreKey, 0, 0);
    return semaphore < 0 ? -1 : platform::semaphoreControl(semaphore, 0, GETVAL);
}

void StatusRecordObjects::writeRaw(const ORVAUSBBKPINFO &record) {
    const int segment = platform::sharedMemoryGet(usbbkp::kRecordKey, sizeof record, IPC_CREAT | 0600);
    // ASSERT returns from this method only; the calling test runs on with the failure recorded.
    ASSERT_GE(segment, 0);
    void *address = platform::sharedMemoryAttach(segment);
    ASSERT_NE(address, nullptr);
    std::memcpy(address, &record, sizeof record);
    platform::sharedMemoryDetach(address);
}

} // namespace orva::test
