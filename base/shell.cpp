#include "base/shell.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "base/child.h"
#include "base/fd.h"
#include "base/status.h"

extern char **environ;

namespace orva {
namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// Characters that stand for themselves outside quotes, wherever they are in a word.
bool plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) ||
           (c != '\0' && std::strchr("/._-+,:=@%", c) != nullptr);
}

// Whether the shell takes a command word as its own: a variable assignment, or a name (no '/') of a
// reserved word or of a command the shell has built in.
bool shellRunsItself(std::string_view word) {
    static constexpr std::string_view kOwn[] = {
        // reserved words
        "!", "case", "do", "done", "elif", "else", "esac", "fi", "for", "function", "if", "in", "select",
        "then", "time", "until", "while", "{", "}", "[[", "]]",
        // built-in commands
        ".", ":", "[", "alias", "bg", "break", "cd", "chdir", "command", "continue", "echo", "eval", "exec",
        "exit", "export", "false", "fc", "fg", "getopts", "hash", "jobs", "kill", "let", "local", "printf",
        "pwd", "read", "readonly", "return", "set", "shift", "source", "test", "times", "trap", "true",
        "type", "ulimit", "umask", "unalias", "unset", "wait"};
    if (word.empty()) return true;
    const size_t equals = word.find('=');
    if (equals != std::string_view::npos && equals > 0 && !digit(word[0]) &&
        word.substr(0, equals).find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == std::string_view::npos)
        return true;
    if (word.find('/') != std::string_view::npos) return false;
    return std::find(std::begin(kOwn), std::end(kOwn), word) != std::end(kOwn);
}

// One word from at up to a blank or the end: plain characters, characters after a backslash,
// stretches in single quotes, and stretches in double quotes that hold nothing the shell would
// expand. Nothing for any other word.
std::optional<std::string> readWord(std::string_view line, size_t &at) {
    std::string word;
    while (at < line.size() && !blank(line[at])) {
        const char c = line[at];
        if (c == '\'' || c == '"') {
            const size_t end = line.find(c, at + 1);
            if (end == std::string_view::npos) return std::nullopt;
            const std::string_view quoted = line.substr(at + 1, end - at - 1);
            if (c == '"' && quoted.find_first_of("$`\\") != std::string_view::npos) return std::nullopt;
            word += quoted;
            at = end + 1;
        } else if (c == '\\' && at + 1 < line.size() && line[at + 1] != '\n') {
            // Outside quotes a backslash keeps the character after it as it is ("'\''" in a quoted word).
            word += line[at + 1];
            at += 2;
        } else if (plain(c)) {
            word += c;
            ++at;
        } else {
            return std::nullopt;
        }
    }
    return word;
}

// Whether spawning the file runs it: executable, and a program or a script that names its
// interpreter. The shell runs a script without "#!" itself, so such a file is left to it.
bool runnable(const std::string &path) {
    static constexpr char kElf[] = {'\x7f', 'E', 'L', 'F'};
    if (::access(path.c_str(), X_OK) != 0) return false;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char head[sizeof kElf];
    const ssize_t got = file ? ::read(file.get(), head, sizeof head) : -1;
    return (got >= 2 && head[0] == '#' && head[1] == '!') ||
           (got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kElf, sizeof head) == 0);
}

// While one lives, the process waits for a child as system() waits for its shell: SIGINT and SIGQUIT
// ignored (by the first of several threads that wait, until the last is done) and SIGCHLD held back
// in this thread. The child takes the caller's mask, and the default actions of the two signals
// unless the caller ignored them.
class WaitingSignals {
  public:
    WaitingSignals() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (waiters_++ == 0) {
                struct sigaction ignore = {};
                ignore.sa_handler = SIG_IGN;
                sigemptyset(&ignore.sa_mask);
                ::sigaction(SIGINT, &ignore, &savedInt_);
                ::sigaction(SIGQUIT, &ignore, &savedQuit_);
            }
            sigemptyset(&childDefaults_);
            if (savedInt_.sa_handler != SIG_IGN) sigaddset(&childDefaults_, SIGINT);
            if (savedQuit_.sa_handler != SIG_IGN) sigaddset(&childDefaults_, SIGQUIT);
        }
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        ::pthread_sigmask(SIG_BLOCK, &child, &callerMask_);
    }
    ~WaitingSignals() {
        ErrnoKeeper keep;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (--waiters_ == 0) {
                ::sigaction(SIGINT, &savedInt_, nullptr);
                ::sigaction(SIGQUIT, &savedQuit_, nullptr);
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &callerMask_, nullptr);
    }
    WaitingSignals(const WaitingSignals &) = delete;
    WaitingSignals &operator=(const WaitingSignals &) = delete;

    const sigset_t &callerMask() const { return callerMask_; }
    const sigset_t &childDefaults() const { return childDefaults_; }

  private:
    static inline std::mutex lock_;
    static inline int waiters_ = 0;
    static inline struct sigaction savedInt_ = {}, savedQuit_ = {};
    sigset_t callerMask_ = {}, childDefaults_ = {};
};

