// The network-backup task tests' appliance: a model with network backup, a task file and a system
// crontab with lines of other jobs around the tasks' lines, and a reader of packed task records
// that checks every text lies inside the caller's buffer.
#pragma once

#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/lock.h>
#include <orva/netbkp.h>
#include <orva/sys.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "sandbox.h"
#include "sdk/orvanetbkp/tasks.h"

namespace orva::test {

inline const char kCrontabTop[] = "SHELL=/bin/sh\n"
                                  "PATH=/sbin:/bin:/usr/sbin:/usr/bin\n"
                                  "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
                                  "0\t3\t*\t*\t*\troot\t/usr/orva/bin/orvadbmaint\n";

// Two tasks as the setter writes them, the second without a last run.
inline const char kTwoTasks[] = "[music]\n"
                                "\tbkp_server=\"192.168.1.20\"\n"
                                "\tbkp_ip=\"192.168.1.20\"\n"
                                "\tserver_pass=\"wulztBCiKx4Fw\"\n"
                                "\tlast_bkp_time=\"2024/05/01 03:00\"\n"
                                "\tlast_bkp_status=\"4\"\n"
                                "\tssh=\"1\"\n"
                                "[photo]\n"
                                "\tbkp_server=\"*BACKUPHOST\"\n"
                                "\tbkp_ip=\"\"\n"
                                "\tserver_pass=\"wug5qyGV85fno\"\n"
                                "\tlast_bkp_time=\"\"\n"
                                "\tlast_bkp_status=\"0\"\n"
                                "\tssh=\"0\"\n";

// The crontab line of a task that runs at 02:30 every day.
inline std::string taskLine(const std::string &name) {
    return "30\t2\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"" + name + "\"\n";
}

// A task record read back: a NULL text is none.
struct TaskView {
    std::string name;
    std::optional<std::string> server, ip, pass, time;
    int status = 0;
    int ssh = 0;
    bool operator==(const TaskView &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const TaskView &v) {
    auto text = [](const std::optional<std::string> &t) {
        return t ? "\"" + *t + "\"" : std::string("NULL");
    };
    return out << "{" << v.name << ", " << text(v.server) << ", " << text(v.ip) << ", " << text(v.pass)
               << ", " << text(v.time) << ", " << v.status << ", " << v.ssh << "}";
}

// Reads a packed record, failing the test when a text does not lie, with its NUL, inside the
// buffer of size bytes after the record's slots.
inline TaskView viewOf(const void *buffer, size_t size) {
    const auto *record = static_cast<const ORVANETBKP *>(buffer);
    const char *begin = static_cast<const char *>(buffer) + sizeof(ORVANETBKP);
    const char *end = static_cast<const char *>(buffer) + size;
    auto text = [&](const char *t) -> std::optional<std::string> {
        if (t == nullptr) return std::nullopt;
        EXPECT_TRUE(t >= begin && t < end && std::memchr(t, '\0', static_cast<size_t>(end - t)) != nullptr)
            << "a text outside the buffer";
        if (t < begin || t >= end) return "<outside>";
        return std::string(t);
    };
    TaskView view;
    view.name = text(record->name).value_or("<NULL>");
    view.server = text(record->bkp_server);
    view.ip = text(record->bkp_ip);
    view.pass = text(record->server_pass);
    view.time = text(record->last_bkp_time);
    view.status = record->last_bkp_status;
    view.ssh = record->ssh;
    return view;
}

// A buffer for packed records, aligned for their slots.
struct RecordBuffer {
    explicit RecordBuffer(size_t bytes) : slots(bytes / sizeof(ORVANETBKP) + 1) {}
    PORVANETBKP get() { return slots.data(); }
    std::vector<ORVANETBKP> slots;
};

class NetBkpTest : public SandboxTest {
  protected:
    void SetUp() override {
        netbkp::setCancelPause(std::chrono::milliseconds(0));
        sandbox.write("/etc.defaults/orvainfo.conf", "netbkp=\"yes\"\nsupportssh=\"yes\"\n");
        sandbox.write(SZF_NETBKP_CONF, kTwoTasks);
        sandbox.write(SZF_CRONTAB, std::string(kCrontabTop) + taskLine("music"));
        sandbox.mkdir("/tmp/lock");
        sandbox.mkdir("/var/run");
    }
    void TearDown() override {
        io::clearFaults();
        OLIBFileLockCloseAll();
        netbkp::setCancelPause(std::chrono::milliseconds(2000));
    }

    std::string conf() const {
        return sandbox.exists(SZF_NETBKP_CONF) ? sandbox.read(SZF_NETBKP_CONF) : "<none>";
    }
    std::string crontab() const { return sandbox.read(SZF_CRONTAB); }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
};

} // namespace orva::test
