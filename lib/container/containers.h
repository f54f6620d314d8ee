// What a module needs to hand a typed result to a C caller's string list or hash, done by the same
// code as the exported list and hash functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <orva/strhash.h>
#include <orva/strlist.h>

#include "base/status.h"

namespace orva::strlist {

// An empty list with room for at least `size` bytes, as PslOLIBSzListAlloc: NULL with 0x0200 when
// memory runs out.
POLIBSZLIST alloc(int size);
// Frees a list made by alloc or PslOLIBSzListAlloc, as OLIBSzListFree; NULL is left alone.
void free(POLIBSZLIST list);
// The string at the index, as SzOLIBSzListGet: NULL with 0x0D00 for a NULL list or an index out of
// range.
const char *get(POLIBSZLIST list, int index);

// Pushes the strings onto *list in their order, each taken up to its first NUL as a push takes it.
// Room for all of them is made first, so the list gets all of them or none. 0x0D00 for a NULL list
// or a string too long for a push, 0x0200 when no block that large can be made.
Status append(POLIBSZLIST *list, const std::vector<std::string> &items);

// The strings in the order in which a list made with PslOLIBSzListAlloc, given the mode with
// OLIBSzListSort and then each string with OLIBSzListPush, holds them: for a module that keeps its
// strings in a vector and must hand them on in the list's order. 0x0D00 for a string too long,
// 0x0200 when memory runs out.
Status inListOrder(const std::vector<std::string> &items, int mode, std::vector<std::string> &ordered);

} // namespace orva::strlist

namespace orva::strhash {

// An empty hash with room for at least `size` bytes of strings, as PshOLIBSzHashAlloc: NULL with
// 0x0200 when memory runs out.
POLIBSZHASH alloc(int size);
// Frees a hash made by alloc or PshOLIBSzHashAlloc, as OLIBSzHashFree; NULL is left alone.
void free(POLIBSZHASH hash);
// Removes every key, as OLIBSzHashRemoveAll: the hash, or NULL for a NULL hash.
POLIBSZHASH removeAll(POLIBSZHASH hash);
// Appends the keys in the order OLIBSzHashEnumKey lists them. 0x0D00 for a NULL hash; memory
// running out throws, with nothing appended.
Status keysOf(POLIBSZHASH hash, std::vector<std::string> &keys);

// Sets a copy of the key and value, as OLIBSzHashSetValue: the key's bucket, or -1 (no code for a
// NULL argument; 0x0D00 for a string too long, 0x0200 when memory runs out).
int setValue(POLIBSZHASH *hash, const char *key, const char *value);
// The key's value, or NULL (also for a NULL hash or key), as SzOLIBSzHashGetValue.
const char *valueOf(POLIBSZHASH hash, const char *key);
// Removes the key, as SzOLIBSzHashRemoveKey: its value, or NULL when it is absent.
const char *removeKey(POLIBSZHASH hash, const char *key);

// The order in which a hash enumerates its keys (OLIBSzHashEnumKey) after it was made with
// PshOLIBSzHashAlloc(size) and given these pairs with OLIBSzHashSetValue one after the other: for
// a module that keeps the pairs in a map of its own and hands them on in the hash's order. The
// code a set failed with (0x0D00 for a string too long, 0x0200 when memory runs out).
Status enumerationOrder(const std::vector<std::pair<std::string, std::string>> &pairs, int size,
                        std::vector<std::string> &keys);

} // namespace orva::strhash

namespace orva::container {

// Owner of one list or hash (Pointer), made by Alloc and freed by Free when the owner goes. get()
// gives what the list and hash functions take; one that grows moves, so the functions that add take
// the address of the pointer.
template <class Pointer, Pointer (*Alloc)(int), void (*Free)(Pointer)> class Owner {
  public:
    Owner() = default;
    Owner(const Owner &) = delete;
    Owner &operator=(const Owner &) = delete;
    Owner(Owner &&other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    Owner &operator=(Owner &&other) noexcept {
        if (this != &other) {
            Free(held_);
            held_ = std::exchange(other.held_, nullptr);
        }
        return *this;
    }
    ~Owner() { Free(held_); }

    // Frees what is held and makes an empty one as Alloc(size): false with 0x0200 when memory runs
    // out, the owner then holding none.
    bool allocate(int size) {
        Free(held_);
        held_ = Alloc(size);
        return held_ != nullptr;
    }
    Pointer get() const { return held_; }
    Pointer *address() { return &held_; }

  private:
    Pointer held_ = nullptr;
};

} // namespace orva::container

namespace orva::strlist {
// Owner of one list.
using List = container::Owner<POLIBSZLIST, alloc, free>;
} // namespace orva::strlist

namespace orva::strhash {
// Owner of one hash.
using Hash = container::Owner<POLIBSZHASH, alloc, free>;
} // namespace orva::strhash
