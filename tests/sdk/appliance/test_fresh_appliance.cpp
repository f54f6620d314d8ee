// A fresh appliance as `orva-sim create appliance` makes it: the ordinary calls of every module work
// on it, with nothing added.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <orva/orva.h>

#include "platform/sim/factory.h"
#include "sandbox.h"

namespace orva {
namespace {

// Each test starts on an appliance that SetUp builds inside the sandbox, so the test body adds
// nothing before its first call.
class FreshApplianceTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        sim::createAppliance(sandbox.root(), ORVA_SOURCE_DIR "/data", ORVA_SIM_DD_PATH);
        sandbox.linkGuardedTools({"rm", "mv", "cp", "mkdir", "chmod", "chown"});
    }
};

TEST_F(FreshApplianceTest, EveryModulesOrdinaryCallsWork) {
    struct Call {
        const char *name;
        // The library's functions signal success differently, some with 1 and some with 0, so each
        // entry folds its own rule into one bool.
        std::function<bool()> works;
    };
    // The entries run in this order on one appliance, and later ones lean on earlier ones: the
    // group and the share both name alice, the share also names staff, and the quota is read for
    // alice. A new entry belongs after whatever it uses.
    const Call calls[] = {
        {"add a user",
         [] {
             ORVAUSER user = {1,
                              nullptr,
                              const_cast<char *>("alice"),
                              const_cast<char *>("wonderland"),
                              const_cast<char *>("Alice"),
                              0};
             return ORVAUserSet(1, &user, 1) == 1;
         }},
        {"add a group",
         [] {
             char *members[8];
             // The && keeps ORVAGroupSet from reading members unless the parse returned 1, since
             // the array starts uninitialised.
             return GROUPParseCreateParam("staff:alice", members, sizeof members) == 1 &&
                    ORVAGroupSet(ORVA_GROUP_ENUM_LOCAL, 1, nullptr, members) == 1;
         }},
        {"add a share on volume 1",
         [] {
             ORVASHARE share = {const_cast<char *>("photo"),
                                const_cast<char *>(""),
                                const_cast<char *>("/volume1/photo"),
                                const_cast<char *>(""),
                                const_cast<char *>("alice,@staff"),
                                const_cast<char *>(""),
                                ORVA_SHARE_RO,
                                1};
             return ORVAShareSet(1, nullptr, &share) == 1;
         }},
        {"set a key of the settings file", [] { return ORVAInfoSetKeyValue("workgroup", "HOME") == 0; }},
        {"read the user's quota",
         [] {
             float quota[2];
             return ORVAUserQuotaGet("alice", "/dev/md2", quota) == 0;
         }},
        {"list the volumes",
         [] {
             PORVAVOLINFOLIST volumes = ORVAVolInfoListGet(0);
             // True for a list of exactly two nodes. Each test guards the next dereference, and
             // the answer is taken before the list is freed.
             const bool two =
                 volumes != nullptr && volumes->next != nullptr && volumes->next->next == nullptr;
             ORVAVolInfoListFree(volumes);
             return two;
         }},
        {"read an array",
         [] {
             // Zeroed first, so iMounted can be 1 only if the call set it.
             ORVARAIDSTATUS status{};
             return ORVARaidVolStatusGet(2, &status) == 0 && status.iMounted == 1;
         }},
        {"read the MAC addresses from flash",
         [] {
             MACADDRBLOCK block{};
             return ORVAManutilGetMacAddr(&block) == 0 && block.rgbMac1[1] == 0x11;
         }},
        {"read the disk's write cache", [] { return BlORVADCacheIsWriteEnabled() == 0; }},
        {"read the host name",
         [] {
             char name[64];
             return ORVALnxGetHostname(name) == 1 && std::strcmp(name, "orva") == 0;
         }},
        {"read the time zone",
         [] {
             char zone[64];
             int needed = 0;
             return ORVAZoneGet(zone, sizeof zone, &needed) == 0 && std::strcmp(zone, "Asia/Taipei") == 0;
         }},
        {"read a schedule",
         [] {
             ORVASCHEDULE schedule{};
             return ORVAScheduleGet("/usr/orva/bin/dbmaint", &schedule) == 1;
         }},
        {"log an event and export it",
         [&] {
             // The chain stops at the first failure, so the file is read only after a successful
             // export. The tab and newline in the searched text pin the message to the end of its
             // line.
             return ORVALogSet(ORVA_LOG_CLASS_MANAGEMENT, ORVA_LOG_LEVEL_INFO, ORVA_EVENT_SHARE_CREATED,
                               "photo", nullptr, nullptr, nullptr) == 0 &&
                    ORVALogExport(ORVA_LOG_CLASS_MANAGEMENT, "/tmp/events.txt", nullptr) == 0 &&
                    sandbox.read("/tmp/events.txt").find("\tShare photo was created\n") != std::string::npos;
         }},
        {"export every category of the configuration backup",
         [] { return ORVASysbkpExport("/tmp/configbackup.qbk", ORVA_SYSBKP_EXPORT_ALL) == 0; }},
    };
    for (const Call &call : calls) {
        // Cleared before each call, so that a code shown in a failure message was not left by an
        // earlier entry.
        OLIBErrSet(0);
        // EXPECT lets the remaining entries run after a failure. The streamed text is evaluated
        // only on failure, after works() has returned, so it shows the error code and the syslog
        // as that call left them.
        EXPECT_TRUE(call.works()) << call.name << ": library error 0x" << std::hex << OLIBErrGet() << "\n"
                                  << (sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog")
                                                                          : "");
    }
}

} // namespace
} // namespace orva
