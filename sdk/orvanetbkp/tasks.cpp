// The network-backup tasks: one section of "/etc/orvanetbkp.conf" per shared folder backed up, and
// its crontab line. Listing, reading, packing, creating, updating and renaming them; a change of a
// task and its line is one change of both files, under the task file's lock and the crontab's.
#include "sdk/orvanetbkp/tasks.h"

#include <orva/check.h>
#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/netbkp.h>
#include <orva/section.h>
#include <orva/strlist.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "base/fd.h"
#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/text_files.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvasys/crontab.h"

namespace orva::netbkp {
namespace {

constexpr char kSource[] = "sdk/orvanetbkp";
constexpr char kPairFormat[] = "\t%s=\"%s\"\n";
constexpr size_t kMaxCommand = 1023;
constexpr int kModelValueSize = 16;
constexpr int kNetBackupClass = 7;
constexpr unsigned kRenamedEvent = ORVA_EVENT_NETBKP_TASK_RENAMED;
// The record's texts after the name, in slot order, and the keys that hold them.
constexpr std::array<const char *, 4> kTextKeys = {"bkp_server", "bkp_ip", "server_pass", "last_bkp_time"};
constexpr char kStatusKey[] = "last_bkp_status";
constexpr char kSshKey[] = "ssh";

HostPath confPath() {
    return hostPath(SZF_NETBKP_CONF);
}

bool confMissing() {
    ErrnoKeeper keep;
    return ::access(confPath().c_str(), F_OK) != 0 && errno == ENOENT;
}

// Whether the task file has a section of exactly that name.
Status taskListed(const char *name, bool &listed) {
    listed = false;
    bool missing = false;
    std::vector<std::string> names;
    if (Status s = taskNames(names, missing); !s.ok()) return s;
    for (const std::string &section : names)
        if (section == name) listed = true;
    return Status::Ok();
}

// The pairs of the task's section (the first of that name). found is false for a task that does not
// exist, also when there is no task file; a section without pairs is a task all the same.
Status readSection(const char *name, account::OwnedHash &pairs, bool &found) {
    found = false;
    if (!pairs.allocate()) return err::NoMemory;
    const int count = orva::getSection(confPath(), name, pairs.address());
    if (count < 0) return confMissing() ? Status::Ok() : storedFailure();
    if (count > 0) {
        found = true;
        return Status::Ok();
    }
    return taskListed(name, found);
}

// One task as the record carries it. A text that is none leaves its slot NULL.
struct TaskRecord {
    std::string name;
    std::array<std::optional<std::string>, 4> texts;
    int lastStatus = 0;
    int ssh = 0;
};

// A decimal number as atoi() reads it, kept within an int.
int decimal(std::string_view text) {
    const std::string copy(text);
    const long value = std::strtol(copy.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

TaskRecord recordOf(const char *name, POLIBSZHASH pairs) {
    auto value = [pairs](const char *key, const char *absent) {
        const char *v = strhash::valueOf(pairs, key);
        return std::string(v != nullptr ? v : absent);
    };
    TaskRecord record;
    record.name = name;
    for (size_t i = 0; i < kTextKeys.size(); ++i)
        record.texts[i] = value(kTextKeys[i], "");
    record.lastStatus = decimal(value(kStatusKey, "0"));
    record.ssh = decimal(value(kSshKey, "0"));
    return record;
}

// The record's size packed: the slots, and every text with its NUL (one byte for a NULL text too).
size_t packedSize(const TaskRecord &record) {
    size_t size = sizeof(ORVANETBKP) + record.name.size() + 1;
    for (const auto &text : record.texts)
        size += (text ? text->size() : 0) + 1;
    return size;
}

// Packs into a buffer of at least packedSize() bytes: cleared, the name highest, each text below
// the previous one.
void pack(const TaskRecord &record, PORVANETBKP buffer, size_t size) {
    std::memset(buffer, 0, size);
    char *end = reinterpret_cast<char *>(buffer) + size;
    auto below = [&end](std::string_view text) {
        end -= text.size() + 1;
        std::memcpy(end, text.data(), text.size());
        return end;
    };
    buffer->name = below(record.name);
    char **slots[] = {&buffer->bkp_server, &buffer->bkp_ip, &buffer->server_pass, &buffer->last_bkp_time};
    for (size_t i = 0; i < record.texts.size(); ++i)
        if (record.texts[i]) *slots[i] = below(*record.texts[i]);
    buffer->last_bkp_status = record.lastStatus;
    buffer->ssh = record.ssh;
}

// The size needed as the int the interface reports; a record no int can measure is none.
std::optional<int> sizeAsInt(size_t size) {
    if (size > static_cast<size_t>(INT_MAX)) return std::nullopt;
    return static_cast<int>(size);
}

int enumTasks(char **buffer, int size, int *needed) {
    if (needed == nullptr || (buffer == nullptr && size != 0) || (buffer != nullptr && size <= 0))
        return fail(err::BadArgument);
    std::vector<std::string> names;
    bool missing = false;
    Status s = taskNames(names, missing);
    if (s.ok() && missing) s = err::OpenFailed;
    if (!s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s OLIBFileEnumSection(SZF_NETBKP_CONF) failed!", kSource, __LINE__,
                        "ORVANetBackupEnum");
        return fail(s);
    }
    // Counted first, so that a buffer too small stays as it was.
    NameListPacker counter(nullptr, 0);
    for (const std::string &name : names)
        counter.add(name);
    const std::optional<int> total = sizeAsInt(counter.needed());
    if (!total) return fail(err::NoMemory);
    *needed = *total;
    if (buffer == nullptr) return 0;
    if (size < *total) return fail(err::BufferTooSmall);
    NameListPacker packer(buffer, static_cast<size_t>(size));
    for (const std::string &name : names)
        packer.add(name);
    return static_cast<int>(packer.count());
}

// Each section of the file that holds the key, with the key's value: OPEN or READ.
Status valuesByKey(const char *path, const char *key,
                   std::vector<std::pair<std::string, std::string>> &found) {
    io::File in;
    if (io::openExisting(hostPath(path), "r", in) != io::Opened::Yes) return err::OpenFailed;
    // The key is the pair's own key: a value that holds "<key>=" is no pair of that key.
    std::optional<std::string> section;
    bool armed = false;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        const std::string_view text = keyfile::lineText(line);
        if (auto name = keyfile::sectionName(text)) {
            section = std::string(*name);
            armed = true;
            continue;
        }
        if (!armed) continue;
        if (auto pair = keyfile::splitPair(text); pair && pair->key == key) {
            found.emplace_back(*section, pair->value);
            armed = false;
        }
    }
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

// The edge of ORVANetBackupEnumByKey. The pairs are gathered first, so that a read error leaves the
// caller's hash as it was.
int enumByKey(const char *path, const char *key, POLIBSZHASH *hash) {
    if (path == nullptr || key == nullptr || hash == nullptr || *hash == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): %s: Bad arguments: NULL == szConf || NULL == szKey || NULL == ppshHash \n",
                        kSource, __LINE__, "ORVANetBackupEnumByKey");
        return fail(err::BadArgument);
    }
    std::vector<std::pair<std::string, std::string>> found;
    if (Status s = valuesByKey(path, key, found); !s.ok()) return fail(s);
    for (const auto &[name, value] : found)
        if (strhash::setValue(hash, name.c_str(), value.c_str()) < 0) return -1;
    return (*hash)->nItem;
}

int getTask(const char *name, PORVANETBKP buffer, int size, int *needed, int option, PORVASCHEDULE schedule) {
    const bool withSchedule = option == NETBKP_OPT_GET_SCHEDULE;
    const std::optional<std::string> command =
        name != nullptr ? taskCommand(name) : std::optional<std::string>();
    if (name == nullptr || *name == '\0' || (buffer == nullptr && size != 0) ||
        (buffer != nullptr && size <= 0) || needed == nullptr ||
        (!withSchedule && option != NETBKP_OPT_SKIP_SCHEDULE) ||
        (withSchedule && (schedule == nullptr || !command))) {
        ORVA_SYSLOG_ERR("%s(%d): %s: bad parameters!", kSource, __LINE__, "ORVANetBackupGet");
        return fail(err::BadArgument);
    }
    account::OwnedHash pairs;
    bool found = false;
    Status s = readSection(name, pairs, found);
    if (s.ok() && !found) s = err::NoSuchSection;
    if (!s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s: OLIBFileGetSection() failed, szName=%s", kSource, __LINE__,
                        "ORVANetBackupGet", name);
        return fail(s);
    }
    const TaskRecord record = recordOf(name, pairs.get());
    const std::optional<int> total = sizeAsInt(packedSize(record));
    if (!total) return fail(err::NoMemory);
    *needed = *total;
    if (buffer == nullptr) return 0;
    if (size < *total) return fail(err::BufferTooSmall);
    // A task without a crontab line has no schedule: ORVAScheduleGet answers 0, and so does the task.
    if (withSchedule) {
        const Result<bool> found = sys::scheduleGet(command->c_str(), schedule);
        if (!found) {
            ORVA_SYSLOG_ERR("%s(%d): schedule getting is failed", "ORVANetBackupGet", __LINE__);
            return fail(found.status());
        }
        // A task without a line leaves ORVAScheduleGet's NOT_FOUND, as it always has.
        if (!*found) setErrorCode(err::NotFound);
    }
    pack(record, buffer, static_cast<size_t>(size));
    return 1;
}

