// A fresh simulated appliance for every test: a temporary directory named by ORVA_ROOT, helpers to
// write and read its files, and fake tools that record how they were called and check the state they
// are called in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orva::test {

// A fake tool: a small shell script that appends its command line, as it would be typed, to the
// sandbox's call log, checks that the state it is called in is the one a real tool would need, and
// then answers: it prints its text and exits with its status, runs a shell body of its own ("$@" are
// its arguments), or hands the call to a real program. A failed state check is recorded, fails the
// test at the end of the sandbox, and makes the tool exit with status 97 without doing anything.
class FakeTool {
  public:
    explicit FakeTool(std::string name) : name_(std::move(name)) {}
    FakeTool &prints(std::string text) {
        output_ = std::move(text);
        return *this;
    }
    FakeTool &exits(int status) {
        status_ = status;
        return *this;
    }
    // A shell body run after the checks; its exit status is the tool's.
    FakeTool &runs(std::string body) {
        body_ = std::move(body);
        return *this;
    }
    // Hands the call over to this host program (exec, same arguments) after the checks.
    FakeTool &execs(std::string program) {
        exec_ = std::move(program);
        return *this;
    }
    // The state the real tool would need: a shell condition (run as `sh -c` would run it, in a
    // subshell of the tool's script; "$@" are the arguments) that must hold when the tool is called,
    // and what it means.
    FakeTool &expects(std::string what, std::string condition) {
        checks_.emplace_back(std::move(what), std::move(condition));
        return *this;
    }
    // Defines the shell function refuse_outside_root for the body: called with the paths the tool
    // is about to act on, it refuses any that does not lie under the root (a state failure, exit
    // status 96), as the guarded host tools do.
    FakeTool &refusesOutsideRoot() {
        guarded_ = true;
        return *this;
    }
    // Installed at this appliance path instead of the default places (PATH's fake directory,
    // "/bin/<name>" and "/sbin/<name>").
    FakeTool &at(std::string appliancePath) {
        paths_.push_back(std::move(appliancePath));
        return *this;
    }

    const std::string &name() const { return name_; }
    // The script, as installed in the root.
    std::string script(const std::string &root) const;
    const std::vector<std::string> &paths() const { return paths_; }

  private:
    std::string name_;
    std::string output_;
    int status_ = 0;
    std::string body_;
    std::string exec_;
    std::vector<std::pair<std::string, std::string>> checks_;
    std::vector<std::string> paths_;
    bool guarded_ = false;
};

class Sandbox {
  public:
    // The root is a fresh directory whose name begins with rootPrefix (a blank or a '.' in it shows
    // a command that does not quote a path). A canary directory beside it must survive the test.
    explicit Sandbox(std::string_view rootPrefix = "root-");
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &root() const { return root_; }
    // Host path of an appliance path inside this sandbox.
    std::string path(std::string_view appliancePath) const;

    // Writes a file (parents created), byte for byte. Whatever stood at the path (a link to a host
    // program, say) is replaced, never written through.
    void write(std::string_view appliancePath, std::string_view content, mode_t mode = 0644) const;
    std::string read(std::string_view appliancePath) const;
    bool exists(std::string_view appliancePath) const;
    void mkdir(std::string_view appliancePath) const;
    // Names of the entries of a directory, sorted.
    std::vector<std::string> list(std::string_view appliancePath) const;

    void install(const FakeTool &tool) const;
    // Shorthands: a tool that prints stdoutText and exits with status; one with a shell body.
    void fakeTool(const std::string &name, const std::string &stdoutText = "", int status = 0) const;
    void fakeToolScript(const std::string &name, const std::string &body) const;
    // The logged calls, one command line per call, as they would be typed.
    std::vector<std::string> toolCalls() const;
    // Links host tools (cp, mv, ...) into the root's /bin so absolute tool paths work.
    void linkHostTools(const std::vector<std::string> &names) const;

    // Links host tools (rm, mv, cp, mkdir, chmod, chown) into the root's /bin behind a guard: the
    // call is logged as a fake tool's, and an operand outside the root fails the test and is refused
    // before the real tool runs.
    void linkGuardedTools(const std::vector<std::string> &names) const;

  private:
    std::string canary() const;

    std::string root_;
    std::string savedPath_;
    std::string savedRoot_;
};

// Base of tests that run against a sandbox.
class SandboxTest : public ::testing::Test {
  protected:
    Sandbox sandbox;
};

// A condition for FakeTool::expects: every argument that begins with '-' is one of the tool's own
// options, given as shell case patterns ("-u|-S", "-U*"), until a "--" after which every argument
// is an operand. An operand that began with '-' would be taken for an option by the real tool.
std::string takesOnlyOptions(const std::string &patterns);

// The lines of a file's content, without their line ends.
std::vector<std::string> splitLines(std::string_view content);

// A command line as a fake tool logs it: the words joined by blanks, each quoted for the shell when
// it holds anything but letters, digits and "_./=:,@%+-".
std::string commandLine(const std::vector<std::string> &words);

} // namespace orva::test
