#include "appliance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disks.h"
#include "lan.h"
#include "netns.h"
#include "volumes.h"

namespace fs = std::filesystem;

namespace orva::test {

namespace {

std::string hostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What a tree leaves out: the stand-ins' logs and state, the event log, and the lock files that any
// reader may create (empty, they hold no setting).
bool leftOutOfTree(const std::string &appliancePath) {
    static const char *const kPrefixes[] = {
        "/.fakebin/", "/.services/",          "/.platform/trace",       "/.platform/syslog",
        "/tmp/lock/", "/var/log/orvasys.log", "/.platform/quota/.lock", "/proc/net/"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                       [&](const char *prefix) { return appliancePath.rfind(prefix, 0) == 0; });
}

const char *const kTimeZones[] = {"Asia/Taipei", "Europe/Berlin", "America/New_York", "Asia/Tokyo", "UTC"};

} // namespace

Appliance::Appliance(std::string_view prefix, ApplianceModel model)
    : model_(model), sandbox_(std::make_unique<Sandbox>(prefix)) {
    services_ = std::make_unique<ServiceFakes>(*sandbox_);
    writeFactoryFiles();
}

std::vector<std::string> Appliance::dataDevices() const {
    if (model_.raid) return {"/dev/md2", "/dev/md3"};
    return {"/dev/hda3"};
}

void Appliance::writeFactoryFiles() const {
    const Sandbox &s = *sandbox_;
    s.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                           "nobody:x:99:99:nobody:/:/sbin/nologin\n"
                           "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                           "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                           "admin:x:1024:100:System default user:/:/bin/csh\n"
                           "guest:x:1025:100:Guest:/:/bin/csh\n");
    s.write("/etc/shadow",
            "root:*:10933:0:99999:7:::\n"
            "nobody:*:10933:0:99999:7:::\n"
            "ftp:*:10933:0:99999:7:::\n"
            "anonymous:*:10933:0:99999:7:::\n"
            "admin:$1$Fact0ry1$Zf8eQ0pYq9bKp0H8q9tQk/:18000:0:99999:7:::\n"
            "guest:$1$Gu3stSlt$3n4lY3s9xgq2lVn1Yw5dH/:18000:0:99999:7:::\n",
            0600);
    s.write("/usr/orva/etc/private/smbpasswd",
            "admin:1024:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:"
            "LCT-5F000000:\n"
            "guest:1025:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:"
            "LCT-5F000000:\n",
            0600);
    s.write("/etc/group", "#$_@GID__INDEX@_$65536$\n"
                          "root:x:0:\n"
                          "wheel:x:0:root\n"
                          "nobody:x:99:\n"
                          "ftp:x:21:nobody,ftp,nobody\n"
                          "users:x:100:nobody,nobody\n");
    s.write("/etc/group_desc", "users:Everyone\n");
    s.write("/etc/curUID.conf", "UID=1025\n");
    s.write("/usr/orva/etc/.htpasswd", "administrator:ADMINISTRATORS\nadmin:FACTORYHASH\n");
    s.write("/usr/orva/etc/afpd.conf",
            "orva:AFPServer@Office -tcp -ddp -uamlist uams_guest.so,uams_clrtxt.so -nouservol\n");
    s.write("/usr/orva/etc/atalkd.conf", "eth0 -phase 2 -net 0-65534\n");
    s.write("/etc/rsyncd.secrets", "", 0600);
    s.write("/usr/orva/etc/smb.conf", "[global]\n"
                                      "\tworkgroup=WORKGROUP\n"
                                      "\tsecurity=user\n"
                                      "\tserver string=%h\n");