int setParam(const char *param, PORVANETBKP buffer, int *size) {
    if (param == nullptr || size == nullptr || (buffer == nullptr && *size != 0) ||
        (buffer != nullptr && *size <= 0)) {
        ORVA_SYSLOG_ERR("%s(%d): szCreateParam == NULL", "ORVANetBackupSetParam", __LINE__);
        return fail(err::BadArgument);
    }
    std::vector<std::string_view> items;
    for (std::string_view rest(param);;) {
        const size_t colon = rest.find(':');
        items.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    constexpr size_t kItems = 7;
    if (items.size() < kItems) {
        ORVA_SYSLOG_ERR("%s(%d): field number = [%d] < %d ", "ORVANetBackupSetParam", __LINE__,
                        static_cast<int>(items.size()), static_cast<int>(kItems));
        return fail(err::BadArgument);
    }
    TaskRecord record;
    record.name = items[0];
    for (size_t i = 0; i < record.texts.size(); ++i)
        if (!items[i + 1].empty()) record.texts[i] = std::string(items[i + 1]);
    record.lastStatus = decimal(items[5]);
    record.ssh = decimal(items[6]);
    const std::optional<int> total = sizeAsInt(packedSize(record));
    if (!total) return fail(err::NoMemory);
    if (buffer == nullptr) {
        *size = *total;
        return 0;
    }
    if (*size < *total) return fail(err::BufferTooSmall);
    pack(record, buffer, static_cast<size_t>(*size));
    return 1;
}

// The pairs of the task's new section, on top of those its old section had.
Status fillPairs(const ORVANETBKP &record, bool existing, account::OwnedHash &pairs) {
    std::string time;
    std::string status = "0";
    if (existing && record.last_bkp_time != nullptr && *record.last_bkp_time != '\0') {
        time = record.last_bkp_time;
        char text[4];
        std::snprintf(text, sizeof text, "%d", record.last_bkp_status);
        status = text;
    }
    // A run against another server says nothing about the new one.
    const char *stored = strhash::valueOf(pairs.get(), "bkp_server");
    if (existing && std::strcmp(stored != nullptr ? stored : "", record.bkp_server) != 0) {
        time.clear();
        status = "0";
    }
    auto orEmpty = [](const char *text) { return text != nullptr ? text : ""; };
    const std::pair<const char *, std::string> values[] = {
        {"last_bkp_time", time},
        {kStatusKey, status},
        {"bkp_server", record.bkp_server},
        {"bkp_ip", orEmpty(record.bkp_ip)},
        {"server_pass", orEmpty(record.server_pass)},
        {kSshKey, record.ssh != 0 ? "1" : "0"},
    };
    for (const auto &[key, value] : values)
        if (strhash::setValue(pairs.address(), key, value.c_str()) < 0) return storedFailure();
    return Status::Ok();
}

// The checks of ORVANetBackupSet, made before anything is locked or read: 0, or -1 logged.
int checkSet(const char *oldName, PORVANETBKP record, int option, PORVASCHEDULE schedule) {
    if (record == nullptr || record->name == nullptr || record->bkp_server == nullptr ||
        (option != NETBKP_OPT_SET_SCHEDULE && option != NETBKP_OPT_SKIP_SCHEDULE)) {
        ORVA_SYSLOG_ERR("%s(%d): %s: bad parameters!", kSource, __LINE__, "ORVANetBackupSet");
        return fail(err::BadArgument);
    }
    // The name ends up in a command that cron's shell runs as root.
    if (orva::isShareName(record->name) != 1) {
        ORVA_SYSLOG_ERR("%s(%d): %s: bad task name [%s]", kSource, __LINE__, "ORVANetBackupSet",
                        record->name);
        return fail(err::BadArgument);
    }
    const char *scheduled = schedule != nullptr ? record->name : oldName;
    if (option == NETBKP_OPT_SET_SCHEDULE && scheduled != nullptr && !taskCommand(scheduled)) {
        ORVA_SYSLOG_ERR("%s(%d): %s: task name too long [%s]", kSource, __LINE__, "ORVANetBackupSet",
                        scheduled);
        return fail(err::BadArgument);
    }
    return 0;
}

// The task file's draft; a task file that the change creates is readable by root alone, since its
// sections hold the passwords of the backup servers, which are the hashes the servers take.
Status taskDraft(change::Drafts &drafts, change::Drafts::Draft *&draft) {
    if (Status s = drafts.get(confPath(), draft); !s.ok()) return s;
    draft->newMode = 0600;
    return Status::Ok();
}

bool isThere(const change::Drafts::Draft &draft) {
    return draft.existed || draft.changed;
}

// The pairs of the task's section in the draft (the first of that name). found is false for a task
// that does not exist, also when there is no task file; a section without pairs is a task all the
// same.
Status readSectionIn(const change::Drafts::Draft &draft, const char *name, account::OwnedHash &pairs,
                     bool &found) {
    found = false;
    if (!pairs.allocate()) return err::NoMemory;
    if (!isThere(draft)) return Status::Ok();
    const int count = textfile::getSection(draft.text, name, pairs.address());
    if (count < 0) return storedFailure();
    if (count > 0) {
        found = true;
        return Status::Ok();
    }
    for (const std::string &section : textfile::sectionNames(draft.text))
        if (section == name) found = true;
    return Status::Ok();
}

// Commits what the drafts changed under the locks; the cron daemon is told about a new crontab.
Status commitDrafts(change::Drafts &drafts, const TaskLocks &locks) {
    change::Change made(locks.locks());
    Status s = drafts.stage(made);
    if (s.ok()) s = made.commit();
    if (s.ok() && drafts.changed(hostPath(SZF_CRONTAB))) sys::hangUpCrond();
    return s;
}

int setTask(const char *oldName, PORVANETBKP record, int option, PORVASCHEDULE schedule) {
    if (checkSet(oldName, record, option, schedule) != 0) return -1;
    TaskLocks locks;
    if (Status s = locks.take(option == NETBKP_OPT_SET_SCHEDULE, "ORVANetBackupSet"); !s.ok()) return fail(s);
    change::Drafts drafts;
    const int result = setTaskIn(drafts, oldName, record, option, schedule);
    if (Status s = commitDrafts(drafts, locks); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s: the task [%s] cannot be written", kSource, __LINE__, "ORVANetBackupSet",
                        record->name);
        return fail(s);
    }
    return result;
}

