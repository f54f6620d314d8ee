#include "platform/sysv_ipc.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/shm.h>
#include <unistd.h>

#include "base/root.h"
#include "platform/trace.h"

namespace orva::platform {

key_t ipcKey(key_t applianceKey) {
    if (!inSandbox()) return applianceKey;
    // FNV-1a over the root and the key. Bit 30 set keeps the result positive, away from
    // IPC_PRIVATE and from the appliance's small keys.
    uint32_t hash = 2166136261u;
    const std::string seed = rootDir() + '\n' + std::to_string(applianceKey);
    for (unsigned char c : seed) {
        hash ^= c;
        hash *= 16777619u;
    }
    return static_cast<key_t>(0x40000000u | (hash & 0x3FFFFFFFu));
}

int semaphoreGet(key_t applianceKey, int count, int flags) {
    return ::semget(ipcKey(applianceKey), count, flags);
}

int semaphoreOperate(int id, sembuf *operations, size_t count) {
    return ::semop(id, operations, count);
}

int semaphoreControl(int id, int number, int command, int value) {
    switch (command) {
    case SETVAL: {
        // semctl's fourth argument is this union, not an int: on a 64-bit big-endian machine an int
        // in its place is read from the union's wrong half.
        union semun {
            int val;
            struct semid_ds *buf;
            unsigned short *array;
        } argument{};
        argument.val = value;
        return ::semctl(id, number, command, argument);
    }
    case GETVAL:
    case GETPID:
    case IPC_RMID:
        return ::semctl(id, number, command);
    default:
        errno = EINVAL;
        return -1;
    }
}

int sharedMemoryGet(key_t applianceKey, size_t size, int flags) {
    return ::shmget(ipcKey(applianceKey), size, flags);
}

void *sharedMemoryAttach(int id) {
    void *address = ::shmat(id, nullptr, 0);
    return address == reinterpret_cast<void *>(-1) ? nullptr : address;
}

int sharedMemoryDetach(const void *address) {
    return ::shmdt(address);
}

int sharedMemoryRemove(int id) {
    return ::shmctl(id, IPC_RMID, nullptr);
}

bool semaphoreUserAlive(pid_t pid) {
    if (pid <= 0) return true;
    const bool alive = ::kill(pid, 0) == 0 || errno != ESRCH;
    if (inSandbox()) {
        trace("semaphore user " + std::to_string(pid) + (alive ? " alive" : " dead"));
        // The gate lets a test stop several processes right after their look at one holder.
        const int gate = ::open(hostPath("/.platform/semaphore-gate").c_str(), O_RDONLY | O_CLOEXEC);
        if (gate >= 0) {
            char token;
            while (::read(gate, &token, 1) < 0 && errno == EINTR) {
            }
            ::close(gate);
        }
    }
    return alive;
}

} // namespace orva::platform
