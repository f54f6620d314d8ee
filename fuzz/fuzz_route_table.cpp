// The kernel's route table as the default-gateway reader takes it. The answer is the gateway of the
// first line that is a default route, and only lines before it can make the table malformed; what
// the file reader answers is what the table says.
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include <orva/error.h>

#include "sdk/orvanet1/net1_internal.h"
#include "support.h"

using namespace orva;
using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view table(reinterpret_cast<const char *>(data), size);
    const net1::GatewayLookup lookup = net1::findDefaultGateway(table);
    check(!(lookup.malformed && lookup.gateway));

    // Walk the lines after the header: every one before the answer parses and is no default route.
    size_t at = table.find('\n');
    bool decided = false;
    while (!decided && at != std::string_view::npos && at + 1 < table.size()) {
        const size_t start = at + 1;
        at = table.find('\n', start);
        const std::string_view line = table.substr(start, at == std::string_view::npos ? at : at - start);
        const auto route = net1::parseRouteLine(line);
        if (!route) {
            check(lookup.malformed);
            decided = true;
        } else if (net1::isDefaultRoute(*route)) {
            check(lookup.gateway && *lookup.gateway == route->gateway);
            decided = true;
        }
    }
    if (!decided) check(!lookup.malformed && !lookup.gateway);

    ::mkdir((scratchDir() + "/proc").c_str(), 0755);
    ::mkdir((scratchDir() + "/proc/net").c_str(), 0755);
    const std::string file = scratchDir() + "/proc/net/route";
    FILE *out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
    char buffer[20];
    const int answer = net1::ORVAILnxGetDefaultGateway(buffer, sizeof buffer);
    check(answer == (lookup.malformed ? -1 : 0));
    if (answer == 0) {
        std::string expected;
        if (lookup.gateway) {
            in_addr address{};
            address.s_addr = *lookup.gateway;
            expected = ::inet_ntoa(address);
        }
        check(expected == buffer);
    }
    return 0;
}