    std::string defaults = "maxaccounts=\"64\"\n"
                           "maxgroups=\"32\"\n"
                           "maxshares=\"32\"\n"
                           "guestsupport=\"yes\"\n"
                           "allowanonymous=\"no\"\n"
                           "supportquota=\"yes\"\n"
                           "supportphoto=\"yes\"\n"
                           "supportrcpower=\"yes\"\n"
                           "supportweb=\"yes\"\n"
                           "supportdcacheui=\"yes\"\n"
                           "supportmysql=\"yes\"\n"
                           "supportMTU=\"yes\"\n"
                           "usbcopy=\"yes\"\n"
                           "mailfrom=\"Orva Storage\"\n";
    defaults += model_.raid ? "supportraid=\"yes\"\n" : "supportraid=\"no\"\n";
    s.write("/etc.defaults/orvainfo.conf", defaults);
    s.write("/etc/orvainfo.conf", "hostname=\"orva\"\n"
                                  "codepage=\"1252\"\n"
                                  "workgroup=\"WORKGROUP\"\n"
                                  "runsamba=\"yes\"\n"
                                  "wins=\"none\"\n"
                                  "runftpd=\"no\"\n"
                                  "ftpport=\"21\"\n"
                                  "ftpflowcontrol=\"no\"\n"
                                  "ftpmaxuploadrate=\"0\"\n"
                                  "ftpmaxdownloadrate=\"0\"\n"
                                  "ftpanonymouslogin=\"no\"\n"
                                  "AppleTalk=\"eth0\"\n"
                                  "httpport=\"80\"\n"
                                  "addport=\"no\"\n"
                                  "timezone=\"Asia/Taipei\"\n"
                                  "run_ntpdate=\"no\"\n"
                                  "ntpdate_period=\"daily\"\n"
                                  "ntpdate_server=\"\"\n"
                                  "ntpdate_server_backup=\"\"\n"
                                  "eventsmtp=\"\"\n"
                                  "eventauth=\"no\"\n"
                                  "eventuser=\"\"\n"
                                  "eventpass=\"\"\n"
                                  "eventmail1=\"\"\n"
                                  "eventmail2=\"\"\n"
                                  "eventtest=\"off\"\n"
                                  "pppoe_enable=\"no\"\n"
                                  "MTUValue=\"1500\"\n"
                                  "standbytimer=\"0\"\n"
                                  "diskcache=\"off\"\n"
                                  "runphoto=\"no\"\n"
                                  "albumdefpublic=\"no\"\n"
                                  "enableRCPower=\"no\"\n"
                                  "runweb=\"no\"\n"
                                  "runmysql=\"no\"\n"
                                  "download_enabled=\"no\"\n"
                                  "download_when=\"00:00-00:00\"\n"
                                  "download_order=\"request\"\n"
                                  "usbbkpshares=\"\"\n"
                                  "usbcopyfolder=\"\"\n");

    // Time: the zones the tests use, the kernel's and the boot's zone files.
    for (const char *zone : kTimeZones)
        s.write(std::string("/usr/share/zoneinfo/Timezone/") + zone,
                hostFile(std::string("/usr/share/zoneinfo/") + zone));
    s.write("/usr/share/zoneinfo/Timezone/tzlist", "Asia/Taipei=CST-8\n"
                                                   "Europe/Berlin=CET-1CEST,M3.5.0,M10.5.0/3\n"
                                                   "America/New_York=EST5EDT,M3.2.0,M11.1.0\n"
                                                   "Asia/Tokyo=JST-9\n"
                                                   "UTC=UTC0\n");
    s.write("/etc/TZ", "CST-8\n");
    s.write("/etc/localtime", hostFile("/usr/share/zoneinfo/Asia/Taipei"));
    s.write("/etc/sysconfig/clock", "ZONE=Timezone/Asia/Taipei\nUTC=false\nARC=false\n");
    s.write("/etc/crontab", "SHELL=/bin/sh\n"
                            "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
                            "0\t3\t*\t*\t*\troot\t/usr/orva/bin/dbmaint\n");

    // Network: the host name through the door, the interface and dial-up files.
    s.write("/.platform/hostname", "orva");
    s.write("/etc/hostname", "orva\n");
    s.write("/etc/hosts", "127.0.0.1\tlocalhost\n" + model_.address + "\torva\n");
    s.write("/etc/sysconfig/network", "HOSTNAME=orva\nGATEWAY=192.0.2.254\n");
    s.write("/etc/sysconfig/network-scripts/ifcfg-eth0",
            "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=" + model_.address + "\nNETMASK=255.255.255.0\n");
    s.write("/etc/resolv.conf", "nameserver 192.0.2.53\n");
    s.write("/etc/ppp/pppoe.conf", "ETH=eth0\nUSER=\nDEMAND=no\n");
    s.write("/etc/ppp/pap-secrets", "", 0600);
    s.install(FakeTool("adsl-start").at("/usr/sbin/adsl-start"));
    s.install(FakeTool("adsl-stop").at("/usr/sbin/adsl-stop"));

