// orva-sim: builds and inspects a simulated appliance (the root is --root DIR or ORVA_ROOT).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/sim/appliance.h"
#include "platform/sim/factory.h"
#include "platform/sim/faults.h"

namespace {

// Returns the exit status 2, so that a caller can hand it straight on; failures during the work
// itself end with 1.
int usage() {
    std::fprintf(
        stderr,
        "usage: orva-sim [--root DIR] COMMAND\n"
        "  create appliance             build a whole fresh appliance in a new or empty root: the\n"
        "                               eight-partition RedBoot flash and the files every module reads\n"
        "  create redboot|junior|msys   build the flash of a board under the root\n"
        "  fis                          print the FIS directory (DiskOnChip: the partition table)\n"
        "  checksum                     print the checksum of the whole chip\n"
        "  reboot                       what a reboot does: windows from the FIS directory, /tmp emptied\n"
        "  fault POINT NTH HOW          make the NTH call at POINT fail with HOW\n"
        "  fault list | fault clear     show or disarm the armed faults\n");
    return 2;
}

std::string myDirectory() {
    char self[PATH_MAX];
    // readlink adds no end mark, so the string below is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) throw std::runtime_error("cannot find this program's directory");
    std::string path(self, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

// The stand-in dd is built and installed beside this program.
std::string ddBesideMe() {
    return myDirectory() + "/orva-sim-dd";
}

// The data the library uses, found as the library finds it: beside this program ("<bindir>/../share/orva",
// which the build tree has too), else at the configured place.
std::string dataDirectory() {
    // The folder beside the program wins over the configured one, and the first that holds
    // texts/enu/events is taken.
    for (const std::string &dir : {myDirectory() + "/../share/orva", std::string(ORVA_DATADIR)})
        if (std::filesystem::exists(dir + "/texts/enu/events")) return dir;
    throw std::runtime_error("no installed data (share/orva/texts/enu/events) beside " + myDirectory() +
                             " or in " + ORVA_DATADIR);
}

// A fresh appliance is made only where nothing stands yet: its files would replace what they meet.
void requireEmpty(const std::string &root) {
    // A root that does not exist yet passes.
    std::error_code ec;
    if (std::filesystem::exists(root, ec) && !std::filesystem::is_empty(root, ec))
        throw std::runtime_error(root + " is not empty: a fresh appliance needs a new or empty directory");
}

// Needs at least one argument, which main has checked. Each command is matched together with its
// number of arguments, so "fis x" falls through to the usage text. Failures of the work arrive as
// exceptions, which main reports.
int run(const std::string &root, const std::vector<std::string> &args) {
    const std::string &command = args[0];
    if (command == "create" && args.size() == 2) {
        if (args[1] == "appliance") {
            // The check comes before the build, so that a refused root keeps its files as they
            // were. The flash-only commands below run without it.
            requireEmpty(root);
            orva::sim::createAppliance(root, dataDirectory(), ddBesideMe());
        } else if (args[1] == "redboot") {
            orva::sim::createRedBoot(root, orva::sim::eightPartitionLayout(), ddBesideMe());
        } else if (args[1] == "junior") {
            orva::sim::createRedBoot(root, orva::sim::juniorLayout(), ddBesideMe());
        } else if (args[1] == "msys") {
            orva::sim::createMsys(root, orva::sim::defaultMsysLayout(), ddBesideMe());
        } else {
            return usage();
        }
        return 0;
    }
    if (command == "fis" && args.size() == 1) {
        std::fputs(orva::sim::formatPartitionTable(orva::sim::partitionTable(root)).c_str(), stdout);
        return 0;
    }
    if (command == "checksum" && args.size() == 1) {
        std::printf("%s\n", orva::sim::formatChecksum(orva::sim::chipChecksum(root)).c_str());
        return 0;
    }
    if (command == "reboot" && args.size() == 1) {
        orva::sim::reboot(root);
        return 0;
    }
    if (command == "fault" && args.size() == 2 && args[1] == "list") {
        // Prints one fault a line, and nothing when none is armed.
        for (const auto &fault : orva::sim::listFaults(root))
            std::printf("%s\n", fault.c_str());
        return 0;
    }
    if (command == "fault" && args.size() == 2 && args[1] == "clear") {
        orva::sim::clearFaults(root);
        return 0;
    }
    if (command == "fault" && args.size() == 4) {
        char *end = nullptr;
        long nth = std::strtol(args[2].c_str(), &end, 10);
        // The whole word must be a number: "3x" stops at the 'x' and is refused, and an empty word
        // reads as 0 and fails the lower bound. The upper bound keeps the cast to int exact.
        if (*end != '\0' || nth < 1 || nth > INT_MAX) return usage();
        orva::sim::armFault(root, args[1], static_cast<int>(nth), args[3]);
        return 0;
    }
    return usage();
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root;
    if (const char *env = std::getenv("ORVA_ROOT")) root = env;
    // --root wins over ORVA_ROOT, but only as the first argument. Without a directory after it, it
    // stays in args and is taken for a command.
    if (args.size() >= 2 && args[0] == "--root") {
        root = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // The root no longer depends on the working directory: "../box/" given in "/srv/sim" becomes
    // "/srv/box/", and the loop below takes off the last slash. Symbolic links are not resolved.
    if (!root.empty()) root = std::filesystem::absolute(root).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // Asked before the root, so that a bare call prints the usage text even where no root is set.
    if (args.empty()) return usage();
    // Compared after normalising, so "/tmp/.." is refused as well as "/". The loop above leaves a
    // single slash standing for this test.
    if (root.empty() || root == "/") {
        std::fprintf(stderr, "orva-sim: no appliance root: give --root DIR or set ORVA_ROOT (never /)\n");
        return 2;
    }
    try {
        // Both the throws in this file and those of the simulator's functions end as one message
        // line and status 1.
        return run(root, args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "orva-sim: %s\n", e.what());
        return 1;
    }
}