bool addRedirection(posix_spawn_file_actions_t &actions, const DirectCommand::Redirection &r) {
    using Kind = DirectCommand::Redirection::Kind;
    switch (r.kind) {
    case Kind::Read:
        return ::posix_spawn_file_actions_addopen(&actions, r.fd, r.path.c_str(), O_RDONLY, 0) == 0;
    case Kind::Write:
        return ::posix_spawn_file_actions_addopen(&actions, r.fd, r.path.c_str(),
                                                  O_WRONLY | O_CREAT | O_TRUNC, 0666) == 0;
    case Kind::Append:
        return ::posix_spawn_file_actions_addopen(&actions, r.fd, r.path.c_str(),
                                                  O_WRONLY | O_CREAT | O_APPEND, 0666) == 0;
    case Kind::Duplicate:
        return ::posix_spawn_file_actions_adddup2(&actions, r.from, r.fd) == 0;
    }
    return false;
}

// The program a command word names: the word itself when it holds a '/', else the first executable
// file of that name in PATH, searched as the shell searches it. Nothing when PATH is not set or
// holds an entry the shell reads in its own way.
std::optional<std::string> programOf(const std::string &word) {
    if (word.find('/') != std::string::npos) return word;
    const char *search = std::getenv("PATH");
    if (search == nullptr || std::strchr(search, '%') != nullptr) return std::nullopt;
    const std::string_view dirs(search);
    for (size_t from = 0; from <= dirs.size();) {
        size_t to = dirs.find(':', from);
        if (to == std::string_view::npos) to = dirs.size();
        const std::string dir(dirs.substr(from, to - from));
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + word;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return std::nullopt;
}

// Starts a command that needs no shell, with stream (unless -1) as its descriptor on before its own
// redirections and, given signals, as system() starts its shell. Nothing when it could not be
// started: the shell is then left to run it or to report why it cannot.
std::optional<pid_t> startDirect(DirectCommand &command, int stream, int on, const WaitingSignals *signals) {
    const std::optional<std::string> program = programOf(command.words[0]);
    if (!program || !runnable(*program)) return std::nullopt;
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    bool ready = stream < 0 || ::posix_spawn_file_actions_adddup2(&actions, stream, on) == 0;
    for (const auto &r : command.redirections)
        ready = ready && addRedirection(actions, r);
    std::vector<char *> argv;
    for (std::string &word : command.words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int spawned = -1;
    posix_spawnattr_t attributes;
    if (ready && ::posix_spawnattr_init(&attributes) == 0) {
        if (signals != nullptr) {
            ::posix_spawnattr_setsigmask(&attributes, &signals->callerMask());
            ::posix_spawnattr_setsigdefault(&attributes, &signals->childDefaults());
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        spawned = ::posix_spawn(&child, program->c_str(), &actions, &attributes, argv.data(), environ);
        ::posix_spawnattr_destroy(&attributes);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    return child;
}

// A child at the other end of a pipe, as popen() starts one; a command that needs no shell is
// started without one.
class PipedChild {
  public:
    PipedChild(const std::string &command, bool childReads) {
        if (std::optional<DirectCommand> direct = directCommand(command)) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) == 0) {
                const int mine = ends[childReads ? 1 : 0];
                UniqueFd theirs(ends[childReads ? 0 : 1]);
                stream_ = ::fdopen(mine, childReads ? "w" : "r");
                if (stream_ == nullptr) {
                    ::close(mine);
                } else if (std::optional<pid_t> started = startDirect(
                               *direct, theirs.get(), childReads ? STDIN_FILENO : STDOUT_FILENO, nullptr)) {
                    child_ = *started;
                    return;
                } else {
                    std::fclose(stream_);
                    stream_ = nullptr;
                }
            }
        }
        stream_ = ::popen(command.c_str(), childReads ? "we" : "re");
    }
    PipedChild(const PipedChild &) = delete;
    PipedChild &operator=(const PipedChild &) = delete;
    ~PipedChild() { (void)close(); }

    FILE *stream() const { return stream_; }

    // Closes this end and waits for the child: its wait status, -1 when it could not be had.
    int close() {
        if (stream_ == nullptr) return -1;
        FILE *stream = std::exchange(stream_, nullptr);
        if (child_ < 0) return ::pclose(stream);
        std::fclose(stream);
        return child::waitFor(std::exchange(child_, -1));
    }

  private:
    FILE *stream_ = nullptr;
    pid_t child_ = -1; // -1: popen()'s
};

} // namespace

