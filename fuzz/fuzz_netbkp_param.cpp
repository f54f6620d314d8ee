// The seven-item task text of ORVANetBackupSetParam over arbitrary input, up to its first NUL.
// Nothing may crash; a text of fewer than seven items is refused; otherwise the size query answers
// what the record needs, every text of the packed record lies inside the buffer and is its item (an
// empty item a NULL text), a buffer one byte short is refused and left as it was; and a record whose
// name the setter takes is written to the task file and read back with the same texts.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <orva/check.h>
#include <orva/error.h>
#include <orva/netbkp.h>

#include "support.h"

using namespace orva::fuzz;

namespace {

std::vector<std::string> items(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
        const size_t colon = text.find(':');
        out.emplace_back(text.substr(0, colon));
        if (colon == std::string_view::npos) return out;
        text.remove_prefix(colon + 1);
    }
}

bool inside(const char *text, const char *begin, const char *end) {
    return text >= begin && text < end && std::memchr(text, '\0', static_cast<size_t>(end - text)) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    const std::vector<std::string> parts = items(text);

    int needed = 0;
    const int query = ORVANetBackupSetParam(text.c_str(), nullptr, &needed);
    if (parts.size() < 7) {
        check(query == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    check(query == 0);
    size_t texts = 0;
    for (size_t i = 0; i < 5; ++i)
        texts += parts[i].size() + 1;
    check(needed == static_cast<int>(sizeof(ORVANETBKP) + texts));

    std::vector<ORVANETBKP> buffer(static_cast<size_t>(needed) / sizeof(ORVANETBKP) + 1);
    int exact = needed;
    check(ORVANetBackupSetParam(text.c_str(), buffer.data(), &exact) == 1);
    const char *begin = reinterpret_cast<const char *>(buffer.data()) + sizeof(ORVANETBKP);
    const char *end = reinterpret_cast<const char *>(buffer.data()) + needed;
    ORVANETBKP &record = buffer.front();
    check(inside(record.name, begin, end) && parts[0] == record.name);
    const char *slots[] = {record.bkp_server, record.bkp_ip, record.server_pass, record.last_bkp_time};
    for (size_t i = 0; i < 4; ++i) {
        if (parts[i + 1].empty()) {
            check(slots[i] == nullptr);
        } else {
            check(inside(slots[i], begin, end) && parts[i + 1] == slots[i]);
        }
    }

    std::vector<ORVANETBKP> small(buffer.size());
    std::memset(small.data(), 0x5A, small.size() * sizeof(ORVANETBKP));
    int tooSmall = needed - 1;
    check(ORVANetBackupSetParam(text.c_str(), small.data(), &tooSmall) == -1);
    check(OLIBErrGet() == OLIB_ERR_BUFFER_TOO_SMALL);
    for (size_t i = 0; i < small.size() * sizeof(ORVANETBKP); ++i)
        check(reinterpret_cast<const unsigned char *>(small.data())[i] == 0x5A);

    // A task the setter takes reads back as it was given: a new task, without a last run.
    if (record.bkp_server == nullptr || BlOLIBIsShareName(record.name) != 1) return 0;
    ::mkdir((scratchDir() + "/etc").c_str(), 0755);
    ::mkdir((scratchDir() + "/tmp").c_str(), 01777); // the task file has a lock of its own
    const std::string path = scratchDir() + SZF_NETBKP_CONF;
    ::unlink(path.c_str());
    const int set = ORVANetBackupSet(nullptr, &record, NETBKP_OPT_SKIP_SCHEDULE, nullptr);
    bool lineEnd = false;
    for (size_t i = 1; i <= 3; ++i)
        lineEnd = lineEnd || parts[i].find_first_of("\r\n") != std::string::npos;
    check(set == (lineEnd ? -1 : 1));
    check(!temporaryLeft(path));
    if (set != 1) return 0;
    int readNeeded = 0;
    check(ORVANetBackupGet(record.name, nullptr, 0, &readNeeded, NETBKP_OPT_SKIP_SCHEDULE, nullptr) == 0);
    std::vector<ORVANETBKP> read(static_cast<size_t>(readNeeded) / sizeof(ORVANETBKP) + 1);
    check(ORVANetBackupGet(record.name, read.data(), readNeeded, &readNeeded, NETBKP_OPT_SKIP_SCHEDULE,
                           nullptr) == 1);
    const ORVANETBKP &back = read.front();
    auto same = [](const char *stored, const char *given) {
        return std::string(stored) == (given ? given : "");
    };
    check(same(back.name, record.name) && same(back.bkp_server, record.bkp_server) &&
          same(back.bkp_ip, record.bkp_ip) && same(back.server_pass, record.server_pass));
    check(same(back.last_bkp_time, "") && back.last_bkp_status == 0 && back.ssh == (record.ssh != 0 ? 1 : 0));
    return 0;
}
