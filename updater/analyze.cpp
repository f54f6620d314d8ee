// Whether the unpacked package may be installed over the firmware in place, and which one-time
// configuration migrations the new firmware needs.
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>

#include <orva/keyvalue.h>

#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "updater/update_run.h"
#include "updater/updater.h"

namespace {

constexpr const char *kSource = "updater";
constexpr const char *kWholeSystem = "ErrUPDTIAnalyze_WholeSystem";
constexpr const char *kInstalledVersion = "/etc.defaults/VERSION";
constexpr const char *kDefaultFsKey = "defaultfs";

// Present, not empty, a regular file that its owner may read.
bool isUsableFile(const orva::HostPath &path) {
    // The mask keeps the file type bits and the owner's read bit. Mode 0100644 is 0x81A4 and gives
    // 0x8100; mode 0100200 is 0x8080 and gives 0x8000, which is refused. A symlink is judged by
    // its target, since stat follows it.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_size != 0 && (st.st_mode & 0xF100) == 0x8100;
}

orva::HostPath inUpdateDir(const char *name) {
    return orva::updater::currentRun().updateDir + "/" + name;
}

// A missing key, an unreadable file and a value too long for the buffer all give false, so a
// caller never goes on with a shortened value.
bool readKey(const orva::HostPath &path, const char *key, char *buffer, int size) {
    const auto value = orva::keyfile::readValue(path, key, size);
    return value && value->found &&
           orva::text::copyToBuffer(value->value, buffer, size, orva::text::Overflow::Refuse).ok();
}

// The text is kept beside the numbers because a phase may be a word: "beta3" converts to 0, and
// developmentLevel then needs the text. The upgrade line in the log is also built from the text.
// The numbers stay 0 until convert runs.
struct Version {
    char unique[33] = {};
    char major[5] = {};
    char minor[5] = {};
    char phase[17] = {};
    char build[9] = {};
    // 64-bit on every target: the appliance's long has 32 bits.
    int64_t majorNumber = 0;
    int64_t minorNumber = 0;
    int64_t phaseNumber = 0;
    int64_t buildNumber = 0;