int renameTask(const char *oldName, const char *newName) {
    if (oldName == nullptr || newName == nullptr) return fail(err::BadArgument);
    if (!modelHasNetBackup() || std::strcmp(oldName, newName) == 0) return 0;
    if (orva::isShareName(newName) != 1) {
        ORVA_SYSLOG_ERR("%s(%d): %s: bad task name [%s]", kSource, __LINE__, "ORVANetBkpRename", newName);
        return fail(err::BadArgument);
    }
    TaskLocks locks;
    if (Status s = locks.take(true, "ORVANetBkpRename"); !s.ok()) return fail(s);
    change::Drafts drafts;
    // A rename that fails half-way changes nothing: the old task is never lost.
    const Result<bool> renamed = renameTaskIn(drafts, oldName, newName);
    if (!renamed) return fail(renamed.status());
    if (!*renamed) {
        setErrorCode(err::NoSuchSection);
        return 0;
    }
    if (Status s = commitDrafts(drafts, locks); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s: the task [%s] cannot be written", kSource, __LINE__, "ORVANetBkpRename",
                        newName);
        return fail(s);
    }
    logRename(oldName, newName);
    return 0;
}

} // namespace

Status taskNames(std::vector<std::string> &names, bool &missing) {
    names.clear();
    missing = false;
    Status s = readSectionNames(confPath(), names);
    if (s.ok()) return s;
    // The read's code stays stored, also for a task file that is not there.
    setErrorCode(s.code());
    names.clear();
    missing = confMissing();
    return missing ? Status::Ok() : s;
}

