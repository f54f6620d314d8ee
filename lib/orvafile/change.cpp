#include "lib/orvafile/change.h"

#include <orva/lock.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/root.h"
#include "base/scope.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/syslog.h"

namespace orva::change {
namespace {

namespace fs = std::filesystem;

constexpr char kHeader[] = "orva change 1";
// How long a recovery tries to take the record's other locks.
int g_recoveryLockSeconds = 5;

// The lock table's names, for the record's name and its "locks" line.
struct LockName {
    unsigned bit;
    const char *name;
};
constexpr LockName kLockNames[] = {
    {0x800, "lock_orvainfo"},   {0x10, "lock_pw"},          {0x20, "lock_gr"},
    {0x80, "lock_rc"},          {0x100, "lock_host"},       {0x40, "lock_smb"},
    {0x200, "lock_exports"},    {0x400, "lock_nw"},         {0x1000, "lock_apple"},
    {0x2000, "lock_snmp"},      {0x4000, "lock_win"},       {0x8000, "lock_tapebkp"},
    {0x10000, "lock_connect"},  {0x20000, "lock_usbidmap"}, {0x40000, "lock_duseruid"},
    {0x80000, "lock_dusergid"}, {0x100000, "lock_fstab"},   {0x200000, "lock_hotswap"},
};

// "/tmp/lock/lock_crontab" -> "lock_crontab".
std::string ownName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::set<std::string> namesOf(const Locks &locks) {
    std::set<std::string> names;
    for (const LockName &lock : kLockNames)
        if (locks.bits & lock.bit) names.insert(lock.name);
    for (const std::string &own : locks.own)
        names.insert(ownName(own));
    return names;
}

// An appliance path from a host path under the root.
std::string applianceOf(const HostPath &path) {
    const std::string &host = path.str();
    const std::string root = rootDir();
    if (!root.empty() && host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
        host[root.size()] == '/')
        return host.substr(root.size());
    return host;
}

// Paths in the record: '%', blanks and control bytes as %XX, so that a field is one word.
std::string encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// The library records only absolute appliance paths without a ".." component: anything else would
// lead a recovery outside the appliance's root.
bool isRecordPath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    for (size_t start = 1; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::string> decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex(text[i + 1]);
        const int low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool exists(const std::string &appliancePath) {
    struct stat st;
    return ::lstat(hostPath(appliancePath).c_str(), &st) == 0;
}

// A step as a record holds it.
struct RecordStep {
    std::string kind;
    std::string from;
    std::string to;
    bool copied = false;
    mode_t mode = 0; // of a folder made ("mkdir <path> <octal mode>"); 0 when the record names none
};

// The names of the records that changes of this process have written and not yet removed: their
// steps are under way here, so a lock this process takes meanwhile must not complete them.
std::set<std::string> g_ownRecords;

// Notifiers of the files whose readers a recovery tells.
std::vector<std::pair<std::string, void (*)()>> &notifiers() {
    static std::vector<std::pair<std::string, void (*)()>> registered;
    return registered;
}

std::optional<mode_t> octalMode(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    mode_t mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        mode = mode * 8 + static_cast<mode_t>(c - '0');
    }
    return mode;
}

std::string octalText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
    return text;
}

struct Record {
    std::set<std::string> locks;
    std::vector<RecordStep> steps;
};

std::optional<Record> parseRecord(std::string_view text) {
    Record record;
    bool header = false;
    bool ended = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt; // a record is written whole
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!header) {
            if (line != kHeader) return std::nullopt;
            header = true;
            continue;
        }
        if (line == "end") {
            ended = true;
            break;
        }
        auto w = words(line);
        if (w[0] == "locks") {
            for (size_t i = 1; i < w.size(); ++i)
                record.locks.insert(std::string(w[i]));
            continue;
        }
        RecordStep step;
        step.kind = std::string(w[0]);
        size_t next = 1;
        if (step.kind == "copy") {
            if (w.size() != 4 || (w[1] != "copying" && w[1] != "copied")) return std::nullopt;
            step.copied = w[1] == "copied";
            next = 2;
        }
        const bool twoPaths = step.kind == "move" || step.kind == "copy" || step.kind == "replace";
        const bool onePath = step.kind == "mkdir" || step.kind == "remove" || step.kind == "rmtree";
        if (step.kind == "mkdir" && w.size() == 3) {
            const std::optional<mode_t> mode = octalMode(w[2]);
            if (!mode) return std::nullopt;
            step.mode = *mode;
            w.pop_back();
        }
        if ((!twoPaths && !onePath) || w.size() != next + (twoPaths ? 2 : 1)) return std::nullopt;
        auto from = decode(w[next]);
        if (!from || !isRecordPath(*from)) return std::nullopt;
        step.from = *from;
        if (twoPaths) {
            auto to = decode(w[next + 1]);
            if (!to || !isRecordPath(*to)) return std::nullopt;
            step.to = *to;
        }
        record.steps.push_back(std::move(step));
    }
    if (!ended || record.locks.empty()) return std::nullopt;
    return record;
}

