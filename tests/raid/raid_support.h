// Helpers of the RAID tests: a call in a fresh process, whose module error codes start at 0, and a
// record in memory the parent shares with that process.
#pragma once

#include <functional>
#include <string>
#include <sys/mman.h>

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

} // namespace orva::test