std::optional<DirectCommand> directCommand(std::string_view line) {
    using Kind = DirectCommand::Redirection::Kind;
    // system() reads the line up to its first NUL.
    line = line.substr(0, line.find('\0'));
    DirectCommand command;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && blank(line[at]))
            ++at;
        if (at == line.size()) break;
        size_t op = at;
        if (digit(line[op]) && op + 1 < line.size() && (line[op + 1] == '<' || line[op + 1] == '>')) ++op;
        if (line[op] != '<' && line[op] != '>') {
            std::optional<std::string> word = readWord(line, at);
            if (!word) return std::nullopt;
            command.words.push_back(std::move(*word));
            continue;
        }
        const bool input = line[op] == '<';
        DirectCommand::Redirection r;
        r.kind = input ? Kind::Read : Kind::Write;
        r.fd = op > at ? line[at] - '0' : (input ? 0 : 1);
        ++op;
        if (op < line.size() && line[op] == '&') {
            // ">&n" or "<&n": a copy of descriptor n.
            ++op;
            if (op == line.size() || !digit(line[op]) || (op + 1 < line.size() && !blank(line[op + 1])))
                return std::nullopt;
            r.kind = Kind::Duplicate;
            r.from = line[op] - '0';
            at = op + 1;
        } else {
            if (!input && op < line.size() && line[op] == '>') {
                r.kind = Kind::Append;
                ++op;
            }
            at = op;
            while (at < line.size() && blank(line[at]))
                ++at;
            std::optional<std::string> path = readWord(line, at);
            if (!path || path->empty()) return std::nullopt;
            r.path = std::move(*path);
        }
        command.redirections.push_back(std::move(r));
    }
    if (command.words.empty() || shellRunsItself(command.words[0])) return std::nullopt;
    return command;
}

std::string shellQuote(std::string_view arg) {
    std::string quoted;
    quoted.reserve(arg.size() + 2);
    quoted.push_back('\'');
    for (char c : arg) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

bool exitedWithZero(int waitStatus) {
    return waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

bool endedBySignal(int waitStatus) {
    if (waitStatus == -1) return false;
    if (WIFSIGNALED(waitStatus)) return true;
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) > 128 && WEXITSTATUS(waitStatus) <= 128 + 64;
}

int runShellStatus(const std::string &command) {
    std::fflush(nullptr);
    if (std::optional<DirectCommand> direct = directCommand(command)) {
        WaitingSignals signals;
        if (std::optional<pid_t> started = startDirect(*direct, -1, -1, &signals))
            return child::waitFor(*started);
    }
    return std::system(command.c_str());
}

bool runShell(const std::string &command) {
    return exitedWithZero(runShellStatus(command));
}

int runShellFeedingStatus(const std::string &command, std::string_view input) {
    std::fflush(nullptr);
    PipedChild child(command, true);
    FILE *pipe = child.stream();
    if (pipe == nullptr) return -1;
    // A tool that quits before reading its input must not kill the caller with SIGPIPE: the signal
    // is held back for this thread while writing and a pending one taken away afterwards.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    (void)std::fwrite(input.data(), 1, input.size(), pipe);
    (void)std::fflush(pipe);
    const int status = child.close();
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return status;
}

ShellOutput captureShell(const std::string &command) {
    ShellOutput result;
    std::fflush(nullptr);
    PipedChild child(command, false);
    FILE *pipe = child.stream();
    if (pipe == nullptr) return result;
    result.started = true;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, got);
    result.readFailed = std::ferror(pipe) != 0;
    result.status = child.close();
    return result;
}

} // namespace orva
