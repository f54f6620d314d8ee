// The start scripts around volume changes: the indexer and thumbnail scripts, the network services
// stopped and started with them, and the printer daemon's restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/volservice.h>

#include "sandbox.h"
#include "services.h"

namespace orva {
namespace {

// Every start script is a fake that records its name and argument, so the tests read the order of
// stops and starts from services.calls(). That list grows over the whole test and is not reset
// between steps.
class ServiceControlTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        sandbox.write(SZF_ORVAINFO, "runsamba=\"no\"\n");
        // The event log the service control writes to.
        sandbox.mkdir("/var/log");
    }
    test::ServiceFakes services{sandbox};
};

TEST_F(ServiceControlTest, EachCodeRunsItsScriptWithTheWordOfTheKind) {
    struct Case {
        int code, kind;
        const char *call;
    } cases[] = {
        {20, 1, "S04crond.sh stop"},        {20, 2, "S04crond.sh start"},
        {21, 1, "S66orvaindexd.sh stop"},   {21, 2, "S66orvaindexd.sh start"},
        {22, 1, "S77orvamkthumbd.sh stop"}, {22, 2, "S77orvamkthumbd.sh start"},
        {23, 1, "S20pgsql.sh stop"},        {23, 2, "S20pgsql.sh start"},
    };
    // All eight calls run before the list is compared, so the check covers their order and that
    // each code ran exactly one script.
    for (const Case &c : cases)
        EXPECT_EQ(ORVAServiceRcAct(c.code, c.kind), 0) << c.call;
    std::vector<std::string> expected;
    for (const Case &c : cases)
        expected.push_back(c.call);
    EXPECT_EQ(services.calls(), expected);

    // 19 and 24 lie just outside the codes 20 to 23, and kinds 0 and 3 just outside 1 (stop) and 2
    // (start). The error is cleared in each round so that one left by the previous pair cannot
    // satisfy the check.
    for (auto [code, kind] : std::vector<std::pair<int, int>>{{19, 1}, {24, 2}, {21, 0}, {21, 3}, {-1, -1}}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAServiceRcAct(code, kind), -1) << code << " " << kind;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    // The list is unchanged, so refused pairs ran no script at all.
    EXPECT_EQ(services.calls(), expected);
}

TEST_F(ServiceControlTest, AScriptCountsAsRunWhateverItsExitStatusButAMissingOneFails) {
    // This replaces the working fake with one that exits with 3. The call still returns 0, so a
    // caller learns only that the script could be run, not that it succeeded.
    sandbox.install(test::FakeTool("S66orvaindexd.sh").at("/usr/orva/etc/rc.d/S66orvaindexd.sh").exits(3));
    EXPECT_EQ(ORVAServiceRcAct(21, 1), 0);
    ASSERT_EQ(::unlink(sandbox.path("/usr/orva/etc/rc.d/S77orvamkthumbd.sh").c_str()), 0);
    EXPECT_EQ(ORVAServiceRcAct(22, 1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COMMAND);
}

TEST_F(ServiceControlTest, AVolumeChangeStopsTheNetworkServicesThenTheIndexerAndThumbnails) {
    ASSERT_EQ(ORVAServiceActAll(1), 0);
    std::vector<std::string> stop = services.calls();
    // Without two entries, end() - 2 below would point before the beginning of the vector.
    ASSERT_GE(stop.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(stop.end() - 2, stop.end()),
              (std::vector<std::string>{"S66orvaindexd.sh stop", "S77orvamkthumbd.sh stop"}));
    // The network services went first: the databases among them.
    EXPECT_NE(std::find(stop.begin(), stop.end(), "S20pgsql.sh stop"), stop.end());

    ASSERT_EQ(ORVAServiceActAll(2), 0);
    std::vector<std::string> all = services.calls();
    // The list still holds the stop calls, so its last two entries are the end of the start run.
    // The indexer and thumbnail scripts come last in both directions; starting does not reverse
    // the order of stopping.
    EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
              (std::vector<std::string>{"S66orvaindexd.sh start", "S77orvamkthumbd.sh start"}));
    EXPECT_TRUE(services.running("S20pgsql.sh"));
    EXPECT_TRUE(services.running("S66orvaindexd.sh"));

    // Another kind touches no network service and fails at the scripts.
    const size_t before = services.calls().size();
    // The -1 comes with no new entry in the call list, so an unknown kind leaves all the services
    // as they were.
    EXPECT_EQ(ORVAServiceActAll(3), -1);
    EXPECT_EQ(services.calls().size(), before);
}

TEST_F(ServiceControlTest, OnlyCodeThreeRestartsThePrinterDaemon) {
    // Any call recorded for code 2 would also spoil the exact list expected for code 3, where a
    // restart is one stop followed by one start.
    EXPECT_EQ(ORVAServiceRestartfromVolumeNone(2), -1);
    EXPECT_TRUE(services.calls().empty());
    EXPECT_EQ(ORVAServiceRestartfromVolumeNone(3), 0);
    EXPECT_EQ(services.calls(), (std::vector<std::string>{"S55lpd.sh stop", "S55lpd.sh start"}));
}

} // namespace
} // namespace orva
