// Deleting network-backup tasks: the backup running for one of them is cancelled, their crontab
// lines go, and their sections leave "/etc/orvanetbkp.conf" in one rewrite.
#include <orva/error.h>
#include <orva/linefile.h>
#include <orva/netbkp.h>
#include <orva/sys.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvanetbkp/tasks.h"
#include "sdk/orvauser/name_index.h"

namespace orva::netbkp {
namespace {

constexpr char kSource[] = "sdk/orvanetbkp";
constexpr char kDelete[] = "ORVANetBackupDelete";

std::chrono::milliseconds g_cancelPause{2000};

// Whether the backup program is working the task now: its name is the first line of the queue it
// works. A queue that cannot be read runs nothing.
bool isRunning(const std::string &name) {
    ErrorStateKeeper keep;
    return OLIBFileFindLine(hostPath(SZF_NETBKP_QUEUE_TMP).c_str(), name.c_str()) == 1;
}

// One task to delete: its key, and every spelling its crontab line and the queue may carry (the
// caller's, and the task file's when they differ in letter case).
struct Doomed {
    std::string key;
    std::vector<std::string> spellings;
};

int deleteTasks(char **names, int count) {
    if (names == nullptr || count < 0) {
        ORVA_SYSLOG_ERR("%s(%d): %s: Bad arguments; nItem = [%d], pszList = [%p]\n", kSource, __LINE__,
                        kDelete, count, static_cast<void *>(names));
        return fail(err::BadArgument);
    }
    // Every name is checked before anything changes.
    std::vector<Doomed> doomed;
    user::OwnedHash keys;
    if (!keys.allocate()) {
        ORVA_SYSLOG_ERR("%s(%d): %s: [pshHashDel] PshOLIBSzHashAlloc() failed\n", kSource, __LINE__, kDelete);
        return fail(err::NoMemory);
    }
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> key = user::indexKey(names[i]);
        if (!key || !taskCommand(names[i])) {
            ORVA_SYSLOG_ERR("%s(%d): %s: OLIBUnicodeUTF8StrUpper() failed; [pszList[%d]] = [%s]\n", kSource,
                            __LINE__, kDelete, i, names[i] != nullptr ? names[i] : "(null)");
            return fail(err::BadArgument);
        }
        if (SzOLIBSzHashGetValue(keys.get(), key->c_str()) != nullptr) {
            ORVA_SYSLOG_ERR(
                "%s(%d): %s: SzOLIBSzHashGetValue(*pshHashDel, szNameUpper); \t\t\t\t   Duplicate "
                "share name; szNameUpper = [%s]\n",
                kSource, __LINE__, kDelete, key->c_str());
            continue;
        }
        if (OLIBSzHashSetValue(keys.address(), key->c_str(), "") < 0) return -1;
        doomed.push_back({*key, {names[i]}});
    }

    std::vector<std::string> stored;
    bool missing = false;
    if (Status s = taskNames(stored, missing); !s.ok()) return fail(s);
    for (const std::string &section : stored) {
        const std::optional<std::string> key = user::indexKey(section);
        if (!key || !taskCommand(section)) continue;
        for (Doomed &task : doomed)
            if (task.key == *key &&
                std::find(task.spellings.begin(), task.spellings.end(), section) == task.spellings.end())
                task.spellings.push_back(section);
    }

    for (const Doomed &task : doomed) {
        for (const std::string &name : task.spellings) {
            if (isRunning(name)) {
                (void)ORVANetBkpCancelCurrRsync();
                std::this_thread::sleep_for(g_cancelPause);
            }
            if (ORVACrontabSetLine(taskCommand(name)->c_str(), nullptr) != 0) {
                ORVA_SYSLOG_ERR("%s(%d): %s: ORVACrontabSetLine(%s) failed\n", kSource, __LINE__, kDelete,
                                name.c_str());
                return -1;
            }
        }
    }

    io::SafeRewrite rewrite;
    const int dropped = NetBackupIModifyConf(keys.address(), rewrite);
    if (dropped < 0) {
        ORVA_SYSLOG_ERR("%s(%d): %s: NetBackupIModifyConf(&pshHashDel) failed", kSource, __LINE__, kDelete);
        return -1;
    }
    if (dropped > 0 && !rewrite.commit().ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s: rename failed\n", kSource, __LINE__, kDelete);
        return fail(err::SystemCallFailed);
    }
    return dropped;
}

int deleteOne(const char *name) {
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): %s: Bad arguments; szName is NULL\n", kSource, __LINE__,
                        "ORVANetBackupDeleteOne");
        return fail(err::BadArgument);
    }
    char *names[] = {const_cast<char *>(name)};
    return deleteTasks(names, 1);
}

} // namespace

int NetBackupIModifyConf(POLIBSZHASH *hash, io::SafeRewrite &out) {
    constexpr char kModify[] = "NetBackupIModifyConf";
    if (hash == nullptr || *hash == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): %s: Bad arguments: [ppshHashDel] == [NULL]\n", kSource, __LINE__, kModify);
        return fail(err::BadArgument);
    }
    const std::string path = hostPath(SZF_NETBKP_CONF);
    io::File in;
    switch (io::openExisting(path, "r", in)) {
    case io::Opened::Missing:
        return 0;
    case io::Opened::Failed:
        ORVA_SYSLOG_ERR("%s(%d): %s: fopen(SZF_NETBKP_CONF, \"r\") failed\n", kSource, __LINE__, kModify);
        return fail(err::OpenFailed);
    case io::Opened::Yes:
        break;
    }
    if (!out.open(path).ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s: fopen(SZF_NETBKP_CONF_TMP, \"w\") failed\n", kSource, __LINE__, kModify);
        return fail(err::OpenFailed);
    }

    // A section runs from its section line to the next one, as the section reader reads it, so that
    // what is left out is exactly what the readers call the task's.
    int dropped = 0;
    bool dropping = false;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        if (auto name = keyfile::sectionName(keyfile::lineText(line))) {
            // A name that has no upper-case form is no name a caller can delete.
            const std::optional<std::string> key = user::indexKey(*name);
            dropping = key && SzOLIBSzHashGetValue(*hash, key->c_str()) != nullptr;
            if (dropping) ++dropped;
        }
        if (dropping) continue;
        if (!out.write(line).ok()) {
            ORVA_SYSLOG_ERR("%s(%d): %s: fputs(szBuf, pfStreamOut) failed; [szBuf] == [%.*s]\n", kSource,
                            __LINE__, kModify, static_cast<int>(line.size()), line.data());
            return fail(err::WriteFailed);
        }
    }
    if (reader.failed()) {
        ORVA_SYSLOG_ERR("%s(%d): %s: [lineLen] set by fgetln(pfStreamIn, &lineLen) <= 0;\n", kSource,
                        __LINE__, kModify);
        return fail(err::ReadFailed);
    }
    if (dropped == 0) {
        out.discard();
        return 0;
    }
    if (Status s = out.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s: fsync() or fclose() failed\n", kSource, __LINE__, kModify);
        return fail(s);
    }
    return dropped;
}

void setCancelPause(std::chrono::milliseconds pause) {
    g_cancelPause = pause;
}

} // namespace orva::netbkp

extern "C" {

ORVA_API int ORVANetBackupDelete(char **names, int count) {
    return ORVA_C_EDGE(-1, orva::netbkp::deleteTasks(names, count));
}

ORVA_API int ORVANetBackupDeleteOne(const char *name) {
    return ORVA_C_EDGE(-1, orva::netbkp::deleteOne(name));
}

} // extern "C"
