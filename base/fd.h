// Owners of a file descriptor and of a directory stream: closed when the owner goes, without
// disturbing errno, unless released on purpose.
#pragma once

#include <dirent.h>
#include <utility>

namespace orva {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    explicit operator bool() const { return ok(); }
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (keeping errno) and holds fd instead.
    void reset(int fd = -1);
    // Closes now and reports the close: false with errno when it failed.
    bool close();

  private:
    int fd_ = -1;
};

class DirStream {
  public:
    DirStream() = default;
    explicit DirStream(DIR *dir) : dir_(dir) {}
    DirStream(DirStream &&other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    DirStream &operator=(DirStream &&other) noexcept {
        if (this != &other) {
            reset();
            dir_ = std::exchange(other.dir_, nullptr);
        }
        return *this;
    }
    DirStream(const DirStream &) = delete;
    DirStream &operator=(const DirStream &) = delete;
    ~DirStream() { reset(); }

    DIR *get() const { return dir_; }
    explicit operator bool() const { return dir_ != nullptr; }
    void reset();

  private:
    DIR *dir_ = nullptr;
};

} // namespace orva