std::optional<std::string> taskCommand(std::string_view name) {
    std::string command = std::string(SZF_NETBKP_PROGRAM) + " -a \"";
    command.append(name).append("\"");
    if (command.size() > kMaxCommand || name.find('\0') != std::string_view::npos) return std::nullopt;
    return command;
}

bool modelHasNetBackup() {
    ErrorStateKeeper keep;
    auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "netbkp", kModelValueSize);
    return value && value->found && ::strcasecmp(value->value.c_str(), "yes") == 0;
}

Status TaskLocks::take(bool crontab, const char *caller) {
    const char *failed = nullptr;
    if (!tasks_.take(kTaskLock).ok())
        failed = kTaskLock;
    else if (crontab && !crontab_.take(sys::kCrontabLock).ok())
        failed = sys::kCrontabLock;
    if (failed != nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): %s: lock %s failed", kSource, __LINE__, caller, failed);
        return err::LockFailed;
    }
    withCrontab_ = crontab;
    return Status::Ok();
}

change::Locks TaskLocks::locks() const {
    change::Locks locks{0, {kTaskLock}};
    if (withCrontab_) locks.own.push_back(sys::kCrontabLock);
    return locks;
}

int setTaskIn(change::Drafts &drafts, const char *oldName, PORVANETBKP record, int option,
              PORVASCHEDULE schedule) {
    if (checkSet(oldName, record, option, schedule) != 0) return -1;
    const bool setSchedule = option == NETBKP_OPT_SET_SCHEDULE;
    const char *scheduled = schedule != nullptr ? record->name : oldName;
    const std::optional<std::string> command =
        scheduled != nullptr ? taskCommand(scheduled) : std::optional<std::string>();

    change::Drafts::Draft *draft = nullptr;
    if (Status s = taskDraft(drafts, draft); !s.ok()) return fail(s);
    account::OwnedHash pairs;
    bool existing = false;
    if (oldName != nullptr) {
        if (Status s = readSectionIn(*draft, oldName, pairs, existing); !s.ok()) return fail(s);
    } else if (!pairs.allocate()) {
        return fail(err::NoMemory);
    }
    if (Status s = fillPairs(*record, existing, pairs); !s.ok()) return fail(s);

    bool written = false;
    Status s;
    if (!existing) {
        s = textfile::addSection(draft->text, record->name, pairs.get(), kPairFormat, written);
        if (s.ok() && !written) s = err::AlreadyPresent;
    } else {
        s = textfile::setSection(draft->text, record->name, nullptr, pairs.get(), kPairFormat, written);
        if (s.ok() && !written) s = err::NoSuchSection;
    }
    if (!s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d): %s: section [%s] not written", kSource, __LINE__, "ORVANetBackupSet",
                        record->name);
        return -1;
    }
    draft->changed = true;

    if (!setSchedule) return 1;
    if (schedule != nullptr) {
        // The line runs this task's backup, whatever command the caller's record holds.
        ORVASCHEDULE line = *schedule;
        std::snprintf(line.szCommand, sizeof line.szCommand, "%s", command->c_str());
        if (Status s = sys::scheduleSetIn(drafts, line); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s(%d): schedule setting is failed : %d,%d,%d,%d,%s", "ORVANetBackupSet",
                            __LINE__, line.nFirstHour, line.nMinute, line.nInterval, line.nLastHour,
                            line.szCommand);
            return -1;
        }
    } else if (oldName != nullptr) {
        if (Status s = sys::scheduleRemoveIn(drafts, command->c_str()); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s(%d): %s(%s)", "ORVANetBackupSet", __LINE__, "ORVAScheduleRemove",
                            command->c_str());
            return -1;
        }
    }
    return 1;
}

