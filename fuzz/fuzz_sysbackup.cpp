// The configuration-backup reader. Every category reads its body with the typed-value readers, up
// to the end of the body. The import must agree with the whole-file check: a file the check refuses
// reaches no category, and in a file it accepts every body reads through whole. Nothing may be read
// or returned past the stored bytes (the sanitizers watch that).
#include <orva/sysbackup.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"
#include "support.h"

using namespace orva::fuzz;
namespace sysbkp = orva::sysbkp;

namespace {

int categoriesCalled = 0;
bool categoryFailed = false;

int noExport(int) {
    return -1;
}

int readBody(int fd) {
    ++categoriesCalled;
    struct stat st;
    check(::fstat(fd, &st) == 0);
    for (;;) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at == st.st_size) return 0;
        unsigned char type[4];
        if (::pread(fd, type, sizeof type, at) != static_cast<ssize_t>(sizeof type)) break;
        if (type[0] == 0 && type[1] == 0 && type[2] == 0 && type[3] == 2) {
            long value = 0;
            if (sysbkp::ORVASysbkpIReadLong(fd, &value) != 0) break;
        } else {
            char *text = nullptr;
            if (sysbkp::ORVASysbkpIReadString(fd, &text) != 0) break;
            check(text != nullptr);
            std::free(text);
        }
    }
    categoryFailed = true;
    return -1;
}

sysbkp::ApplyStep readWholeBody(int fd, int) {
    if (readBody(fd) != 0) return {};
    return [](int) { return 0; };
}

int servicesOk() {
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        ::mkdir((scratchDir() + "/tmp").c_str(), 0700);
        for (int i = 0; i < sysbkp::kCategoryCount; ++i)
            sysbkp::setCategoryFunctions(sysbkp::categoryTable[i].id, noExport, readWholeBody);
        sysbkp::setServiceControl(servicesOk, servicesOk);
        return true;
    }();
    (void)ready;
    const std::string path = writeInput(data, size, "configbackup.qbk");
    // The length chooses the categories, so that skipped bodies are fuzzed too.
    const int mask = (size & 1) != 0 ? 0x1fffffb : 0x155555b;

    orva::UniqueFd fd(::open(path.c_str(), O_RDONLY));
    check(fd.ok());
    const bool sound = sysbkp::checkBackupFile(fd.get(), mask);

    categoriesCalled = 0;
    categoryFailed = false;
    const int rc = ORVASysbkpImport("/configbackup.qbk", mask, 0);
    if (!sound) check(rc == -1 && categoriesCalled == 0);
    if (sound) check(rc == 0 && !categoryFailed);
    check(!exists(scratchDir() + "/tmp/importprocess"));
    return 0;
}
