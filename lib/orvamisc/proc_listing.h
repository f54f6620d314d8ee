// Reading the listing that a process lookup writes: which lines are processes, and their ids.
#pragma once

#include <string_view>

namespace orva {

// Counts the processes of a "ps | grep name" listing, one line at a time. The lookup's own shell
// and grep lines are not processes. The ids of the first `capacity` processes are stored.
class ProcListingScan {
  public:
    ProcListingScan(std::string_view name, int *ids, int capacity);
    // One line of the listing, with or without its '\n'.
    void add(std::string_view line);
    int count() const { return count_; }

  private:
    bool isLookupItself(std::string_view line) const;

    std::string_view name_;
    int *ids_;
    int capacity_;
    int count_ = 0;
};

// The first number of a listing line (its process id), after leading blanks; 0 when the line does
// not start with one that fits an int.
int leadingProcessId(std::string_view line);

} // namespace orva
