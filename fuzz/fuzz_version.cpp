// The package's VERSION file and the version comparison over any bytes. The input is the package's
// VERSION file, read by the analysis against a fixed installed firmware in the scratch root: it
// ends with one of the analysis's own exit codes and never crashes. Split at its first NUL, the
// input is also two dotted versions: the comparison is antisymmetric and a version equals itself.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support.h"
#include "updater/update_run.h"
#include "updater/updater.h"

namespace {

void writeFile(const std::string &path, const std::string &content) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &root = orva::fuzz::scratchDir();
    static const bool installed = [&] {
        std::filesystem::create_directories(root + "/etc.defaults");
        std::filesystem::create_directories(root + "/volume1/upd@te");
        writeFile(root + "/etc.defaults/VERSION",
                  "unique=\"orvandel_ixp420_1hd\"\nmajorversion=\"2\"\n"
                  "minorversion=\"0\"\nbuildphase=\"3\"\nbuildnumber=\"220\"\n");
        writeFile(root + "/etc.defaults/orvainfo.conf", "unique=\"orvandel_ixp420_1hd\"\n");
        return true;
    }();
    (void)installed;

    std::string input(reinterpret_cast<const char *>(data), size);
    writeFile(root + "/volume1/upd@te/VERSION", input);
    orva::updater::startRun().updateDir = orva::hostPath("/volume1/upd@te");
    int code = ErrUPDTIAnalyze_WholeSystem();
    orva::fuzz::check(code == UPDT_OK || code == UPDT_ERR_READ_PATCH_VER || code == UPDT_ERR_READ_PATCH_MOD ||
                      code == UPDT_ERR_VERSION || code == UPDT_ERR_PATCH || code == UPDT_ERR_COMPANY ||
                      code == UPDT_ERR_DEFAULTFS || code == UPDT_ERR_NOMEM);

    const uint8_t *rest = data;
    size_t left = size;
    std::string a = orva::fuzz::takeField(rest, left);
    std::string b(reinterpret_cast<const char *>(rest), left);
    b = b.substr(0, b.find('\0'));
    orva::fuzz::check(sign(UPDTCompareVersion(a.c_str(), b.c_str())) ==
                      -sign(UPDTCompareVersion(b.c_str(), a.c_str())));
    orva::fuzz::check(UPDTCompareVersion(a.c_str(), a.c_str()) == 0);
    return 0;
}
