// Writers that forget the lock: every rewrite goes through a temporary copy of its own and every
// append is one O_APPEND write, so a file that several processes change at once is always made of
// whole lines that one of them wrote.
#include <gtest/gtest.h>

#include <orva/keyvalue.h>
#include <orva/linefile.h>

#include <functional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "rewrite_support.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::SandboxTest;
using test::splitLines;

constexpr int kWriters = 8;
constexpr int kCallsEach = 30;

std::string key(int writer, int n) {
    return "k" + std::to_string(writer) + "_" + std::to_string(n);
}
std::string value(int writer, int n) {
    return "v" + std::to_string(writer) + "_" + std::to_string(n);
}

class RacingWritersTest : public SandboxTest {
  protected:
    const std::string appliancePath = "/etc/race.conf";
    const std::string file = sandbox.path(appliancePath);

    // Every line is "k<w>_<n>=v<w>_<n>" as writer w wrote it, or the file's first comment line.
    bool wholeLinesOnly() const {
        for (const std::string &line : splitLines(sandbox.read(appliancePath))) {
            if (line == "# race") continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos || line[0] != 'k' || line[eq + 1] != 'v' ||
                line.substr(1, eq - 1) != line.substr(eq + 2))
                return false;
        }
        return true;
    }

    // Runs call(writer, n) kCallsEach times in each of kWriters children started together. A child
    // fails when a call fails or when the file it has just changed holds a torn line.
    bool race(const std::function<bool(int, int)> &call) const {
        int gate[2];
        if (::pipe(gate) != 0) return false;
        std::vector<pid_t> children;
        for (int writer = 0; writer < kWriters; ++writer) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(gate[1]);
                char c;
                (void)::read(gate[0], &c, 1); // returns once the parent closes its end
                for (int n = 0; n < kCallsEach; ++n)
                    if (!call(writer, n) || !wholeLinesOnly()) ::_exit(1);
                ::_exit(0);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        bool allOk = true;
        for (pid_t pid : children) {
            int status = 0;
            allOk =
                ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && allOk;
        }
        return allOk;
    }
};

TEST_F(RacingWritersTest, RewritesWithoutTheLockLeaveOneWritersWholeFile) {
    sandbox.write(appliancePath, "# race\n");
    EXPECT_TRUE(race([&](int w, int n) {
        return OLIBFileSetKeyValue(file.c_str(), key(w, n).c_str(), value(w, n).c_str(), nullptr) == 1;
    }));
    EXPECT_TRUE(wholeLinesOnly());
    // The last writer wins: a key may be lost to a later rename (any number of them, when the
    // writers interleave closely), but none is written twice, and the line that no writer changes
    // and the last writer's own key are there.
    const std::vector<std::string> lines = splitLines(sandbox.read(appliancePath));
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "# race");
    EXPECT_EQ(test::temporariesOf(sandbox, appliancePath), std::vector<std::string>());
}

TEST_F(RacingWritersTest, AppendsWithoutTheLockAllLandWhole) {
    sandbox.write(appliancePath, "# race\n");
    EXPECT_TRUE(race([&](int w, int n) {
        const std::string k = key(w, n), v = value(w, n);
        if (n % 2 == 0) return OLIBFileAddKeyValue(file.c_str(), k.c_str(), v.c_str(), nullptr) == 1;
        return OLIBFileAppendLine(file.c_str(), (k + "=" + v).c_str()) == 0;
    }));
    std::set<std::string> expected = {"# race"};
    for (int w = 0; w < kWriters; ++w)
        for (int n = 0; n < kCallsEach; ++n)
            expected.insert(key(w, n) + "=" + value(w, n));
    const std::vector<std::string> lines = splitLines(sandbox.read(appliancePath));
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
    EXPECT_EQ(test::temporariesOf(sandbox, appliancePath), std::vector<std::string>());
}

} // namespace
} // namespace orva
