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

// Owner of one list, freed when it goes. get() gives what the list functions take; a list that
// grows moves, so the functions that add take the address of the pointer.
class List {
  public:
    List() = default;
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    List(List &&other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
    List &operator=(List &&other) noexcept {
        if (this != &other) {
            strlist::free(list_);
            list_ = std::exchange(other.list_, nullptr);
        }
        return *this;
    }
    ~List() { strlist::free(list_); }

    // Frees the list held and makes an empty one as alloc(size): false with 0x0200 when memory runs
    // out, the owner then holding none.
    bool allocate(int size) {
        strlist::free(list_);
        list_ = alloc(size);
        return list_ != nullptr;
    }
    POLIBSZLIST get() const { return list_; }
    POLIBSZLIST *address() { return &list_; }

  private:
    POLIBSZLIST list_ = nullptr;
};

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

// Owner of one hash, freed when it goes. get() gives what the hash functions take; a hash that grows
// moves, so the functions that set take the address of the pointer.
class Hash {
  public:
    Hash() = default;
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    Hash(Hash &&other) noexcept : hash_(std::exchange(other.hash_, nullptr)) {}
    Hash &operator=(Hash &&other) noexcept {
        if (this != &other) {
            strhash::free(hash_);
            hash_ = std::exchange(other.hash_, nullptr);
        }
        return *this;
    }
    ~Hash() { strhash::free(hash_); }

    // Frees the hash held and makes an empty one as alloc(size): false with 0x0200 when memory runs
    // out, the owner then holding none.
    bool allocate(int size) {
        strhash::free(hash_);
        hash_ = alloc(size);
        return hash_ != nullptr;
    }
    POLIBSZHASH get() const { return hash_; }
    POLIBSZHASH *address() { return &hash_; }

  private:
    POLIBSZHASH hash_ = nullptr;
};

} // namespace orva::strhash
