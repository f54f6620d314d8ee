/*
 * Changes a file's content while carrying over its old access and modification times, either
 * within the same inode or through a new one.
 */
#include "file_changes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace orva::test {

void rewriteInPlace(const std::string &hostPath, const std::string &text) {
    // The times must be taken before the first write, which would update them.
    struct stat st {};
    ASSERT_EQ(::stat(hostPath.c_str(), &st), 0);
    const int fd = ::open(hostPath.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    // Cuts off the old tail when the new text is shorter.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(text.size())), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

void replaceByRename(const std::string &hostPath, const std::string &text) {
    struct stat st {};
    ASSERT_EQ(::stat(hostPath.c_str(), &st), 0);
    // The copy sits in the same directory, so the rename stays within one filesystem.
    const std::string copy = hostPath + ".new";
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // Set after the write, which would otherwise move the modification time again; the rename
    // keeps it.
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    ASSERT_EQ(::rename(copy.c_str(), hostPath.c_str()), 0);
}

void letTheFileSettle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

} // namespace orva::test
