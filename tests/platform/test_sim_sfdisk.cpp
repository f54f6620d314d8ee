// The appliance's sfdisk stand-in against what its callers rely on: the internal-disk layout, the
// backup and share disk entries, emptying, the fresh boot record and the one-line listing, on sparse
// images that Debian's sfdisk reads back as a peer; and the refusals that keep it inside the root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "base/shell.h"
#include "disk_tools.h"
#include "disks.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::Sandbox;

constexpr unsigned long long kSector = 512;
// A 2 GB disk and the largest disk an MBR describes to its last sector (2 TiB).
constexpr unsigned long long kSmallDisk = 3906250;
constexpr unsigned long long kMbrDisk = 4294967296ULL;

struct Entry {
    unsigned long long start, sectors;
    std::string type;
    bool operator==(const Entry &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Entry &e) {
    return out << "{" << e.start << ", " << e.sectors << ", " << e.type << "}";
}

class SimSfdiskTest : public ::testing::Test {
  protected:
    // A blank root holding a blank and a dot, so an unquoted path shows.
    Sandbox sandbox{"root with blank.d-"};

    void SetUp() override { test::installDiskTools(sandbox); }

    std::string host(const std::string &appliance) const { return sandbox.path(appliance); }

    void makeDisk(const std::string &node, unsigned long long sectors) {
        test::makeDiskImage(sandbox, node, sectors);
    }

