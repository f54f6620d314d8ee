#include "base/lock_wait.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <time.h>

namespace orva::lockwait {
namespace {

std::atomic<VirtualClock *> g_clock{nullptr};
// Guards the chain of clocks as they are made and go.
std::mutex g_chain;

// The whole length, however many signals arrive meanwhile: a pause cut short would make a wait of
// N seconds give up early.
void sleepFor(Duration length) {
    if (length.count() <= 0) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
    timespec left{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(length - seconds).count())};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

void pause(Duration length) {
    VirtualClock *clock = g_clock.load();
    if (clock == nullptr) {
        const int saved = errno;
        sleepFor(length);
        errno = saved;
        return;
    }
    clock->advance(length);
}

VirtualClock::VirtualClock() {
    std::lock_guard<std::mutex> hold(g_chain);
    previous_ = g_clock.exchange(this);
}

// A clock may go before one made after it (an owner reset early): it leaves the chain wherever it
// stands, so no pause ever reaches a clock that is gone.
VirtualClock::~VirtualClock() {
    std::lock_guard<std::mutex> hold(g_chain);
    if (g_clock.load() == this) {
        g_clock.store(previous_);
        return;
    }
    for (VirtualClock *later = g_clock.load(); later != nullptr; later = later->previous_) {
        if (later->previous_ == this) {
            later->previous_ = previous_;
            return;
        }
    }
}

void VirtualClock::advance(Duration length) {
    const int saved = errno;
    // Never longer in real time than the pause itself would be.
    sleepFor(std::min(length, kRealSlice));
    errno = saved;
    const std::int64_t reached = elapsed_ += length.count() > 0 ? length.count() : 0;
    ++pauses_;
    if (hook_) hook_(Duration(reached));
}

} // namespace orva::lockwait
