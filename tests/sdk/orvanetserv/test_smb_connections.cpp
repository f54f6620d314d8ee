// The Samba connections of a user or a share: the process ids read from the appliance's smbstatus,
// the name handed to it as one argument whatever it holds, and SIGTERM sent only to numbers that name
// one other process.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/netserv.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/trace.h"
#include "sandbox.h"
#include "sdk/orvanetserv/smb_connections.h"
#include "services.h"

namespace orva {
namespace {

using test::commandLine;
using test::FakeTool;
using test::HelperProcess;
using Calls = std::vector<std::string>;

// Runs the lookup and kill calls in a sandbox where a fake smbstatus stands at this path. A test
// first writes the text the fake will print, then looks up a name and compares the comma-separated
// ids. The kill tests pass such a list on and read the effect from the sandbox's trace or from
// helper processes. The output file has to exist before a lookup, because the fake does no more
// than copy it out.
constexpr char kSmbstatus[] = "/usr/orva/bin/smbstatus";

class SmbConnectionsTest : public test::SandboxTest {
  protected:
    // smbstatus prints the text of "<root>/.smbstatus-output", in the appliance's tab layout.
    void SetUp() override {
        // The fake prints the same file for -u and -S, so the mode shows in the recorded arguments
        // and in the column the library compares, not in the output.
        sandbox.install(
            FakeTool("smbstatus")
                .at(kSmbstatus)
                .expects("one option and one name", "[ $# -eq 2 ] && { [ \"$1\" = -u ] || [ \"$1\" = -S ]; }")
                .expects("no name taken for an option", "case \"$2\" in -*) exit 1 ;; esac")
                .runs("cat \"$ORVA_ROOT/.smbstatus-output\""));
    }
    void output(const std::string &text) const { sandbox.write("/.smbstatus-output", text); }
    // The answer for the name and mode, and the call's result.
    std::string connections(const char *name, int mode, int *result = nullptr, int size = 1024) const {
        // Filled with 'x' so that a NUL in the last byte must have been written by the call, even
        // when the answer is as short as "77". The size must be at least 1, since back() needs an
        // element.
        std::vector<char> buffer(static_cast<size_t>(size), 'x');
        const int got = ORVAGetUserConnOfSmb(name, mode, buffer.data(), size);
        if (result != nullptr) *result = got;
        EXPECT_EQ(buffer.back(), '\0');
        return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
    }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    // Keeps the order in which the signals were sent; a sandbox without a trace file counts as no
    // signals.
    std::vector<std::string> signals() const {
        std::vector<std::string> sent;
        if (!sandbox.exists("/.platform/trace")) return sent;
        for (const std::string &line : test::splitLines(sandbox.read("/.platform/trace")))
            if (line.rfind("signal ", 0) == 0) sent.push_back(line);
        return sent;
    }
};

TEST_F(SmbConnectionsTest, TheIdsOfTheLinesWhoseColumnIsTheName) {
    struct Case {
        const char *what;
        std::string output;
        const char *name;
        int mode;
        std::string ids;
    };
    // In mode 0 the third field decides: 101 and 103 hold alice there, 102 has it only inside the
    // fifth field, and 104 differs in case, which gives "101,103".
    const std::string users = "101\t0\talice\tusers\tpc1\n"
                              "102\t0\tbob\tusers\talice-pc\n"
                              "103\t0\talice\tusers\tpc2\n"
                              "104\t0\tAlice\tusers\tpc3\n";
    // In mode 1 the fifth field is compared after losing its last character, normally the line
    // end. "photos\n" and "photosx" both become "photos", "photos2\n" becomes "photos2", and a
    // final "photos" without a line end becomes "photo" and is missed.
    const std::vector<Case> cases = {
        {"user's lines", users, "alice", 0, "101,103"},
        {"the name elsewhere on a line does not count", users, "alice-pc", 0, ""},
        {"letter case matters", users, "Alice", 0, "104"},
        {"nobody", users, "carol", 0, ""},
        {"an empty first line ends the output", "\n" + users, "alice", 0, ""},
        {"lines after an empty line", "101\t0\talice\tu\tm\n\n103\t0\talice\tu\tm\n", "alice", 0, "101"},
        {"a line of too few fields", "105\talice\n106\t0\talice\n", "alice", 0, ""},
        {"a third field that ends the line keeps its line end", "107\t0\talice\n", "alice", 0, ""},
        {"share's lines: the fifth field without its last character",
         "201\tu\tg\tm\tphotos\n202\tu\tg\tm\tphotos2\n203\tu\tg\tm\tphotosx\tmore\n", "photos", 1,
         "201,203"},
        {"a share line whose last field has no line end", "204\tu\tg\tm\tphotos", "photos", 1, ""},
        {"ids that are no process number are passed over",
         "1,2\t0\talice\tu\tm\nabc\t0\talice\tu\tm\n-5\t0\talice\tu\tm\n 108 \t0\talice\tu\tm\n", "alice", 0,
         "108"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(netserv::smbConnectionIds(c.output, c.name, c.mode, 1023), c.ids) << c.what;
    // The same through smbstatus, in both modes.
    for (size_t i : {0, 8}) {
        // Indexes 0 and 8 are the first user case and the first share case; a row inserted ahead
        // of them changes what is tried here.
        output(cases[i].output);
        // Starts at -2, which is neither success nor the error value -1, so a result that was not
        // set cannot pass.
        int result = -2;
        EXPECT_EQ(connections(cases[i].name, cases[i].mode, &result), cases[i].ids) << cases[i].what;
        EXPECT_EQ(result, 0) << cases[i].what;
    }
}

TEST_F(SmbConnectionsTest, TheNameReachesSmbstatusAsOneArgument) {
    const std::vector<std::string> names = {"two words",      "it's",          "say \"hi\"",
                                            "$(touch pwned)", "`touch pwned`", "semi;colon"};
    // The modes take turns; smbstatus answers with the name it was given, in the column the mode
    // compares.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        const int mode = static_cast<int>(i % 2);
        // Emptied for each name, so the log compared below holds this call alone.
        sandbox.write("/.fakebin/calls.log", "");
        output(mode == 0 ? "77\t0\t" + name + "\tusers\tpc\n" : "78\tu\tg\tm\t" + name + "\n");
        EXPECT_EQ(connections(name.c_str(), mode), mode == 0 ? "77" : "78") << name;
        EXPECT_EQ(sandbox.toolCalls(), Calls{commandLine({"smbstatus", mode == 0 ? "-u" : "-S", name})});
    }
    // Both places are checked because a shell that expanded the name would create the file in its
    // own working directory, which need not be the sandbox root.
    EXPECT_FALSE(sandbox.exists("/pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(SmbConnectionsTest, TheAnswerHoldsOnlyWholeIdsThatFit) {
    std::string many;
    std::set<std::string> all;
    // Three hundred ids of five digits with their commas come to 1799 characters, more than the
    // 1023 an answer may have.
    for (int i = 0; i < 300; ++i) {
        const std::string id = std::to_string(10000 + i);
        many += id + "\t0\talice\tusers\tpc\n";
        all.insert(id);
    }
    output(many);
    struct Case {
        int size;
        std::string ids;
    };
    // The limit here leaves out the NUL. Two ids and a comma take 11 characters, so 11 admits
    // both, while 10 and 7 drop the second id whole instead of cutting it.
    for (const Case &c : {Case{7, "10000"}, Case{11, "10000,10001"}, Case{10, "10000"}, Case{0, ""}})
        EXPECT_EQ(netserv::smbConnectionIds(many, "alice", 0, static_cast<size_t>(c.size)), c.ids) << c.size;
    // A buffer holds its NUL besides the answer.
    EXPECT_EQ(connections("alice", 0, nullptr, 12), "10000,10001");
    // At most 1023 characters, however large the buffer.
    const std::string answer = connections("alice", 0, nullptr, 4096);
    EXPECT_LE(answer.size(), 1023u);
    // 170 ids take 170 * 6 - 1 = 1019 characters and one more would need 1025, so a full answer
    // lies between the two bounds.
    EXPECT_GT(answer.size(), 1000u);
    size_t from = 0;
    while (from < answer.size()) {
        // The last id has no comma after it: min() turns npos into the end of the answer, and the
        // step past it ends the loop.
        const size_t comma = std::min(answer.find(',', from), answer.size());
        EXPECT_EQ(all.count(answer.substr(from, comma - from)), 1u) << answer.substr(from, comma - from);
        from = comma + 1;
    }
}

TEST_F(SmbConnectionsTest, BadParametersAreRefusedBeforeSmbstatusRuns) {
    char buffer[64];
    struct Case {
        const char *name;
        int mode;
        char *buffer;
        int size;
    };
    for (const Case &c :
         {Case{nullptr, 0, buffer, 64}, Case{"alice", 0, nullptr, 64}, Case{"alice", 2, buffer, 64},
          Case{"alice", -1, buffer, 64}, Case{"alice", 0, buffer, 0}, Case{"", 0, buffer, 64},
          // No user or share name begins with '-': smbstatus would take it for an option.
          Case{"-S", 0, buffer, 64}, Case{"-b", 1, buffer, 64}}) {
        // Cleared on each pass so that the code checked below comes from this call and not from
        // the one before.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAGetUserConnOfSmb(c.name, c.mode, c.buffer, c.size), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
    }
    EXPECT_EQ(ORVAKillUserConnOfSmb(nullptr), -1);
    EXPECT_EQ(sandbox.toolCalls(), Calls{});
    EXPECT_NE(syslog().find("sdk/orvanetserv("), std::string::npos);
    EXPECT_NE(syslog().find("): Bad Parameter"), std::string::npos);
}

TEST_F(SmbConnectionsTest, WithoutSmbstatusTheAnswerIsEmpty) {
    // A tool that cannot be run gives the same answer as a user without connections: success and
    // an empty string.
    std::remove(sandbox.path(kSmbstatus).c_str());
    int result = -2;
    EXPECT_EQ(connections("alice", 0, &result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(SmbConnectionsTest, KillSignalsEveryNumberedItemAndCountsThemAll) {
    // Numbers that are not this test's processes are only recorded by the process door.
    EXPECT_EQ(ORVAKillUserConnOfSmb("12,,0,word,34"), 5);
    // 15 is SIGTERM. The list splits at commas into five items, the empty one included, and the
    // return value counts all five although two are signalled.
    EXPECT_EQ(signals(), (Calls{"signal 12 15 recorded", "signal 34 15 recorded"}));

    HelperProcess first, second;
    // The blank after the comma is deliberate: the second id must still be read as a number.
    const std::string list = std::to_string(first.pid()) + ", " + std::to_string(second.pid());
    EXPECT_EQ(ORVAKillUserConnOfSmb(list.c_str()), 2);
    EXPECT_EQ(first.endingSignal(), SIGTERM);
    EXPECT_EQ(second.endingSignal(), SIGTERM);
}

TEST_F(SmbConnectionsTest, KillNeverSignalsAGroupInitOrItsOwnProcesses) {
    // To kill(), -1 means every process it may signal and another negative number means a group.
    // 99999999999 does not fit a 32-bit pid, and "12abc" and "0x10" must not be cut down to the
    // digits they begin with.
    const std::string list = "-1,1,-" + std::to_string(::getpid()) + "," + std::to_string(::getpid()) + "," +
                             std::to_string(::getppid()) + ",99999999999,12abc,0x10";
    EXPECT_EQ(ORVAKillUserConnOfSmb(list.c_str()), 8);
    // An empty list still counts as one item, an empty one.
    EXPECT_EQ(ORVAKillUserConnOfSmb(""), 1);
    EXPECT_EQ(signals(), Calls{});
}

TEST_F(SmbConnectionsTest, AUsersConnectionsFoundAndEnded) {
    HelperProcess connection, other;
    output(std::to_string(connection.pid()) + "\t0\tdave\tusers\tpc\n" + std::to_string(other.pid()) +
           "\t0\terin\tusers\tpc\n");
    // The answer goes to the kill call unchanged, so the format written by one must be the format
    // read by the other.
    const std::string ids = connections("dave", 0);
    EXPECT_EQ(ids, std::to_string(connection.pid()));
    EXPECT_EQ(ORVAKillUserConnOfSmb(ids.c_str()), 1);
    EXPECT_EQ(connection.endingSignal(), SIGTERM);
    EXPECT_TRUE(other.alive());
}

} // namespace
} // namespace orva
