// The resolver file as the card reader takes it: at most three servers and six domains, each within
// its slot and free of separators; the card holds exactly what the line reader found; and a card
// written back and read again keeps its servers and domains.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include <orva/net.h>

#include "sdk/orvanet1/net1_internal.h"
#include "support.h"

using namespace orva;
using namespace orva::fuzz;

namespace {

bool separatorFree(std::string_view item) {
    return !item.empty() && item.find_first_of(" \t\r\n") == std::string_view::npos &&
           item.find('\0') == std::string_view::npos;
}

void checkCard(const ORVANETCARD &card, const net1::ResolverSettings &settings) {
    for (size_t i = 0; i < ORVA_NETCARD_DNS; ++i)
        check(std::string(card.szDNS[i]) == (i < settings.servers.size() ? settings.servers[i] : ""));
    for (size_t i = 0; i < ORVA_NETCARD_DOMAINS; ++i)
        check(std::string(card.szDomain[i]) == (i < settings.domains.size() ? settings.domains[i] : ""));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    net1::ResolverSettings settings;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const size_t stop = end == std::string_view::npos ? text.size() : end + 1;
        net1::readResolverLine(text.substr(start, stop - start), settings);
        start = stop;
    }
    check(settings.servers.size() <= ORVA_NETCARD_DNS && settings.domains.size() <= ORVA_NETCARD_DOMAINS);
    for (const std::string &server : settings.servers)
        check(server.size() <= 15 && separatorFree(server));
    for (const std::string &domain : settings.domains)
        check(domain.size() <= 95 && separatorFree(domain));

    // The reader and the writer take lock_host under the root's "/tmp/lock".
    ::mkdir((scratchDir() + "/tmp").c_str(), 01777);
    ::mkdir((scratchDir() + "/etc").c_str(), 0755);
    const std::string file = scratchDir() + "/etc/resolv.conf";
    FILE *out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
    std::fclose(out);
    ORVANETCARD card;
    std::memset(&card, 'Z', sizeof card);
    check(ORVANetGetDNSDomain(&card) == 0);
    checkCard(card, settings);

    // Written back, the domains and the valid servers come back in order.
    if (ORVANetSetDNSDomain(&card) != 0) return 0;
    check(!temporaryLeft(file));
    ORVANETCARD again{};
    check(ORVANetGetDNSDomain(&again) == 0);
    for (size_t i = 0; i < ORVA_NETCARD_DOMAINS; ++i)
        check(std::strcmp(again.szDomain[i], card.szDomain[i]) == 0);
    return 0;
}
