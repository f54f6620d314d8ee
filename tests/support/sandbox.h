// A fresh simulated appliance for every test: a temporary directory named by ORVA_ROOT, helpers to
// write and read its files, and fake tools on PATH that record how they were called.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace orva::test {

class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &root() const { return root_; }
    // Host path of an appliance path inside this sandbox.
    std::string path(std::string_view appliancePath) const;

    // Writes a file (parents created), byte for byte.
    void write(std::string_view appliancePath, std::string_view content, mode_t mode = 0644) const;
    std::string read(std::string_view appliancePath) const;
    bool exists(std::string_view appliancePath) const;
    void mkdir(std::string_view appliancePath) const;
    // Names of the entries of a directory, sorted.
    std::vector<std::string> list(std::string_view appliancePath) const;

    // A fake tool on PATH (and at /bin/<name> and /sbin/<name> inside the root) that appends its
    // command line to the call log, prints stdoutText and exits with status.
    void fakeTool(const std::string &name, const std::string &stdoutText = "", int status = 0) const;
    // A fake tool with a shell body of its own, run after the call is logged ("$@" are its arguments).
    void fakeToolScript(const std::string &name, const std::string &body) const;
    // The logged calls, one command line per call, as they would be typed.
    std::vector<std::string> toolCalls() const;
    // Links host tools (cp, mv, ...) into the root's /bin so absolute tool paths work.
    void linkHostTools(const std::vector<std::string> &names) const;

  private:
    std::string root_;
    std::string savedPath_;
};

// Base of tests that run against a sandbox.
class SandboxTest : public ::testing::Test {
  protected:
    Sandbox sandbox;
};

// The lines of a file's content, without their line ends.
std::vector<std::string> splitLines(std::string_view content);

} // namespace orva::test