Result<bool> renameTaskIn(change::Drafts &drafts, const char *oldName, const char *newName) {
    if (oldName == nullptr || newName == nullptr) return Status(err::BadArgument);
    if (!modelHasNetBackup() || std::strcmp(oldName, newName) == 0) return false;
    if (orva::isShareName(newName) != 1) {
        ORVA_SYSLOG_ERR("%s(%d): %s: bad task name [%s]", kSource, __LINE__, "ORVANetBkpRename", newName);
        return Status(err::BadArgument);
    }

    change::Drafts::Draft *draft = nullptr;
    account::OwnedHash pairs;
    bool found = false;
    Status s = taskDraft(drafts, draft);
    if (s.ok()) s = readSectionIn(*draft, oldName, pairs, found);
    if (!s.ok()) {
        ORVA_SYSLOG_ERR(
            "%s(%d): %s: ORVANetBackupGet(szShare=[%s], pMyData, pcbMyNeed=[%d], &pcbMyNeed) failed!",
            kSource, __LINE__, "ORVANetBkpRename", oldName, 0);
        return s;
    }
    if (!found) return false;
    // The old task goes before the new one is written: a task already there under the new name
    // would make that write fail after the old task was gone.
    for (const std::string &section : textfile::sectionNames(draft->text))
        if (section == newName) {
            ORVA_SYSLOG_ERR("%s(%d): %s: task [%s] exists", kSource, __LINE__, "ORVANetBkpRename", newName);
            return Status(err::AlreadyPresent);
        }

    TaskRecord task = recordOf(newName, pairs.get());
    std::vector<ORVANETBKP> record(packedSize(task) / sizeof(ORVANETBKP) + 1);
    pack(task, record.data(), record.size() * sizeof(ORVANETBKP));
    ORVASCHEDULE schedule{};
    const std::optional<std::string> oldCommand = taskCommand(oldName);
    const Result<bool> scheduled =
        oldCommand ? sys::scheduleGetIn(drafts, oldCommand->c_str(), schedule) : Result<bool>(false);
    if (!scheduled) {
        ORVA_SYSLOG_ERR("%s(%d): schedule getting is failed", "ORVANetBkpRename", __LINE__);
        return scheduled.status();
    }
    // The old task and its line go and the new ones come in the drafts; when any of it fails, the
    // drafts go back to what they were, so that the task is never lost.
    const change::Drafts::Saved saved = drafts.save();
    char *names[] = {const_cast<char *>(oldName)};
    if (const Result<int> deleted = deleteTasksIn(drafts, names, 1); !deleted) {
        ORVA_SYSLOG_ERR("%s(%d): %s: ORVANetBackupDeleteOne(szOldName=[%s]) failed!", kSource, __LINE__,
                        "ORVANetBkpRename", oldName);
        drafts.restore(saved);
        return deleted.status();
    }
    const bool withSchedule = *scheduled;
    if (setTaskIn(drafts, nullptr, record.data(),
                  withSchedule ? NETBKP_OPT_SET_SCHEDULE : NETBKP_OPT_SKIP_SCHEDULE,
                  withSchedule ? &schedule : nullptr) != 1) {
        ORVA_SYSLOG_ERR("%s(%d): %s: ORVANetBackupSet(szOldName=[%s], %s) failed!", kSource, __LINE__,
                        "ORVANetBkpRename", oldName,
                        withSchedule ? "NETBKP_OPT_SET_SCHEDULE" : "NETBKP_OPT_SKIP_SCHEDULE");
        // The task writer reports its failure through the library error code.
        const Status failure = storedFailure();
        drafts.restore(saved);
        return failure;
    }
    return true;
}

