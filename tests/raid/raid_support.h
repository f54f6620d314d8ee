// Helpers of the RAID tests: a call in a fresh process, whose module error codes start at 0, a
// record in memory the parent shares with that process, and the system area's layout and arrays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "disks.h"

namespace orva::test {

// What a call in a fresh process gave: its result and the array and disk modules' error codes after
// it.
struct Outcome {
    int result = -100;
    int volError = -100;
    int diskError = -100;
};

// Runs call in a forked child and reports what it gave; a child that dies fails the test.
Outcome freshCall(const std::function<int()> &call);

// A record that a fresh process writes and the test reads: anonymous shared memory, zero-filled.
template <class T> class Shared {
  public:
    Shared() {
        void *p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        record_ = p == MAP_FAILED ? nullptr : static_cast<T *>(p);
    }
    ~Shared() {
        if (record_ != nullptr) ::munmap(record_, sizeof(T));
    }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;
    T *get() const { return record_; }
    T &operator*() const { return *record_; }
    T *operator->() const { return record_; }

  private:
    T *record_ = nullptr;
};

// The system area of every disk: partition 1 at sector 63 for 1574307 sectors, partition 2 at
// 1574370 for 787185, both of type fd; the data partition starts at kDataPartitionStart.
inline constexpr uint64_t kDataPartitionStart = 2634660;
// That layout as an sfdisk script, with a data partition of dataSectors when above 0.
std::string systemLayoutScript(uint64_t dataSectors = 0);
// Expects the first two entries of a table read back to be the system partitions.
void expectSystemPartitions(const std::vector<PartitionEntry> &table, const std::string &disk = "");

// md1 and md0 of the system area on sda and sdb, both in sync, as "/proc/mdstat" lists them.
inline constexpr char kSystemArrays[] = "md1 : active raid1 sdb2[1] sda2[0]\n"
                                        "      787072 blocks [4/2] [UU__]\n"
                                        "      \n"
                                        "md0 : active raid1 sdb1[1] sda1[0]\n"
                                        "      1574208 blocks [4/2] [UU__]\n"
                                        "      \n";

} // namespace orva::test
