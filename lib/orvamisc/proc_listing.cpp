#include "lib/orvamisc/proc_listing.h"

#include <charconv>
#include <climits>
#include <string>

#include "base/shell.h"

namespace orva {

ProcListingScan::ProcListingScan(std::string_view name, int *ids, int capacity)
    : name_(name), ids_(ids), capacity_(capacity) {}

// The lookup's pipeline shows up in its own listing twice: the shell that runs it (with the name
// quoted as the shell was given it) and grep itself (its argv joined by blanks). The plain forms
// also cover a grep started without "-e" by another caller.
bool ProcListingScan::isLookupItself(std::string_view line) const {
    const std::string name(name_);
    for (const std::string &own :
         {"grep " + name, "grep '" + name + "'", "grep -e " + name, " -e " + shellQuote(name)}) {
        if (line.find(own) != std::string_view::npos) return true;
    }
    return false;
}

void ProcListingScan::add(std::string_view line) {
    if (isLookupItself(line)) return;
    if (count_ < capacity_ && ids_ != nullptr) ids_[count_] = leadingProcessId(line);
    if (count_ < INT_MAX) ++count_;
}

int leadingProcessId(std::string_view line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return 0;
    int id = 0;
    auto [end, ec] = std::from_chars(line.data() + start, line.data() + line.size(), id);
    (void)end;
    return ec == std::errc() ? id : 0;
}

} // namespace orva