void logRename(const char *oldName, const char *newName) {
    (void)eventlog::logSet(kNetBackupClass, 1, kRenamedEvent, oldName, newName, "", "");
}

} // namespace orva::netbkp

extern "C" {

ORVA_API int ORVANetBackupEnum(char **buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, orva::netbkp::enumTasks(buffer, size, needed));
}

ORVA_API int ORVANetBackupEnumByKey(const char *path, const char *key, POLIBSZHASH *hash) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : orva::netbkp::enumByKey(file.appliance(), key, hash);
    }());
}

ORVA_API int ORVANetBackupGet(const char *name, PORVANETBKP buffer, int size, int *needed, int option,
                              PORVASCHEDULE schedule) {
    return ORVA_C_EDGE(-1, orva::netbkp::getTask(name, buffer, size, needed, option, schedule));
}

ORVA_API int ORVANetBackupSetParam(const char *param, PORVANETBKP buffer, int *size) {
    return ORVA_C_EDGE(-1, orva::netbkp::setParam(param, buffer, size));
}

ORVA_API int ORVANetBackupSet(const char *oldName, PORVANETBKP record, int option, PORVASCHEDULE schedule) {
    return ORVA_C_EDGE(-1, orva::netbkp::setTask(oldName, record, option, schedule));
}

ORVA_API int ORVANetBkpRename(const char *oldName, const char *newName) {
    return ORVA_C_EDGE(-1, orva::netbkp::renameTask(oldName, newName));
}

} // extern "C"
