// The domain lists and wbinfo's answers. Every name is a line of the text without its line end
// ("\r\n" or "\n"), never empty, never holding a '\n'; machine accounts are left out when asked; a
// list written back with "\r\n" reads as the same names, and so does one with "\n" when no name
// ends in '\r'. A SID is one non-empty token without
// blanks; a uid is above 0.
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/orvawin/domain_lists.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (bool skipMachines : {false, true}) {
        const std::vector<std::string> names = orva::win::domainListNames(text, skipMachines);
        std::string crlf;
        std::string lf;
        bool plainEnds = true;
        for (const std::string &name : names) {
            check(!name.empty());
            check(name.find('\n') == std::string::npos);
            plainEnds = plainEnds && name.back() != '\r';
            check(!skipMachines || name.find('$') == std::string::npos);
            check(text.find(name) != std::string_view::npos);
            crlf += name + "\r\n";
            lf += name + "\n";
        }
        check(orva::win::domainListNames(crlf, skipMachines) == names);
        if (plainEnds) check(orva::win::domainListNames(lf, skipMachines) == names);
    }
    if (auto sid = orva::win::sidFromAnswer(text)) {
        check(!sid->empty());
        check(sid->find_first_of(" \t\r\n") == std::string::npos);
    }
    if (auto uid = orva::win::uidFromAnswer(text)) check(*uid > 0);
    return 0;
}