    // Only leading digits count, and text without them gives 0, which the callers treat as a value
    // of its own.
    void convert() {
        majorNumber = std::strtoll(major, nullptr, 10);
        minorNumber = std::strtoll(minor, nullptr, 10);
        phaseNumber = std::strtoll(phase, nullptr, 10);
        buildNumber = std::strtoll(build, nullptr, 10);
    }
};

// The four version fields of a VERSION file; the exit code of the first that is missing, else 0.
int readVersionFields(const orva::HostPath &path, Version &version, int missingCode, bool installed) {
    struct Field {
        const char *key;
        char *buffer;
        int size;
        const char *message;
    };
    // The order of the fields decides which message is logged when several are missing, since the
    // loop stops at the first failure.
    const Field fields[] = {
        {"majorversion", version.major, sizeof version.major,
         installed ? "%s(%d): fail to read major version" : "%s(%d): fail to read new major version"},
        {"minorversion", version.minor, sizeof version.minor,
         installed ? "%s(%d): fail to read minor version" : "%s(%d): fail to read new minor version"},
        {"buildphase", version.phase, sizeof version.phase,
         installed ? "%s(%d): fail to read buildphase" : "%s(%d): fail to read new build phase"},
        {"buildnumber", version.build, sizeof version.build,
         installed ? "%s(%d): fail to read buildnumber" : "%s(%d): fail to read new build number"},
    };
    for (const Field &field : fields) {
        if (!readKey(path, field.key, field.buffer, field.size)) {
            ORVA_SYSLOG_ERR(field.message, kWholeSystem, __LINE__);
            return missingCode;
        }
    }
    version.convert();
    // Zero stands for text that is no number as well as for a real 0, so neither is taken for the
    // build or the major version. The minor version and the phase may be 0.
    if (version.buildNumber == 0 || version.majorNumber == 0) {
        ORVA_SYSLOG_ERR("%s(%d): buildnumber or major version == 0", kWholeSystem, __LINE__);
        return missingCode;
    }
    return 0;
}

// Level 0 means that the phase names no development word; a higher level is a later stage.
struct DevelopmentLevel {
    int level = 0;
    int64_t subLevel = 0;
};

// The word is matched as a prefix in any case, and the number after it is the sub-level: "beta3"
// gives level 2 and sub-level 3, "RC" gives level 3 and sub-level 0, and "0" gives level 0.
DevelopmentLevel developmentLevel(const char *phase) {
    struct Word {
        const char *text;
        int level;
    };
    static constexpr Word words[] = {{"alpha", 1}, {"beta", 2}, {"rc", 3}};
    for (const Word &word : words) {
        size_t length = std::strlen(word.text);
        if (::strncasecmp(phase, word.text, length) == 0)
            return {word.level, std::strtoll(phase + length, nullptr, 10)};
    }
    return {};
}

// The version order rules; 0 when the package is newer, else the exit code.
int checkVersionOrder(const Version &installed, const Version &fresh) {
    // Both sides must have major version 2. An upgrade from 1 to 2 passes only when
    // analyzeWholeSystem skips this function.
    if (installed.majorNumber != 2 || fresh.majorNumber != 2) {
        ORVA_SYSLOG_ERR("%s(%d): orgMajorVersion=%" PRId64 ", newMajorVersion=%" PRId64, kWholeSystem,
                        __LINE__, installed.majorNumber, fresh.majorNumber);
        return UPDT_ERR_PATCH;
    }
    // The minor version must stay the same, so going from 2.0 to 2.1 is refused just as going back
    // is.
    if (installed.minorNumber != fresh.minorNumber) {
        ORVA_SYSLOG_ERR("%s(%d): orgMinor=%" PRId64 ", newMinor=%" PRId64, kWholeSystem, __LINE__,
                        installed.minorNumber, fresh.minorNumber);
        return UPDT_ERR_VERSION;
    }
    // A different phase settles the matter before the build is looked at: phase 3 to phase 4 is
    // accepted even with a lower build number.
    if (fresh.phaseNumber > installed.phaseNumber) return 0;
    if (fresh.phaseNumber < installed.phaseNumber) return UPDT_ERR_VERSION;
    // The phases are equal from here on. When both are 0 the words decide, and a side without a
    // known word is refused.
    if (installed.phaseNumber == 0) {
        DevelopmentLevel was = developmentLevel(installed.phase);
        DevelopmentLevel next = developmentLevel(fresh.phase);
        if (was.level == 0 || next.level == 0 || was.level > next.level) {
            ORVA_SYSLOG_ERR("%s(%d): orgDevLvl = %d, newDevLvl=%d", kWholeSystem, __LINE__, was.level,
                            next.level);
            return UPDT_ERR_VERSION;
        }
        // A later stage, such as beta to rc, is enough whatever the sub-levels and builds.
        if (next.level > was.level) return 0;
        // Only a falling sub-level is refused here; an equal or higher one still has to pass the
        // build check. From beta2 build 300 to beta3 build 290 is therefore refused below.
        if (was.subLevel > next.subLevel) {
            ORVA_SYSLOG_ERR("%s(%d): orgSubLvl = %" PRId64 ", newSubLvl=%" PRId64, kWholeSystem, __LINE__,
                            was.subLevel, next.subLevel);
            return UPDT_ERR_VERSION;
        }
    }
    // The build must grow, so installing the same build again gives UPDT_ERR_VERSION.
    if (fresh.buildNumber > installed.buildNumber) return 0;
    ORVA_SYSLOG_ERR("%s(%d): orgBuildNumber = %" PRId64 ", newBuildNumber=%" PRId64, kWholeSystem, __LINE__,
                    installed.buildNumber, fresh.buildNumber);
    return UPDT_ERR_VERSION;
}

bool isDefaultFsModel(const char *unique) {
    static constexpr const char *models[] = {"brenmar_ixp420_1hd", "orvandel_ixp420_1hd",
                                             "orvandel_powerpc_m20q+_1hd", "brenmar_powerpc_1hd"};
    for (const char *model : models)
        if (::strcasecmp(unique, model) == 0) return true;
    return false;
}

bool opensAsDirectory(const orva::HostPath &path) {
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    ::closedir(dir);
    return true;
}

// The default file system is kept across the update in "/etc/orvainfo.conf"; 0 or the exit code.
int keepDefaultFileSystem() {
    // The value is looked for in the live configuration, then in the defaults, and last falls back
    // to "reiserfs". It is written only when the live configuration had none, so an existing
    // choice is left alone.
    char value[80] = {};
    if (!readKey(orva::hostPath(SZF_ORVAINFO), kDefaultFsKey, value, sizeof value)) {
        ORVA_SYSLOG_ERR("%s:%d(%s): can not get [%s] in [%s]", kSource, __LINE__, kWholeSystem, kDefaultFsKey,
                        SZF_ORVAINFO);
        if (!readKey(orva::hostPath(SZF_ORVAINFO_DEFAULTS), kDefaultFsKey, value, sizeof value)) {
            ORVA_SYSLOG_ERR("%s:%d(%s): can not get [%s] in [%s]", kSource, __LINE__, kWholeSystem,
                            kDefaultFsKey, SZF_ORVAINFO_DEFAULTS);
            std::strcpy(value, "reiserfs");
        }
        // Written under lock_orvainfo: other programs change this file while the update runs.
        if (ORVAInfoSetKeyValue(kDefaultFsKey, value) != 0) {
            ORVA_SYSLOG_ERR("%s:%d(%s): can not set [%s=%s] to %s", kSource, __LINE__, kWholeSystem,
                            kDefaultFsKey, value, SZF_ORVAINFO);
            return UPDT_ERR_DEFAULTFS;
        }
    }
    // The shift counts whole MiB, so anything under 2 MiB is refused: 2097151 bytes give 1,
    // 2097152 give 2. If the free space cannot be determined, the check is passed over.
    uint64_t freeSpace = 0;
    if (orva::platform::freeBytes("/writeable", freeSpace) && (freeSpace >> 20) <= 1) return UPDT_ERR_NOMEM;
    return 0;
}

// Sets the migration flags in the order of their table; 0 or the exit code of the default-file-system
// step, which ends the analysis with the later flags unset.
int setMigrationFlags(const Version &installed, const Version &fresh, bool skip) {
    orva::updater::UpdateRun &run = orva::updater::currentRun();
    // All thresholds refer to the installed version. On the skip path its major version is 1, so
    // v20 is false and only the flags that name skip can be set by it.
    const bool v20 = installed.majorNumber == 2 && installed.minorNumber == 0;
    const int64_t phase = installed.phaseNumber;
    const int64_t build = installed.buildNumber;
    // Phases up to 2 count whatever their build; phase 3 counts up to the given build. For
    // upTo(210), 2.0.2 build 500 and 2.0.3 build 210 are in, and 2.0.3 build 211 is out.
    auto upTo = [&](int64_t lastBuildOfPhase3) {
        return v20 && (phase <= 2 || (phase == 3 && build <= lastBuildOfPhase3));
    };

    run.fRemoveRcAtalk = skip || (v20 && (phase == 0 || (phase == 1 && build <= 107)));
    run.fRemovePapdConf = skip || upTo(210);
    run.fFixFtpAccounts = skip || upTo(229);
    // This limit and the next two look at the build number alone, without the phase.
    run.fRemoveProfile = skip || (v20 && build <= 250);
    run.fRemoveJumboFrame = skip || (v20 && build <= 251);
    // The model is taken from the package, and a system without a "/writeable" directory that
    // opens is left out.
    run.fMigrateDefaultFs = (skip || (v20 && build <= 261)) && isDefaultFsModel(fresh.unique) &&
                            opensAsDirectory(orva::hostPath("/writeable"));
    if (run.fMigrateDefaultFs) {
        if (int code = keepDefaultFileSystem(); code != 0) return code;
    }
    run.fAddVacuumDb = upTo(272);
    // This applies to exactly one installed build, 2.0.3 build 284. The limit of 32 is longer than
    // the model name, so the whole name has to match.
    run.fRecoverFISDir = v20 && phase == 3 && build == 284 && run.junior &&
                         ::strncasecmp(installed.unique, "orvandel_powerpc_m20q+_1hd", 32) == 0;
    run.fFixMtuValue = upTo(308);
    // The flag is only ever cleared here; for later versions it keeps the value the run already
    // holds.
    if (upTo(350)) run.fMtdDriverBuffer = false;
    return 0;
}

// The checks run from the package file over the installed system to the comparison of both, and
// the first failure gives the exit code. The run's migration flags are touched only after every
// check has passed.
int analyzeWholeSystem() {
    const orva::HostPath packageVersion = inUpdateDir("VERSION");
    if (!isUsableFile(packageVersion)) {
        ORVA_SYSLOG_ERR("%s(%d): the file [%s]", kWholeSystem, __LINE__, packageVersion.c_str());
        return UPDT_ERR_READ_PATCH_VER;
    }

    // The installed model name comes from the defaults of orvainfo and the installed version from
    // its own VERSION file, while the package carries both in one file.
    Version installed;
    if (!readKey(orva::hostPath(SZF_ORVAINFO_DEFAULTS), "unique", installed.unique, sizeof installed.unique))
        return UPDT_ERR_READ_MOD;
    if (int code = readVersionFields(orva::hostPath(kInstalledVersion), installed, UPDT_ERR_READ_VER, true))
        return code;

    Version fresh;
    if (!readKey(packageVersion, "unique", fresh.unique, sizeof fresh.unique)) return UPDT_ERR_READ_PATCH_MOD;
    if (int code = readVersionFields(packageVersion, fresh, UPDT_ERR_READ_PATCH_VER, false)) return code;

    // Without this exception checkVersionOrder would refuse the upgrade, because the installed
    // major version is 1. Only the version order is skipped; the model names are still compared
    // where the rule below applies.
    bool skip = ::strncasecmp(installed.unique, "kvo", 3) == 0 && installed.majorNumber == 1 &&
                fresh.majorNumber == 2;
    if (skip) {
        ORVA_SYSLOG_ERR("%s(%d): Skip OS build version checking...", kWholeSystem, __LINE__);
    } else if (int code = checkVersionOrder(installed, fresh)) {
        return code;
    }

    // Version 1 up to build 42 is exempt, build 43 is not. Any run that went through
    // checkVersionOrder has major version 2 here, so the build limit matters only after a skip.
    bool companyRuleApplies =
        (installed.majorNumber == 1 && installed.buildNumber > 42) || installed.majorNumber > 1;
    if (companyRuleApplies && (installed.unique[0] == '\0' || fresh.unique[0] == '\0' ||
                               ::strncasecmp(installed.unique, fresh.unique, 32) != 0)) {
        ORVA_SYSLOG_ERR("%s(%d): szOrgCompany = [%s], szNewCompany=[%s]", kWholeSystem, __LINE__,
                        installed.unique, fresh.unique);
        return UPDT_ERR_COMPANY;
    }

    if (int code = setMigrationFlags(installed, fresh, skip)) return code;

    std::string line = std::string("Upgrade from version ") + installed.major + "." + installed.minor + "." +
                       installed.phase + "." + installed.build + " to version " + fresh.major + "." +
                       fresh.minor + "." + fresh.phase + "." + fresh.build;
    UPDTLogWrite(line.c_str());
    return 0;
}

// One component of a dotted version: its number, or the rank of a development word.
int64_t componentValue(std::string_view component) {
    // The copy gives strtoll and strcasecmp the terminating zero that a view lacks. The ranks are
    // negative so that alpha, beta and rc sort in that order and below any positive number; a word
    // counts only as a whole component.
    std::string text(component);
    int64_t value = std::strtoll(text.c_str(), nullptr, 10);
    if (value != 0) return value;
    if (::strcasecmp(text.c_str(), "alpha") == 0) return -30;
    if (::strcasecmp(text.c_str(), "beta") == 0) return -20;
    if (::strcasecmp(text.c_str(), "rc") == 0) return -10;
    return 0;
}

// The next non-empty component from at on, or an empty view at the end.
std::string_view nextComponent(std::string_view text, size_t &at) {
    while (at < text.size()) {
        size_t end = text.find('.', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view component = text.substr(at, end - at);
        // The position may end up one past the size of the text, which the loop condition takes as
        // the end. Empty components are passed over, so "3..5" gives "3" and then "5".
        at = end + 1;
        if (!component.empty()) return component;
    }
    return {};
}

// A null argument compares as equal, and an empty version is older than any other. Only the first
// 32 characters of each side count.
int compareVersions(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return 0;
    if (*a == '\0' && *b != '\0') return -1;
    if (*a != '\0' && *b == '\0') return 1;
    std::string_view left = std::string_view(a).substr(0, 32);
    std::string_view right = std::string_view(b).substr(0, 32);
    size_t atLeft = 0, atRight = 0;
    for (;;) {
        std::string_view x = nextComponent(left, atLeft);
        std::string_view y = nextComponent(right, atRight);
        if (x.empty() && y.empty()) return 0;
        // When one side runs out first, the longer one is newer, even if the rest is zero: "2.0"
        // is older than "2.0.0".
        if (y.empty()) return 1;
        if (x.empty()) return -1;
        // The first differing component decides: "2.0.3" is newer than "2.0.beta", as 3 is above
        // -20.
        int64_t vx = componentValue(x), vy = componentValue(y);
        if (vx != vy) return vx > vy ? 1 : -1;
    }
}

// A usable UPDATELIST marks a partial package, which must also bring a DEPENDENCY file; without
// the list the package is treated as a whole system.
int analyze() {
    if (!isUsableFile(inUpdateDir("UPDATELIST"))) return ErrUPDTIAnalyze_WholeSystem();
    if (!isUsableFile(inUpdateDir("DEPENDENCY"))) {
        ORVA_SYSLOG_ERR("%s(%d)", "ErrUPDTIAnalyze", __LINE__);
        return UPDT_ERR_PATCH;
    }
    return ErrUPDTIAnalyze_Partial();
}

} // namespace

extern "C" {

int ErrUPDTIAnalyze(void) {
    return ORVA_C_EDGE(UPDT_ERR_NOMEM, analyze());
}

int ErrUPDTIAnalyze_WholeSystem(void) {
    return ORVA_C_EDGE(UPDT_ERR_NOMEM, analyzeWholeSystem());
}

// Packages that patch part of the firmware are not installed by this updater.
int ErrUPDTIAnalyze_Partial(void) {
    return UPDT_ERR_READ_VER;
}

int UPDTCompareVersion(const char *a, const char *b) {
    return ORVA_C_EDGE(0, compareVersions(a, b));
}

} // extern "C"
