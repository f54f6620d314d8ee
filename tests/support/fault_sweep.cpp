/*
 * Supplies the parts of the fault sweep that need no template: operation names for traces, the
 * stride and the progress line.
 */
#include "fault_sweep.h"

#include <iostream>

#include "sweep.h"

namespace orva::test {

const char *opName(io::Op op) {
    switch (op) {
    case io::Op::Open:
        return "open";
    case io::Op::Read:
        return "read";
    case io::Op::Write:
        return "write";
    case io::Op::Flush:
        return "flush";
    case io::Op::Sync:
        return "sync";
    case io::Op::Close:
        return "close";
    case io::Op::Rename:
        return "rename";
    case io::Op::Truncate:
        return "truncate";
    }
    return "?";
}

namespace detail {

// With a share of 5, a shared sweep fails calls 1, 6, 11 and so on.
int faultStride(bool shared) {
    return shared ? static_cast<int>(sweepShare()) : 1;
}

void reportShare(const std::string &what, int taken, int count, int stride) {
    std::cout << "[ sweep ] " << what << ": " << taken << " of " << count << " steps (one in " << stride
              << ", ORVA_SWEEP_SHARE)\n";
}

} // namespace detail
} // namespace orva::test
