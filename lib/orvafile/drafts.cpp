/*
 * Gathers edits to files in memory so that several callers can work on one text before it is
 * written. get() reads a file on first request and hands out a pointer into entries_; callers edit
 * through it and set changed themselves. stage() writes the drafts so marked and passes them to
 * the change, while save() and restore() roll edits back before that.
 */
#include "lib/orvafile/drafts.h"

#include <sys/stat.h>

#include "base/fileio.h"

namespace orva::change {

Status Drafts::get(const HostPath &hostPath, Draft *&draft) {
    for (const auto &entry : entries_)
        if (entry->path == hostPath) {
            draft = &entry->draft;
            return Status::Ok();
        }
    // Joins entries_ only once read whole, so after a failed read the next get() tries the file
    // again.
    auto entry = std::make_unique<Entry>();
    entry->path = hostPath;
    io::File in;
    switch (io::openExisting(hostPath, "r", in)) {
    case io::Opened::Missing:
        break;
    case io::Opened::Failed:
        return err::OpenFailed;
    case io::Opened::Yes: {
        entry->draft.existed = true;
        io::LineReader reader(in.get());
        std::string_view line;
        while (reader.read(line))
            entry->draft.text.append(line);
        if (reader.failed()) return err::ReadFailed;
        break;
    }
    }
    draft = &entry->draft;
    // Growth of the vector moves just the unique_ptrs, so draft pointers handed out earlier stay
    // valid.
    entries_.push_back(std::move(entry));
    return Status::Ok();
}

bool Drafts::changed(const HostPath &hostPath) const {
    for (const auto &entry : entries_)
        if (entry->path == hostPath) return entry->draft.changed;
    return false;
}

Drafts::Saved Drafts::save() const {
    Saved saved;
    for (const auto &entry : entries_)
        saved.drafts.emplace_back(entry->path, entry->draft);
    return saved;
}

void Drafts::restore(const Saved &saved) {
    // A draft read after the save is dropped: the next get reads the file again.
    std::vector<std::unique_ptr<Entry>> kept;
    for (auto &entry : entries_)
        for (const auto &[path, draft] : saved.drafts)
            if (path == entry->path) {
                entry->draft = draft;
                kept.push_back(std::move(entry));
                // entry is null after the move; another path comparison would dereference it.
                break;
            }
    entries_ = std::move(kept);
}

Status Drafts::stage(Change &change) {
    for (const auto &entry : entries_) {
        const Draft &draft = entry->draft;
        if (!draft.changed) continue;
        io::SafeRewrite out;
        if (Status s = out.open(entry->path); !s.ok()) return s;
        // fchmod() ignores the umask, so a created file gets exactly newMode.
        if (!draft.existed && draft.newMode != 0 && ::fchmod(fileno(out.stream()), draft.newMode) != 0)
            return err::OpenFailed;
        if (Status s = out.write(draft.text); !s.ok()) return s;
        if (Status s = change.replaceFile(out); !s.ok()) return s;
    }
    return Status::Ok();
}

} // namespace orva::change