    // Mail texts the mail module reads.
    s.write("/usr/orva/orvaman/texts/enu/mails",
            "[TestMail]\nSubject: Test mail from %HOSTNAME%\n\nA test.\n");

    // Volumes: mounted, with quota on, and the internal disk with its drive.
    if (model_.raid) {
        mountVolumes(s, {MountedVolume{1}, MountedVolume{2}});
        s.write("/proc/mdstat",
                "Personalities : [raid0] [raid1] [raid5]\n"
                "read_ahead 1024 sectors\n"
                "md3 : active raid1 sdb4[1] sda4[0]\n      1024 blocks [2/2] [UU]\n\n"
                "md2 : active raid1 sdb3[1] sda3[0]\n      1024 blocks [2/2] [UU]\n\n"
                "md1 : active raid1 sdb2[1] sda2[0]\n      787072 blocks [4/2] [UU__]\n      \n"
                "md0 : active raid1 sdb1[1] sda1[0]\n      1574208 blocks [4/2] [UU__]\n      \n"
                "unused devices: <none>\n");
    } else {
        writeMountTable(s, "/dev/root / ext3 rw 0 0\n/dev/hda3 /volume1 ext3 rw,data=ordered 0 0\n");
        writeStatfsFacts(s, "/volume1", 4096, 262144, 131072);
        s.mkdir("/volume1");
    }
    for (const std::string &device : dataDevices())
        s.write("/.platform/quota" + device, "quota on\n");
    makeDiskImage(s, "/dev/hda", 488397168);
    installAtaDrive(s, "hda", AtaDrive{});

    // The hardware driver: its event FIFO makes the driver present.
    fs::create_directories(s.path("/.platform/bios"));
    if (::mkfifo(s.path("/.platform/bios/events").c_str(), 0600) != 0 && errno != EEXIST)
        ADD_FAILURE() << "mkfifo " << s.path("/.platform/bios/events");

    // The event log's configuration, as the first event would write it.
    s.write("/etc/orvalog.conf",
            "syslogfile\t=\t\"/var/log/orvasys.log\"\nsyslogfilesize_MAX\t=\t\"1048576\"\n");
    for (const char *dir : {"/var/run", "/var/log", "/tmp", "/usr/orva/bin"})
        s.mkdir(dir);
    s.linkHostTools({"sh", "grep", "sed", "cat", "awk"});
    s.linkGuardedTools({"rm", "mv", "cp", "mkdir", "chmod", "chown"});
}