std::string recordText(const std::set<std::string> &locks, const std::vector<RecordStep> &steps) {
    std::string text = std::string(kHeader) + "\nlocks";
    for (const std::string &lock : locks)
        text += " " + lock;
    text += "\n";
    for (const RecordStep &step : steps) {
        text += step.kind;
        if (step.kind == "copy") text += step.copied ? " copied" : " copying";
        text += " " + encode(step.from);
        if (!step.to.empty()) text += " " + encode(step.to);
        if (step.kind == "mkdir" && step.mode != 0) text += " " + octalText(step.mode);
        text += "\n";
    }
    return text + "end\n";
}

bool ensureRecordDir() {
    const HostPath dir = hostPath(kRecordDir);
    struct stat st;
    if (::lstat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::error_code error;
    fs::create_directories(fs::path(dir.str()).parent_path(), error);
    if (::mkdir(dir.c_str(), 0700) == 0) return io::syncDirectoryOf(dir);
    return errno == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status writeRecordFile(const std::string &name, const std::string &text) {
    if (!ensureRecordDir()) return err::WriteFailed;
    io::SafeRewrite out;
    if (!out.open(hostPath(std::string(kRecordDir) + "/" + name)).ok()) return err::WriteFailed;
    if (!out.write(text).ok()) return err::WriteFailed;
    if (!out.commit().ok()) return err::WriteFailed;
    return Status::Ok();
}

// Removing the record is made durable before anything else changes: a record that came back after a
// later change would repeat its steps over that change.
Status removeRecordFile(const std::string &name) {
    const HostPath path = hostPath(std::string(kRecordDir) + "/" + name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err::WriteFailed;
    return io::syncDirectoryOf(path) ? Status::Ok() : Status(err::WriteFailed);
}

// The directories whose entries the steps changed, synced once each before the record goes.
bool syncDirectories(const std::vector<std::string> &paths) {
    std::set<std::string> done;
    bool ok = true;
    for (const std::string &path : paths) {
        const HostPath host = hostPath(path);
        if (!done.insert(host.folder().str()).second) continue;
        ok = io::syncDirectoryOf(host) && ok;
    }
    return ok;
}

void removeTree(const std::string &appliancePath) {
    std::error_code ignored;
    fs::remove_all(hostPath(appliancePath).str(), ignored);
}

// Makes a folder of a step that is not there yet; a mode the step names is set whatever the umask.
bool makeRecordedFolder(const RecordStep &step) {
    if (exists(step.from)) return true;
    const HostPath host = hostPath(step.from);
    if (::mkdir(host.c_str(), 0777) != 0) return false;
    return step.mode == 0 || ::chmod(host.c_str(), step.mode) == 0;
}

// A folder moves onto its target when nothing is there or, as rename() does, an empty folder.
bool isEmptyFolder(const std::string &appliancePath) {
    DirStream dir(::opendir(hostPath(appliancePath).c_str()));
    if (!dir) return false;
    while (const dirent *entry = ::readdir(dir.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return false;
    return true;
}

// Undoes the folder steps before `upto` (in reverse) and removes a copy that did not finish: with
// the record and then the staged files gone, the change is as if it had never begun.
void undo(const std::vector<RecordStep> &steps, size_t upto) {
    for (size_t i = upto; i-- > 0;) {
        const RecordStep &step = steps[i];
        if (step.kind == "move" && exists(step.to) && !exists(step.from))
            (void)io::rename(hostPath(step.to), hostPath(step.from));
        else if (step.kind == "mkdir")
            ::rmdir(hostPath(step.from).c_str());
        else if (step.kind == "copy")
            removeTree(step.to);
    }
}

// The staged files of an undone change. They go only once its record is gone: recovery takes a
// staged file that is missing for one already renamed, and would go forward without it.
void dropStagedOf(const std::vector<RecordStep> &steps) {
    for (const RecordStep &step : steps)
        if (step.kind == "replace") ::unlink(hostPath(step.from).c_str());
}

enum class Outcome { Completed, Undone, Failed };

// Goes through the steps of a record as recovery does: what is already done is passed over, a copy
// still under way or a folder step that can no longer be made undoes the change.
Outcome completeRecord(const std::vector<RecordStep> &steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const RecordStep &step = steps[i];
        if (step.kind == "copy" && !step.copied) {
            undo(steps, i + 1);
            return Outcome::Undone;
        }
        if (step.kind == "mkdir" && !makeRecordedFolder(step)) {
            undo(steps, i);
            return Outcome::Undone;
        }
        if (step.kind == "move") {
            const bool from = exists(step.from);
            const bool to = exists(step.to) && !(from && isEmptyFolder(step.to));
            if (from && !to) {
                if (!io::rename(hostPath(step.from), hostPath(step.to))) return Outcome::Failed;
            } else if (from || !to) {
                undo(steps, i);
                return Outcome::Undone;
            }
        }
    }
    std::vector<std::string> changed;
    for (const RecordStep &step : steps) {
        if (step.kind == "replace") {
            if (exists(step.from) && !io::rename(hostPath(step.from), hostPath(step.to)))
                return Outcome::Failed;
            changed.push_back(step.to);
        } else if (step.kind == "move") {
            changed.push_back(step.from);
            changed.push_back(step.to);
        } else if (step.kind == "mkdir") {
            changed.push_back(step.from);
        }
    }
    // What is removed goes only once the new files are there for good: a power cut must not bring
    // back an old file that names it.
    if (!syncDirectories(changed)) return Outcome::Failed;
    changed.clear();
    for (const RecordStep &step : steps) {
        if (step.kind == "remove") {
            if (::unlink(hostPath(step.from).c_str()) != 0 && errno != ENOENT) return Outcome::Failed;
            changed.push_back(step.from);
        } else if (step.kind == "rmtree") {
            removeTree(step.from);
            changed.push_back(step.from);
        }
    }
    return syncDirectories(changed) ? Outcome::Completed : Outcome::Failed;
}

// The readers of the files a completed record replaced are told.
void notifyReaders(const std::vector<RecordStep> &steps) {
    for (const auto &[path, notify] : notifiers())
        if (std::any_of(steps.begin(), steps.end(),
                        [&](const RecordStep &step) { return step.kind == "replace" && step.to == path; }))
            notify();
}

// Held while a recovery runs: the locks it takes must not start another one.
bool g_recovering = false;

Status completeRecordFile(const std::string &name, const std::set<std::string> &held) {
    const HostPath path = hostPath(std::string(kRecordDir) + "/" + name);
    io::File in;
    if (io::openExisting(path, "r", in) == io::Opened::Missing) return Status::Ok();
    if (!in) return err::OpenFailed;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        text.append(buffer, got);
    if (std::ferror(in.get())) return err::ReadFailed;
    in.close();

    const std::optional<Record> record = parseRecord(text);
    if (!record) {
        // Records are written whole through a temporary copy: this one was not written by a change.
        ORVA_SYSLOG_ERR("orvachange: %s is no change record; removed", name.c_str());
        return removeRecordFile(name);
    }
    if (std::none_of(record->locks.begin(), record->locks.end(),
                     [&](const std::string &lock) { return held.count(lock) != 0; }))
        return Status::Ok();

    // The record's other locks, for the while: its files must not change under the recovery.
    unsigned bits = 0;
    std::vector<std::string> own;
    for (const std::string &lock : record->locks) {
        if (held.count(lock) != 0) continue;
        const auto it = std::find_if(std::begin(kLockNames), std::end(kLockNames),
                                     [&](const LockName &l) { return lock == l.name; });
        if (it != std::end(kLockNames))
            bits |= it->bit;
        else
            own.push_back("/tmp/lock/" + lock);
    }
    std::optional<LockGuard> tableLocks;
    if (bits != 0) {
        tableLocks.emplace(bits | LOCK_EX | LOCK_NB, g_recoveryLockSeconds);
        if (!tableLocks->held()) return err::LockFailed;
    }
    std::vector<std::unique_ptr<OwnLockFile>> ownLocks;
    for (const std::string &path : own) {
        ownLocks.push_back(std::make_unique<OwnLockFile>());
        if (!ownLocks.back()->take(path.c_str(), g_recoveryLockSeconds).ok()) return err::LockFailed;
    }

    switch (completeRecord(record->steps)) {
    case Outcome::Completed: {
        syslogf(LOG_NOTICE, "orvachange: completed a change that a killed call left (%s)", name.c_str());
        const Status removed = removeRecordFile(name);
        if (removed.ok()) notifyReaders(record->steps);
        return removed;
    }
    case Outcome::Undone: {
        syslogf(LOG_NOTICE, "orvachange: undid a change that a killed call left half made (%s)",
                name.c_str());
        const Status removed = removeRecordFile(name);
        if (removed.ok()) dropStagedOf(record->steps);
        return removed;
    }
    case Outcome::Failed:
        break;
    }
    ORVA_SYSLOG_ERR("orvachange: the change that a killed call left (%s) cannot be completed", name.c_str());
    return err::RenameFailed;
}

} // namespace

Change::Change(Locks locks) : locks_(std::move(locks)), name_(recordName(locks_)) {}

Change::~Change() {
    if (done_) return;
    ErrorStateKeeper keep;
    if (recorded_) {
        // A record written for a copy that did not end: undone here, as recovery would. The staged
        // files go only once the record is gone: a record that stayed needs them to go forward.
        std::vector<RecordStep> steps;
        for (const auto *list : {&folders_, &files_})
            for (const Step &step : *list)
                if (step.kind == Step::CopyFolder) steps.push_back({"copy", step.from, step.to, false});
        undo(steps, steps.size());
        if (!removeRecord().ok()) return;
    }
    dropStaged();
}

void Change::makeFolder(const HostPath &path) {
    folders_.push_back({Step::MakeFolder, applianceOf(path), {}});
}

void Change::makeFolder(const HostPath &path, mode_t mode) {
    folders_.push_back({Step::MakeFolder, applianceOf(path), {}, mode & 07777});
}

void Change::addLocks(const Locks &more) {
    locks_.bits |= more.bits;
    for (const std::string &own : more.own)
        if (std::find(locks_.own.begin(), locks_.own.end(), own) == locks_.own.end())
            locks_.own.push_back(own);
}

void Change::moveFolder(const HostPath &from, const HostPath &to) {
    folders_.push_back({Step::MoveFolder, applianceOf(from), applianceOf(to)});
}

void Change::copyFolder(const HostPath &from, const HostPath &to) {
    folders_.push_back({Step::CopyFolder, applianceOf(from), applianceOf(to)});
}

Status Change::replaceFile(io::SafeRewrite &staged) {
    HostPath temp, target;
    if (Status s = staged.handOver(temp, target); !s.ok()) return s;
    files_.push_back({Step::Replace, applianceOf(temp), applianceOf(target)});
    return Status::Ok();
}

void Change::removeFile(const HostPath &path) {
    removals_.push_back({Step::RemoveFile, applianceOf(path), {}});
}

void Change::removeFolder(const HostPath &path) {
    removals_.push_back({Step::RemoveFolder, applianceOf(path), {}});
}

std::string Change::recordName(const Locks &locks) {
    std::string name;
    for (const std::string &lock : namesOf(locks))
        name += (name.empty() ? "" : "+") + lock;
    return name;
}

Status Change::write(bool copied) {
    std::vector<RecordStep> steps;
    static constexpr const char *kKinds[] = {"mkdir", "move", "copy", "replace", "remove", "rmtree"};
    for (const auto *list : {&folders_, &files_, &removals_})
        for (const Step &step : *list)
            steps.push_back({kKinds[step.kind], step.from, step.to, copied, step.mode});
    // Registered before the record can be there, so that no lock this process takes completes it.
    g_ownRecords.insert(name_);
    // A write that failed may still have put the record in place (its folder's sync failed): it
    // counts as written, and goes as a written record goes.
    recorded_ = true;
    return writeRecordFile(name_, recordText(namesOf(locks_), steps));
}

Status Change::removeRecord() {
    g_ownRecords.erase(name_);
    return removeRecordFile(name_);
}

Status Change::writeRecord() {
    return write(false);
}

void Change::dropStaged() {
    for (const Step &step : files_)
        ::unlink(hostPath(step.from).c_str());
}

Status Change::commit() {
    // A change without a step has nothing to record.
    if (!recorded_ && folders_.empty() && files_.empty() && removals_.empty()) {
        done_ = true;
        return Status::Ok();
    }
    const bool copies = std::any_of(folders_.begin(), folders_.end(),
                                    [](const Step &step) { return step.kind == Step::CopyFolder; });
    // A change of a single file needs no record: its rename is the whole change.
    if (!copies && !recorded_ && folders_.empty() && removals_.empty() && files_.size() == 1) {
        const Step &only = files_.front();
        if (!io::rename(hostPath(only.from), hostPath(only.to))) {
            dropStaged();
            done_ = true;
            return err::RenameFailed;
        }
        done_ = true;
        return io::syncDirectoryOf(hostPath(only.to)) ? Status::Ok() : Status(err::WriteFailed);
    }
    if (Status s = write(true); !s.ok()) return s;

    Status result;
    std::vector<std::string> changed;
    std::vector<RecordStep> madeFolders;
    for (const Step &step : folders_) {
        if (step.kind == Step::MakeFolder) {
            const RecordStep made{"mkdir", step.from, {}, true, step.mode};
            if (!makeRecordedFolder(made))
                result = err::WriteFailed;
            else
                madeFolders.push_back(made);
            changed.push_back(step.from);
        } else if (step.kind == Step::MoveFolder) {
            if (!io::rename(hostPath(step.from), hostPath(step.to)))
                result = err::RenameFailed;
            else
                madeFolders.push_back({"move", step.from, step.to, true});
            changed.push_back(step.from);
            changed.push_back(step.to);
        } else {
            madeFolders.push_back({"copy", step.from, step.to, true});
        }
        if (!result.ok()) {
            // No file has taken its place yet: the change is undone whole and reported as not made.
            undo(madeFolders, madeFolders.size());
            done_ = true;
            if (removeRecord().ok()) {
                undone_ = true;
                dropStaged();
            }
            return result;
        }
    }
    for (const Step &step : files_) {
        if (!result.ok()) break;
        if (!io::rename(hostPath(step.from), hostPath(step.to)))
            result = err::RenameFailed;
        else
            changed.push_back(step.to);
    }
    // The removals wait until the new files are there for good, as in a recovery.
    if (result.ok() && !syncDirectories(changed)) result = err::WriteFailed;
    changed.clear();
    for (const Step &step : removals_) {
        if (!result.ok()) break;
        if (step.kind == Step::RemoveFile) {
            if (::unlink(hostPath(step.from).c_str()) != 0 && errno != ENOENT) result = err::WriteFailed;
        } else {
            removeTree(step.from);
        }
        changed.push_back(step.from);
    }
    if (result.ok() && !syncDirectories(changed)) result = err::WriteFailed;
    done_ = true;
    if (!result.ok()) {
        // A step that failed leaves the record: the next holder of the locks, this process
        // included, completes the change.
        g_ownRecords.erase(name_);
        return result;
    }
    return removeRecord();
}

void setRecoveryLockSeconds(int seconds) {
    g_recoveryLockSeconds = seconds;
}

void notifyAfterRecovery(const std::string &appliancePath, void (*notify)()) {
    notifiers().emplace_back(appliancePath, notify);
}

Status completePending(const Locks &taken) {
    if (g_recovering) return Status::Ok();
    const HostPath dir = hostPath(kRecordDir);
    DirStream stream(::opendir(dir.c_str()));
    if (!stream) return Status::Ok();
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(stream.get())) {
        const std::string name(entry->d_name);
        if (name.empty() || name[0] == '.' || name.find(".tmp") != std::string::npos) continue;
        if (g_ownRecords.count(name) != 0) continue;
        names.push_back(name);
    }
    stream.reset();
    if (names.empty()) return Status::Ok();

    g_recovering = true;
    ScopeExit done([] { g_recovering = false; });
    const std::set<std::string> held = namesOf(taken);
    for (const std::string &name : names)
        if (Status s = completeRecordFile(name, held); !s.ok()) return s;
    return Status::Ok();
}

} // namespace orva::change
