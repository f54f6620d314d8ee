// What readers made of a file, kept while the file's state stays the same and settled, so that a
// reader asked again and again costs a stat in place of a read. A kept answer goes through the
// fault seam with the calls its read took (the open, each read, the close), so that the fault and
// kill sweeps count the same steps whether an answer was kept or read.
#pragma once

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/fileio.h"
#include "base/root.h"
#include "lib/orvafile/file_state.h"

namespace orva::filestate {

// Takes the seam calls a read of `calls` calls would take; false when one of them fails, as the
// read would have. A failed close of a file read does not fail the read.
bool seamAllowsRead(long long calls);

// Answers read from one file, one per key: what `read` gave for the key, while the file shows the
// state it showed before that read.
template <typename Key, typename Value> class KeptReads {
  public:
    // The answer for `key`: the kept one, or what `read` gives (nullopt when the read failed, which
    // is not kept). `failed` is the answer of a read the seam fails.
    template <typename Read> Value get(const HostPath &path, const Key &key, const Value &failed, Read read) {
        struct stat st;
        std::optional<FileState> state;
        if (::stat(path.c_str(), &st) == 0) state.emplace(st);
        {
            std::unique_lock<std::mutex> hold(mutex_);
            if (state && state_ == state && path_ == path) {
                if (auto kept = answers_.find(key); kept != answers_.end()) {
                    const auto [value, calls] = kept->second;
                    hold.unlock();
                    return seamAllowsRead(calls) ? value : failed;
                }
            }
        }
        const long long callsBefore = io::callsSoFar();
        std::optional<Value> value = read();
        // A read the seam did not count (it was paused) is not kept: a kept read would then pass
        // the seam by when it counts again.
        const long long calls = io::callsSoFar() - callsBefore;
        std::lock_guard<std::mutex> hold(mutex_);
        if (!(state_ == state && path_ == path) || !state || !settled(*state)) {
            answers_.clear();
            state_.reset();
        }
        if (value && state && settled(*state) && calls >= 2) {
            if (answers_.size() >= kMaxAnswers) answers_.clear();
            path_ = path;
            state_ = state;
            answers_[key] = {*value, calls};
        }
        return value ? std::move(*value) : failed;
    }

  private:
    static constexpr size_t kMaxAnswers = 64;

    std::mutex mutex_;
    HostPath path_;
    std::optional<FileState> state_;
    std::map<Key, std::pair<Value, long long>> answers_; // the answer and the seam calls its read took
};

} // namespace orva::filestate
