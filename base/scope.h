// Runs a step when the scope ends, however it ends, unless dismissed: the undo of a half-done
// change, the cleanup that every return path needs.
#pragma once

#include <utility>

namespace orva {

template <class F> class [[nodiscard]] ScopeExit {
  public:
    explicit ScopeExit(F step) : step_(std::move(step)) {}
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;
    ~ScopeExit() {
        if (armed_) step_();
    }
    void dismiss() { armed_ = false; }

  private:
    F step_;
    bool armed_ = true;
};

} // namespace orva