namespace {

// Failures recorded so far in the running test (a forked child starts with its parent's).
int failedParts() {
    const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

} // namespace

void Appliance::run(const std::function<void()> &body) const {
    const int linkSpeed = model_.linkSpeed;
    const bool speedReachesKernel = Lan::linkSettingsReachKernel();
    const std::string root = sandbox_->root();
    const std::string path = root + "/.fakebin:" + std::getenv("PATH");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int before = failedParts();
        [&] {
            if (::unshare(CLONE_NEWNET) != 0) {
                ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
                return;
            }
            ::setenv("ORVA_ROOT", root.c_str(), 1);
            ::setenv("PATH", path.c_str(), 1);
            std::unique_ptr<Lan> lan;
            if (linkSpeed > 0) {
                lan = std::make_unique<Lan>(*sandbox_);
                // The LAN's process tools list nothing; the services' stand-ins come back over them.
                ServiceFakes services(*sandbox_);
                lan->tapEth0(speedReachesKernel ? linkSpeed : 0);
                if (::testing::Test::HasFatalFailure()) return;
                // Up with the address the appliance's files give it, as after its boot.
                runOrFail("ip addr add " + model_.address + "/24 dev eth0 && ip link set eth0 up");
                lan->takeProcFiles();
                // The boot applies the stored MTU at a gigabit, as the MTU setter does, which takes a
                // speed it cannot read for one below.
                const std::string mtu = keyValue(sandbox_->read("/etc/orvainfo.conf"), "MTUValue");
                if (speedReachesKernel && linkSpeed == 1000 && mtu != "(absent)")
                    runOrFail("ip link set eth0 mtu " + mtu);
            }
            body();
        }();
        std::fflush(nullptr);
        ::_exit(failedParts() > before ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the appliance's child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failures of the appliance's child are printed above";
}

Appliance::Tree Appliance::tree() const {
    return snapshot(true);
}

Appliance::Tree Appliance::stamps() const {
    return snapshot(false);
}

Appliance::Tree Appliance::snapshot(bool contents) const {
    Tree out;
    const std::string &root = sandbox_->root();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string host = it->path().string();
        const std::string appliancePath = host.substr(root.size());
        struct stat st {};
        if (::lstat(host.c_str(), &st) != 0) continue;
        if (leftOutOfTree(appliancePath + (S_ISDIR(st.st_mode) ? "/" : ""))) {
            if (S_ISDIR(st.st_mode)) it.disable_recursion_pending();
            continue;
        }
        char meta[64];
        std::snprintf(meta, sizeof meta, "%o %u:%u ", static_cast<unsigned>(st.st_mode),
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
        if (!contents) {
            out[appliancePath] = std::string(meta) + std::to_string(st.st_size) + " " +
                                 std::to_string(st.st_mtim.tv_sec) + "." +
                                 std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            out[appliancePath] = meta + fs::read_symlink(it->path(), ec).string();
        } else if (S_ISREG(st.st_mode) && appliancePath.rfind("/dev/", 0) == 0) {
            // Disk images are large and sparse: their size stands for them.
            out[appliancePath] = std::string(meta) + "image of " + std::to_string(st.st_size) + " bytes";
        } else if (S_ISREG(st.st_mode)) {
            out[appliancePath] = meta + hostFile(host);
        } else {
            out[appliancePath] = meta;
        }
    }
    return out;
}

void Appliance::restore(const Tree &tree) const {
    const Tree now = this->tree();
    // Removed deepest first, so a folder goes after what it held.
    for (auto it = now.rbegin(); it != now.rend(); ++it)
        if (tree.count(it->first) == 0) {
            std::error_code ec;
            fs::remove_all(sandbox_->path(it->first), ec);
        }
    for (const auto &[path, value] : tree) {
        auto was = now.find(path);
        if (was != now.end() && was->second == value) continue;
        const size_t blank = value.find(' ');
        const size_t blank2 = value.find(' ', blank + 1);
        const mode_t mode = static_cast<mode_t>(std::strtoul(value.substr(0, blank).c_str(), nullptr, 8));
        if (S_ISDIR(mode)) {
            fs::create_directories(sandbox_->path(path));
            ::chmod(sandbox_->path(path).c_str(), mode & 07777);
        } else if (S_ISREG(mode) && path.rfind("/dev/", 0) != 0) {
            sandbox_->write(path, value.substr(blank2 + 1), mode & 07777);
        } else if (S_ISLNK(mode)) {
            std::error_code ec;
            fs::remove(sandbox_->path(path), ec);
            fs::create_symlink(value.substr(blank2 + 1), sandbox_->path(path), ec);
        }
    }
}

std::vector<std::string> Appliance::trace() const {
    return sandbox_->exists("/.platform/trace") ? splitLines(sandbox_->read("/.platform/trace"))
                                                : std::vector<std::string>{};
}

std::vector<std::string> treeDifferences(const Appliance::Tree &before, const Appliance::Tree &after) {
    std::vector<std::string> out;
    for (const auto &[path, value] : before) {
        auto it = after.find(path);
        if (it == after.end())
            out.push_back("removed " + path);
        else if (it->second != value)
            out.push_back("changed " + path);
    }
    for (const auto &[path, value] : after)
        if (before.count(path) == 0) out.push_back("added " + path);
    return out;
}

std::string keyValue(std::string_view content, std::string_view key) {
    for (const std::string &line : splitLines(content)) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=')
            continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "(absent)";
}

} // namespace orva::test
