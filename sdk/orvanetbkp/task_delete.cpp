// Deleting network-backup tasks: the backup running for one of them is cancelled, then their crontab
// lines and their sections of "/etc/orvanetbkp.conf" go in one change of both files, one pass over
// each, whatever the number of tasks.
#include <orva/error.h>
#include <orva/netbkp.h>
#include <orva/sys.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/text_files.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvanetbkp/tasks.h"
#include "sdk/orvasys/crontab.h"

namespace orva::netbkp {
namespace {

constexpr char kSource[] = "sdk/orvanetbkp";
constexpr char kDelete[] = "ORVANetBackupDelete";

std::chrono::milliseconds g_cancelPause{2000};

// The task the backup program is working now: the first line of the queue it works, without its
// line end. A queue that cannot be read runs nothing.
std::optional<std::string> runningTask() {
    io::File in(io::openStream(hostPath(SZF_NETBKP_QUEUE_TMP), "r"));
    if (!in) return std::nullopt;
    io::LineReader reader(in.get());
    std::string_view line;
    if (!reader.read(line)) return std::nullopt;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return std::string(line);
}

// One task to delete: its key, and every spelling its crontab line and the queue may carry (the
// caller's, and the task file's when they differ in letter case).
struct Doomed {
    std::string key;
    std::vector<std::string> spellings;
};

// The tasks to delete, every name checked before anything is locked or changed: BAD_ARGUMENT logged
// for a bad argument.
Status doomedTasks(char **names, int count, std::vector<Doomed> &doomed) {
    if (names == nullptr || count < 0) {
        ORVA_SYSLOG_ERR("%s(%d): %s: Bad arguments; nItem = [%d], pszList = [%p]\n", kSource, __LINE__,
                        kDelete, count, static_cast<void *>(names));
        return err::BadArgument;
    }
    std::unordered_set<std::string> keys;
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> key = account::indexKey(names[i]);
        if (!key || !taskCommand(names[i])) {
            ORVA_SYSLOG_ERR("%s(%d): %s: OLIBUnicodeUTF8StrUpper() failed; [pszList[%d]] = [%s]\n", kSource,
                            __LINE__, kDelete, i, names[i] != nullptr ? names[i] : "(null)");
            return err::BadArgument;
        }
        if (!keys.insert(*key).second) {
            ORVA_SYSLOG_ERR(
                "%s(%d): %s: SzOLIBSzHashGetValue(*pshHashDel, szNameUpper); \t\t\t\t   Duplicate "
                "share name; szNameUpper = [%s]\n",
                kSource, __LINE__, kDelete, key->c_str());
            continue;
        }
        doomed.push_back({*key, {names[i]}});
    }
    return Status::Ok();
}

int deleteTasks(char **names, int count) {
    {
        std::vector<Doomed> doomed;
        if (Status s = doomedTasks(names, count, doomed); !s.ok()) return fail(s);
    }
    TaskLocks locks;
    if (Status s = locks.take(true, kDelete); !s.ok()) return fail(s);
    change::Drafts drafts;
    const Result<int> dropped = deleteTasksIn(drafts, names, count);
    if (!dropped) return fail(dropped.status());
    change::Change made(locks.locks());
    Status s = drafts.stage(made);
    if (s.ok()) s = made.commit();
    if (!s.ok()) {
        if (s.code() == err::RenameFailed) {
            ORVA_SYSLOG_ERR("%s(%d): %s: rename failed\n", kSource, __LINE__, kDelete);
            return fail(err::SystemCallFailed);
        }
        ORVA_SYSLOG_ERR("%s(%d): %s: the task file and the crontab cannot be written\n", kSource, __LINE__,
                        kDelete);
        return fail(s);
    }
    if (drafts.changed(hostPath(SZF_CRONTAB))) sys::hangUpCrond();
    return *dropped;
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

Result<int> deleteTasksIn(change::Drafts &drafts, char **names, int count) {
    std::vector<Doomed> doomed;
    if (Status s = doomedTasks(names, count, doomed); !s.ok()) return s;

    change::Drafts::Draft *draft = nullptr;
    if (Status s = drafts.get(hostPath(SZF_NETBKP_CONF), draft); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s: fopen(SZF_NETBKP_CONF, \"r\") failed\n", kSource, __LINE__, kDelete);
        return s;
    }
    std::unordered_map<std::string, Doomed *> byKey;
    for (Doomed &task : doomed)
        byKey.emplace(task.key, &task);
    for (const std::string &section : textfile::sectionNames(draft->text)) {
        const std::optional<std::string> key = account::indexKey(section);
        if (!key || !taskCommand(section)) continue;
        const auto found = byKey.find(*key);
        if (found == byKey.end()) continue;
        std::vector<std::string> &spellings = found->second->spellings;
        if (std::find(spellings.begin(), spellings.end(), section) == spellings.end())
            spellings.push_back(section);
    }

    // The running backup of a task ends while its task and its line are still there; the lines of
    // all the tasks then go in one pass over the crontab, and their sections in one over the task
    // file.
    // The queue is read once, and again after a cancel, which moves it on.
    std::optional<std::string> running = runningTask();
    std::vector<std::string> commands;
    for (const Doomed &task : doomed) {
        for (const std::string &name : task.spellings) {
            if (running == name) {
                (void)ORVANetBkpCancelCurrRsync();
                std::this_thread::sleep_for(g_cancelPause);
                running = runningTask();
            }
            commands.push_back(*taskCommand(name));
        }
    }
    if (const Result<int> removed = sys::removeCrontabLinesIn(drafts, commands); !removed) {
        ORVA_SYSLOG_ERR("%s(%d): %s: %s(%s) failed\n", kSource, __LINE__, kDelete, "ORVACrontabSetLine",
                        commands.front().c_str());
        return removed.status();
    }
    std::unordered_set<std::string> keys;
    for (const Doomed &task : doomed)
        keys.insert(task.key);
    const int dropped = NetBackupIModifyConf(keys, draft->text);
    if (dropped > 0) draft->changed = true;
    return dropped;
}

int NetBackupIModifyConf(const std::unordered_set<std::string> &keys, std::string &text) {
    // A section runs from its section line to the next one, as the section reader reads it, so that
    // what is left out is exactly what the readers call the task's.
    int dropped = 0;
    bool dropping = false;
    std::string kept;
    keyfile::TextLines lines(text);
    std::string_view line;
    while (lines.read(line)) {
        if (auto name = keyfile::sectionName(keyfile::lineText(line))) {
            // A name that has no upper-case form is no name a caller can delete.
            const std::optional<std::string> key = account::indexKey(*name);
            dropping = key && keys.count(*key) != 0;
            if (dropping) ++dropped;
        }
        if (!dropping) kept.append(line);
    }
    if (dropped > 0) text = std::move(kept);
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