    // Runs a command line through the shell; the exit status, or -1 for a death by a signal.
    int run(const std::string &command, std::string *err = nullptr) {
        std::string errFile = host("/.sfdisk-stderr");
        int status = runShellStatus(command + " 2>" + shellQuote(errFile));
        if (err != nullptr) *err = sandbox.read("/.sfdisk-stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The appliance's partitioning tool at its path, on a disk, as the disk module types it.
    int sfdisk(const std::string &options, const std::string &disk = "/dev/sda", std::string *err = nullptr) {
        return run(shellQuote(host("/sbin/sfdisk")) + " " + options + " " + shellQuote(host(disk)), err);
    }

    // The table as Debian's sfdisk reads it back.
    std::map<int, Entry> peerTable(const std::string &disk = "/dev/sda") {
        std::map<int, Entry> table;
        for (const auto &e : test::readPartitionTable(sandbox, disk)) {
            char type[8];
            std::snprintf(type, sizeof type, "%x", e.type);
            table[e.number] = {e.start, e.size, type};
        }
        return table;
    }

    // The listing line the disk module reads with popen().
    std::string listing(int number, const std::string &disk = "/dev/sda") {
        auto out = captureShell(shellQuote(host("/sbin/sfdisk")) + " -l -uS -N" + std::to_string(number) +
                                " " + shellQuote(host(disk)));
        EXPECT_TRUE(out.succeeded());
        return out.output;
    }

    std::string bootSector(const std::string &disk = "/dev/sda") {
        std::string data(512, '\0');
        int fd = ::open(host(disk).c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, data.data(), data.size(), 0), 512);
        ::close(fd);
        return data;
    }

    void writeInternalLayout(const std::string &disk = "/dev/sda") {
        ASSERT_EQ(sfdisk("-M1", disk), 0);
        ASSERT_EQ(sfdisk("-N1 -uS -q -f -j63 -z1574307 -tfd -F", disk), 0);
        ASSERT_EQ(sfdisk("-N2 -uS -q -f -j0 -z787185 -tfd -F", disk), 0);
        ASSERT_EQ(sfdisk("-N3 -uS -q -f -j273105 -z-1 -tfd -F", disk), 0);
    }
};

TEST_F(SimSfdiskTest, InternalDiskLayoutIsWrittenListedAndLogged) {
    makeDisk("/dev/sda", kSmallDisk);
    std::string disk = shellQuote(host("/dev/sda"));
    std::string tool = shellQuote(host("/sbin/sfdisk"));
    // As the disk module runs them: the reset bare, the entries at the tool's path, output sent away.
    EXPECT_EQ(run("sfdisk -M1 " + disk), 0);
    EXPECT_EQ(run(tool + " -N1 -uS -q -f -j63 -z1574307 -tfd -F " + disk + " > /dev/null 2>&1"), 0);
    EXPECT_EQ(run(tool + " -N2 -uS -q -f -j0 -z787185 -tfd -F " + disk + " > /dev/null 2>&1"), 0);
    EXPECT_EQ(run(tool + " -N3 -uS -q -f -j273105 -z-1 -tfd -F " + disk + " >/dev/null 2>&1"), 0);

    std::map<int, Entry> expected = {
        {1, {63, 1574307, "fd"}}, {2, {1574370, 787185, "fd"}}, {3, {2634660, kSmallDisk - 2634660, "fd"}}};
    EXPECT_EQ(peerTable(), expected);
    EXPECT_EQ(listing(1), "/dev/sda1 63 1574369 1574307 fd \n");
    EXPECT_EQ(listing(2), "/dev/sda2 1574370 2361554 787185 fd \n");
    EXPECT_EQ(listing(3), "/dev/sda3 2634660 3906249 1271590 fd \n");
    EXPECT_EQ(listing(4), ""); // no entry: no output, and no failure

    EXPECT_EQ(test::diskToolCalls(sandbox, "sfdisk"),
              (std::vector<std::string>{
                  "sfdisk -M1 /dev/sda", "/sbin/sfdisk -N1 -uS -q -f -j63 -z1574307 -tfd -F /dev/sda",
                  "/sbin/sfdisk -N2 -uS -q -f -j0 -z787185 -tfd -F /dev/sda",
                  "/sbin/sfdisk -N3 -uS -q -f -j273105 -z-1 -tfd -F /dev/sda",
                  "/sbin/sfdisk -l -uS -N1 /dev/sda", "/sbin/sfdisk -l -uS -N2 /dev/sda",
                  "/sbin/sfdisk -l -uS -N3 /dev/sda", "/sbin/sfdisk -l -uS -N4 /dev/sda"}));
}

TEST_F(SimSfdiskTest, BackupAndShareDiskEntriesRunToTheDisksEnd) {
    struct Case {
        std::string options;
        std::optional<unsigned long long> start; // none: the tool's choice
        std::string type;
    };
    const Case cases[] = {
        {"-N1 -uS -q -f --no-reread -o16065 -z-1 -t83 -F", 16065, "83"},
        {"-N1 -uS -q -f --no-reread -o0 -z-1 -tb -F", std::nullopt, "b"},
        {"-N1 -uS -q -f --no-reread -o0 -z-1 -t83 -F", std::nullopt, "83"},
    };
    for (const auto &c : cases) {
        makeDisk("/dev/sdb", kSmallDisk);
        ASSERT_EQ(sfdisk("-M0", "/dev/sdb"), 0) << c.options;
        ASSERT_EQ(sfdisk(c.options, "/dev/sdb"), 0) << c.options;
        auto table = peerTable("/dev/sdb");
        ASSERT_EQ(table.size(), 1u) << c.options;
        const Entry &e = table[1];
        if (c.start) {
            EXPECT_EQ(e.start, *c.start) << c.options;
        }
        EXPECT_EQ(e.start + e.sectors, kSmallDisk) << c.options;
        EXPECT_EQ(e.type, c.type) << c.options;
    }
}

TEST_F(SimSfdiskTest, ShareDiskEntryStartsAfterTheEntriesLeftOnTheDisk) {
    makeDisk("/dev/sda", kSmallDisk);
    writeInternalLayout();
    ASSERT_EQ(sfdisk("-N3 -q -f --no-reread -o0 -z0 -t0 -F -D"), 0);
    ASSERT_EQ(sfdisk("-N4 -uS -q -f --no-reread -o0 -z-1 -t83 -F"), 0);
    auto table = peerTable();
    ASSERT_EQ(table.count(4), 1u);
    EXPECT_GE(table[4].start, 1574370u + 787185u);
    EXPECT_EQ(table[4].start + table[4].sectors, kSmallDisk);
}

TEST_F(SimSfdiskTest, EmptyingRemovesOnlyThatEntry) {
    makeDisk("/dev/sda", kSmallDisk);
    writeInternalLayout();
    auto before = peerTable();
    // With and without -uS, -D as the disk module adds it; an entry already empty is no failure.
    ASSERT_EQ(sfdisk("-N2 -q -f --no-reread -o0 -z0 -t0 -F -D"), 0);
    ASSERT_EQ(sfdisk("-N4 -uS -q -f --no-reread -o0 -z0 -t0 -F"), 0);
    before.erase(2);
    EXPECT_EQ(peerTable(), before);
    EXPECT_EQ(listing(2), "");
    ASSERT_EQ(sfdisk("-N2 -q -f --no-reread -o0 -z0 -t0 -F -D"), 0);
    EXPECT_EQ(peerTable(), before);
}

TEST_F(SimSfdiskTest, FreshBootRecordKeepsTheEntries) {
    makeDisk("/dev/sda", kSmallDisk);
    writeInternalLayout();
    auto table = peerTable();
    // Boot code and a broken signature, as a foreign disk may carry them.
    std::string junk(446, 'J');
    junk += bootSector().substr(446, 64) + "XY";
    int fd = ::open(host("/dev/sda").c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 0), 512);
    ::close(fd);

