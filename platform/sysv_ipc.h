// System V shared memory and semaphores. On the appliance these are the real calls with the keys
// given. In a simulated appliance every key is replaced by one derived from the root, so that tests
// running side by side never share an object and the host's own objects are never touched; the
// objects themselves are real.
#pragma once

#include <cstddef>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

namespace orva::platform {

// The key this process uses for an appliance key: the key itself on the appliance; in a simulated
// appliance a key derived from the root's path and the appliance key (never IPC_PRIVATE).
key_t ipcKey(key_t applianceKey);

// semget, semop, semctl (for the commands that take an int or none: GETVAL, GETPID, SETVAL,
// IPC_RMID). Each returns what the call returns, with errno.
int semaphoreGet(key_t applianceKey, int count, int flags);
int semaphoreOperate(int id, sembuf *operations, size_t count);
int semaphoreControl(int id, int number, int command, int value = 0);

// shmget, shmat (read and write, at an address the kernel chooses: nullptr on failure), shmdt, and
// shmctl IPC_RMID.
int sharedMemoryGet(key_t applianceKey, size_t size, int flags);
void *sharedMemoryAttach(int id);
int sharedMemoryDetach(const void *address);
int sharedMemoryRemove(int id);

// Whether the process that last operated on a semaphore still exists: false only when signal 0
// to it fails with ESRCH (a pid of 0, no operation yet, counts as alive). Signal 0 delivers
// nothing; in a simulated appliance the pid was read from the root's own semaphore and so names a
// process of the same test, which may be the test's parent (a helper checking on the test), so the
// probe is made for real there too. There each probe is traced ("semaphore user 123 dead"), and
// when "<root>/.platform/semaphore-gate" exists (a FIFO that a test holds open) the probe then
// reads one byte from it before it answers.
bool semaphoreUserAlive(pid_t pid);

} // namespace orva::platform
