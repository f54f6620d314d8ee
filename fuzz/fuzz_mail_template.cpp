// The mail template copier and the subject and body split: any template file gives a section
// whose lines have no trailing blanks, or NOT_FOUND, and the split never writes past its buffers.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <orva/error.h>

#include "sdk/orvamail/mail_internal.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string tag = takeField(data, size);
    const std::string path = writeInput(data, size);
    FILE *in = std::fopen(path.c_str(), "r");
    if (in == nullptr) std::abort();
    std::string section;
    const orva::Status status = orva::mail::copySection(in, tag, section);
    std::fclose(in);
    check(status.ok() || status.code() == OLIB_ERR_NOT_FOUND);
    if (!status.ok()) return 0;
    for (size_t at = 0; at < section.size();) {
        const size_t end = section.find('\n', at);
        check(end != std::string::npos);
        check(end == at || (section[end - 1] != ' ' && section[end - 1] != '\t' && section[end - 1] != '\r'));
        at = end + 1;
    }
    orva::mail::replacePlaceholders(section, {{"%A%", "value"}, {tag, "x"}});
    for (int bodySize : {1, 64, 4096}) {
        std::vector<char> subject(65, '#'), body(static_cast<size_t>(bodySize) + 1, '#');
        (void)orva::mail::ORVAMailIReadSubjectBody(section, subject.data(), 64, body.data(), bodySize);
        check(subject[64] == '#' && body[static_cast<size_t>(bodySize)] == '#');
        check(std::strlen(subject.data()) < 64 && std::strlen(body.data()) < static_cast<size_t>(bodySize));
    }
    return 0;
}
