// The files a change rewrites, held in memory while it is built: every module that takes part in the
// change (a share's rename carries its backup task and the task's crontab line along) edits the same
// draft of a file, which is read once and staged once, whatever number of edits it saw.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/change.h"

namespace orva::change {

class Drafts {
  public:
    struct Draft {
        std::string text;     // the content as the change leaves it so far
        bool existed = false; // the file was there when it was read
        bool changed = false; // set by whoever edits text
        mode_t newMode = 0;   // of a file the change creates; 0: 0666 less the umask
    };

    // The draft of a file (host path): what the file holds when first asked for, read whole, or as
    // the earlier edits left it. A missing file is an empty draft. OPEN or READ.
    Status get(const HostPath &path, Draft *&draft);
    // Whether a draft of the file was edited.
    bool changed(const HostPath &path) const;
    // The drafts as they are now, and back to them: a part of a change that fails half-way leaves
    // the drafts as it found them.
    struct Saved {
        std::vector<std::pair<HostPath, Draft>> drafts;
    };
    Saved save() const;
    void restore(const Saved &saved);
    // Writes each edited draft to a temporary copy beside its file, synced, and hands it to the
    // change, in the order the drafts were first asked for. OPEN or WRITE (the copies made so far
    // then belong to the change, which drops them unless it commits).
    Status stage(Change &change);

  private:
    struct Entry {
        HostPath path;
        Draft draft;
    };
    std::vector<std::unique_ptr<Entry>> entries_;
};

} // namespace orva::change
