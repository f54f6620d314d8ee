// The name-list layout of a caller's buffer: a NULL-terminated array of pointers from the start,
// the names copied downward from the buffer's end. Queries that answer a list of names fill it and
// report the size they need; a NULL buffer only counts.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace orva {

class NameListPacker {
  public:
    // Clears the caller's buffer; the terminating slot is counted from the start.
    NameListPacker(char **buffer, size_t size) : buffer_(buffer), size_(buffer == nullptr ? 0 : size) {
        if (buffer_ != nullptr) std::memset(buffer_, 0, size_);
    }

    // Counts the name's room (its slot, its text and NUL). When the buffer holds everything counted
    // so far and store is true, the name goes below the previous one and its pointer after the
    // previous pointer. True when it was stored.
    bool add(std::string_view name, bool store = true) {
        needed_ += sizeof(char *) + name.size() + 1;
        if (buffer_ == nullptr || needed_ > size_ || !store) return false;
        textEnd_ -= name.size() + 1;
        char *text = reinterpret_cast<char *>(buffer_) + textEnd_;
        std::memcpy(text, name.data(), name.size());
        text[name.size()] = '\0';
        buffer_[count_++] = text;
        return true;
    }

    // The size the whole list needs, terminating slot included.
    size_t needed() const { return needed_; }
    bool fits() const { return buffer_ != nullptr && needed_ <= size_; }
    // The names stored.
    size_t count() const { return count_; }

  private:
    char **buffer_;
    size_t size_;
    size_t needed_ = sizeof(char *);
    size_t textEnd_ = size_;
    size_t count_ = 0;
};

// Copies texts one after another, each with its NUL, from a place in a caller's buffer: the layout of
// a packed record, whose strings follow its slots.
class TextCursor {
  public:
    explicit TextCursor(char *at) : at_(at) {}
    // Where the text now stands.
    char *put(std::string_view text) {
        char *start = at_;
        std::memcpy(start, text.data(), text.size());
        start[text.size()] = '\0';
        at_ += text.size() + 1;
        return start;
    }

  private:
    char *at_;
};

} // namespace orva