    for (const char *option : {"-M0", "-M1"}) {
        ASSERT_EQ(sfdisk(option), 0) << option;
        std::string sector = bootSector();
        EXPECT_EQ(sector.substr(0, 446), std::string(446, '\0')) << option;
        EXPECT_EQ(sector.substr(446, 64), junk.substr(446, 64)) << option;
        EXPECT_EQ(sector.substr(510), "\x55\xAA") << option;
        EXPECT_EQ(peerTable(), table) << option;
    }

    // On a blank disk the fresh record is an empty table the real tool accepts.
    makeDisk("/dev/sdc", kSmallDisk);
    ASSERT_EQ(sfdisk("-M1", "/dev/sdc"), 0);
    EXPECT_TRUE(captureShell(test::hostSfdisk() + " --dump " + shellQuote(host("/dev/sdc"))).succeeded());
    EXPECT_TRUE(peerTable("/dev/sdc").empty());
    EXPECT_EQ(listing(1, "/dev/sdc"), "");
}

TEST_F(SimSfdiskTest, SizesOfADiskAtTheMbrsLimitAreListedWhole) {
    makeDisk("/dev/sdd", kMbrDisk);
    writeInternalLayout("/dev/sdd");
    unsigned long long data = kMbrDisk - 2634660; // past 2^31: read as a 64-bit number
    EXPECT_EQ(peerTable("/dev/sdd")[3], (Entry{2634660, data, "fd"}));
    std::string line = listing(3, "/dev/sdd");
    EXPECT_EQ(line, "/dev/sdd3 2634660 4294967295 " + std::to_string(data) + " fd \n");
    EXPECT_LE(line.size(), 63u);
}

TEST_F(SimSfdiskTest, BadCallsFailAndChangeNothing) {
    makeDisk("/dev/sda", kSmallDisk);
    writeInternalLayout();
    ASSERT_EQ(sfdisk("-N2 -q -f --no-reread -o0 -z0 -t0 -F -D"), 0);
    auto before = peerTable();
    const char *cases[] = {
        "-N1 -uS -q -f -j63 -z100 -F",                  // no type
        "-N1 -uS -q -f -j63 -o63 -z100 -tfd -F",        // a gap and a start
        "-N5 -uS -q -f -j0 -z100 -tfd -F",              // no primary entry
        "-N1 -uC -q -f -j63 -z100 -tfd -F",             // cylinders
        "-N1 -uS -q -f -j63 -zabc -tfd -F",             // no number
        "-N1 -uS -q -f -j63 -z100 -tzz -F",             // no hexadecimal type
        "-N1 -uS -q -x -j63 -z100 -tfd -F",             // an unknown option
        "-N3 -uS -q -f -j0 -z100 -tfd -F",              // entry 2, the place to follow, is empty
        "-N4 -uS -q -f -j0 -z99999999 -tfd -F",         // past the disk's end: the real tool refuses
        "-N4 -uS -q -f --no-reread -o100 -z-1 -t83 -F", // inside entry 1: the real tool refuses
        "-M2",
        "-l -uS",
    };
    for (const char *options : cases) {
        std::string err;
        EXPECT_EQ(sfdisk(options, "/dev/sda", &err), 1) << options;
        EXPECT_NE(err, "") << options;
        EXPECT_EQ(peerTable(), before) << options;
    }
}

TEST_F(SimSfdiskTest, RefusesEveryDiskOutsideTheRoot) {
    makeDisk("/dev/sda", kSmallDisk);
    writeInternalLayout();
    // A disk image beside the root, reached by a link, a "..", or its own path.
    test::CanaryDisk canary(sandbox);
    std::string outside = canary.path();
    std::string leaf = outside.substr(outside.rfind('/') + 1);
    ASSERT_EQ(::symlink(outside.c_str(), host("/dev/sdb").c_str()), 0);

    const std::string operands[] = {
        outside,
        "/dev/sda", // the appliance's path, which here is the host's own disk
        host("/dev/../../") + leaf,
        host("/dev/sdb"),  // a link out of the root
        host("/dev/sda1"), // a partition is no disk
        host("/dev/hdb"),  // no disk of this appliance
    };
    for (const auto &operand : operands) {
        for (const char *options : {"-M1", "-N1 -uS -q -f -j63 -z100 -t83 -F",
                                    "-N1 -q -f --no-reread -o0 -z0 -t0 -F -D", "-l -uS -N1"}) {
            std::string err;
            EXPECT_EQ(run(shellQuote(host("/sbin/sfdisk")) + " " + options + " " + shellQuote(operand), &err),
                      1)
                << options << " " << operand;
            EXPECT_NE(err.find("refused"), std::string::npos) << err;
        }
    }
    EXPECT_TRUE(canary.unchanged());
    // The log shows the refused calls with the paths as given.
    auto calls = test::diskToolCalls(sandbox, "sfdisk");
    EXPECT_EQ(calls.back(), "/sbin/sfdisk -l -uS -N1 /dev/hdb");
}

TEST_F(SimSfdiskTest, RefusesToRunWithoutARoot) {
    makeDisk("/dev/sda", kSmallDisk);
    std::string before = bootSector();
    std::string err;
    EXPECT_EQ(
        run("ORVA_ROOT= " + shellQuote(host("/sbin/sfdisk")) + " -M1 " + shellQuote(host("/dev/sda")), &err),
        1);
    EXPECT_NE(err.find("ORVA_ROOT"), std::string::npos) << err;
    EXPECT_EQ(bootSector(), before);
}

TEST_F(SimSfdiskTest, ScriptedFailuresStrikeTheFirstMatchingCall) {
    makeDisk("/dev/sda", kSmallDisk);
    test::scriptDiskTool(sandbox, "sfdisk", "fail 3", "-M1 *");
    test::scriptDiskTool(sandbox, "sfdisk", "kill SIGKILL", "-N2 *");
    std::string before = bootSector();
    EXPECT_EQ(sfdisk("-M1"), 3);
    EXPECT_EQ(bootSector(), before); // nothing done
    EXPECT_EQ(sfdisk("-M1"), 0);     // the script is used up
    ASSERT_EQ(sfdisk("-N1 -uS -q -f -j63 -z1574307 -tfd -F"), 0);
    // Killed: the caller's shell dies with the tool, as the appliance's shell shows it.
    int status = runShellStatus(shellQuote(host("/sbin/sfdisk")) + " -N2 -uS -q -f -j0 -z787185 -tfd -F " +
                                shellQuote(host("/dev/sda")) + " > /dev/null 2>&1");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(peerTable().count(2), 0u);
}

} // namespace
} // namespace orva
