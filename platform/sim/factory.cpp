#include "platform/sim/factory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sim/appliance.h"
#include "platform/sim/state_file.h"

namespace orva::sim {
namespace {

// mountVolumes begins its table with these lines, so calling it with an empty list describes an
// appliance that is up but has no data volume mounted.
constexpr const char *kSystemMounts = "/dev/root / ext3 rw 0 0\nnone /proc proc rw 0 0\n";
// Each name must exist in the host's zoneinfo folder, or the installation throws. The tzlist
// written below names the same zones, so a zone added here needs a line there.
const char *const kTimeZones[] = {"Asia/Taipei", "Europe/Berlin", "America/New_York", "Asia/Tokyo", "UTC"};

// readWholeFile returns the error number, so the message is built from that and not from errno.
// Throwing keeps an unreadable host file from becoming an empty appliance file.
std::string hostFile(const std::string &path) {
    std::string content;
    if (int error = readWholeFile(path, content))
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    return content;
}

void makeDirectory(const std::string &root, std::string_view appliancePath) {
    const std::string path = root + std::string(appliancePath);
    if (!makeDirectories(path)) throw std::runtime_error("cannot make " + path);
}

} // namespace

// These names have to agree with the mount tables: mountVolumes puts volumes 1 and 2 on md2 and
// md3, and the single-disk table names hda3. The installation writes one quota file for each.
std::vector<std::string> dataDevices(const FactoryModel &model) {
    if (model.raid) return {"/dev/md2", "/dev/md3"};
    return {"/dev/hda3"};
}

// Running this over an existing root is allowed for the FIFO, which may already be there, but it
// replaces the /dev/hda image with a blank one, so whatever was stored on that disk is lost.
void installFactoryFiles(const std::string &root, const FactoryModel &model, const std::string &dataDir) {
    requireRoot(root);
    // Files are readable by all unless a mode is given. The password and secret files pass 0600
    // and the ps script 0755, so a new file of either kind needs its mode spelled out.
    auto write = [&](std::string_view path, std::string_view content, mode_t mode = 0644) {
        writeFile(root + std::string(path), content, mode);
    };
    auto directory = [&](std::string_view path) { makeDirectory(root, path); };

    // The user ids recur in other files: admin's 1024 and guest's 1025 in smbpasswd, and guest's,
    // the highest here, in curUID.conf. Change them together.
    write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                         "nobody:x:99:99:nobody:/:/sbin/nologin\n"
                         "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                         "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                         "admin:x:1024:100:System default user:/:/bin/csh\n"
                         "guest:x:1025:100:Guest:/:/bin/csh\n");
    // A star in the password field matches no password, so root, nobody, ftp and anonymous have
    // none that works; only admin and guest carry a hash. The accounts stand in the same order as
    // in /etc/passwd.
    write("/etc/shadow",
          "root:*:10933:0:99999:7:::\n"
          "nobody:*:10933:0:99999:7:::\n"
          "ftp:*:10933:0:99999:7:::\n"
          "anonymous:*:10933:0:99999:7:::\n"
          "admin:$1$Fact0ry1$Zf8eQ0pYq9bKp0H8q9tQk/:18000:0:99999:7:::\n"
          "guest:$1$Gu3stSlt$3n4lY3s9xgq2lVn1Yw5dH/:18000:0:99999:7:::\n",
          0600);
    write("/usr/orva/etc/private/smbpasswd",
          "admin:1024:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:"
          "LCT-5F000000:\n"
          "guest:1025:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:"
          "LCT-5F000000:\n",
          0600);
    write("/etc/group", "#$_@GID__INDEX@_$65536$\n"
                        "root:x:0:\n"
                        "wheel:x:0:root\n"
                        "nobody:x:99:\n"
                        "ftp:x:21:nobody,ftp,nobody\n"
                        "users:x:100:nobody,nobody\n");
    write("/etc/group_desc", "users:Everyone\n");
    // Equals the highest user id in the passwd file above, guest's 1025.
    write("/etc/curUID.conf", "UID=1025\n");
    write("/usr/orva/etc/.htpasswd", "administrator:ADMINISTRATORS\nadmin:FACTORYHASH\n");
    write("/usr/orva/etc/afpd.conf",
          "orva:AFPServer@Office -tcp -ddp -uamlist uams_guest.so,uams_clrtxt.so -nouservol\n");
    write("/usr/orva/etc/atalkd.conf", "eth0 -phase 2 -net 0-65534\n");
    write("/etc/rsyncd.secrets", "", 0600);
    write("/usr/orva/etc/smb.conf", "[global]\n"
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
    // The one default that depends on the model. It has to agree with the branch taken further
    // down, which mounts either the md volumes or hda3.
    defaults += model.raid ? "supportraid=\"yes\"\n" : "supportraid=\"no\"\n";
    write("/etc.defaults/orvainfo.conf", defaults);
    write("/etc/orvainfo.conf", "hostname=\"orva\"\n"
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
        write(std::string("/usr/share/zoneinfo/Timezone/") + zone,
              hostFile(std::string("/usr/share/zoneinfo/") + zone));
    // POSIX zone strings count hours west of Greenwich, so CST-8 is eight hours ahead of UTC. In
    // the Berlin rule M3.5.0 is the last Sunday of March and M10.5.0/3 the last Sunday of October
    // at 03:00.
    write("/usr/share/zoneinfo/Timezone/tzlist", "Asia/Taipei=CST-8\n"
                                                 "Europe/Berlin=CET-1CEST,M3.5.0,M10.5.0/3\n"
                                                 "America/New_York=EST5EDT,M3.2.0,M11.1.0\n"
                                                 "Asia/Tokyo=JST-9\n"
                                                 "UTC=UTC0\n");
    // The current zone is recorded in several places: here as a rule, in /etc/localtime as a
    // compiled zone file, and by name in the clock file and the timezone setting. Another default
    // zone means changing all of them.
    write("/etc/TZ", "CST-8\n");
    write("/etc/localtime", hostFile("/usr/share/zoneinfo/Asia/Taipei"));
    write("/etc/sysconfig/clock", "ZONE=Timezone/Asia/Taipei\nUTC=false\nARC=false\n");
    // The fields are separated by tabs. Minute 0 and hour 3 with stars for the rest run the job as
    // root each day at 03:00.
    write("/etc/crontab", "SHELL=/bin/sh\n"
                          "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
                          "0\t3\t*\t*\t*\troot\t/usr/orva/bin/dbmaint\n");

    // Network: the host name through the door, the interface and dial-up files.
    write("/.platform/hostname", "orva");
    // This copy ends in a newline, while the door's copy above holds the bare name.
    write("/etc/hostname", "orva\n");
    write("/etc/hosts", "127.0.0.1\tlocalhost\n" + model.address + "\torva\n");
    write("/etc/sysconfig/network", "HOSTNAME=orva\nGATEWAY=192.0.2.254\n");
    write("/etc/sysconfig/network-scripts/ifcfg-eth0",
          "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=" + model.address + "\nNETMASK=255.255.255.0\n");
    write("/etc/resolv.conf", "nameserver 192.0.2.53\n");
    write("/etc/ppp/pppoe.conf", "ETH=eth0\nUSER=\nDEMAND=no\n");
    write("/etc/ppp/pap-secrets", "", 0600);

    // Mail texts the mail module reads.
    write("/usr/orva/orvaman/texts/enu/mails", "[TestMail]\nSubject: Test mail from %HOSTNAME%\n\nA test.\n");

    // Volumes: mounted, with quota on, and the internal disk with its drive.
    if (model.raid) {
        // Only the numbers are given, so both volumes take the defaults: writable, 262144 blocks
        // of 4096 bytes, half of them available.
        mountVolumes(root, {MountedVolume{1}, MountedVolume{2}});
        // The arrays md2 and md3 are those mounted as volumes 1 and 2 and are complete: [2/2]
        // [UU]. In md0 and md1, [4/2] [UU__] means that two of four member slots are filled.
        write("/proc/mdstat",
              "Personalities : [raid0] [raid1] [raid5]\n"
              "read_ahead 1024 sectors\n"
              "md3 : active raid1 sdb4[1] sda4[0]\n      1024 blocks [2/2] [UU]\n\n"
              "md2 : active raid1 sdb3[1] sda3[0]\n      1024 blocks [2/2] [UU]\n\n"
              "md1 : active raid1 sdb2[1] sda2[0]\n      787072 blocks [4/2] [UU__]\n      \n"
              "md0 : active raid1 sdb1[1] sda1[0]\n      1574208 blocks [4/2] [UU__]\n      \n"
              "unused devices: <none>\n");
    } else {
        // mountVolumes can only name /dev/md devices, so the single-disk model does the same three
        // steps by hand: table, statfs facts and mount folder.
        writeMountTable(root, "/dev/root / ext3 rw 0 0\n/dev/hda3 /volume1 ext3 rw,data=ordered 0 0\n");
        writeStatfsFacts(root, "/volume1", 4096, 262144, 131072);
        directory("/volume1");
    }
    // The device name brings its own slash, so /dev/md2 becomes /.platform/quota/dev/md2.
    for (const std::string &device : dataDevices(model))
        write("/.platform/quota" + device, "quota on\n");
    // Both models get this disk. 488397168 sectors of 512 bytes are 250059350016 bytes, matching
    // the 250GB in the drive's name, but the image is sparse. It holds no partition table, so
    // opening /dev/hda3 as a disk node gives ENXIO until one is written.
    makeDiskImage(root + "/dev/hda", 488397168);
    write("/.platform/ata/hda/identify", identifyBlock("SIM DISK 250GB"));

    // The hardware driver: its event FIFO makes the driver present.
    directory("/.platform/bios");
    const std::string fifo = root + "/.platform/bios/events";
    // An existing FIFO is accepted, so that a second installation over the same root does not fail
    // here.
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + fifo + ": " + std::strerror(errno));

    // The event texts the log export reads.
    write("/usr/orva/orvasdk/texts/enu/events", hostFile(dataDir + "/texts/enu/events"));

    for (const char *dir : {"/var/run", "/var/log", "/usr/orva/bin"})
        directory(dir);
    // Every appliance has its /tmp, open to all (the lock files live in it).
    directory("/tmp");
    ::chmod((root + "/tmp").c_str(), 01777);
    // Two tools are left out on purpose: dd, which createAppliance hands to the flash setup as
    // ddTool, and ps, which is written as a script below so that the host's processes do not show.
    linkHostTools(root, {"sh", "grep", "sed", "cat", "awk", "rm", "mv", "cp", "mkdir", "chmod", "chown"});
    // No daemon of the appliance runs in a simulated one, and the host's own processes are not its:
    // this stand-in for the appliance's process list lists none.
    write("/bin/ps",
          "#!/bin/sh\n"
          "# The process list of a simulated appliance, where none of its daemons runs (orva-sim).\n"
          "echo '  PID TTY      STAT   TIME COMMAND'\n",
          0755);
}

// The default FactoryModel selects the RAID branch and the standard address. If the second step
// throws, the root already holds the flash and has to be completed or discarded by the caller.
void createAppliance(const std::string &root, const std::string &dataDir, const std::string &ddTool) {
    createRedBoot(root, eightPartitionLayout(), ddTool);
    installFactoryFiles(root, FactoryModel{}, dataDir);
}

// The table is written last, once the folder and facts of each volume exist, so an error on the
// way leaves the previous table standing. The new table replaces the old one whole: a volume
// missing from the list is no longer mounted, though its folder and facts stay.
void mountVolumes(const std::string &root, const std::vector<MountedVolume> &volumes) {
    std::string table = kSystemMounts;
    for (const MountedVolume &volume : volumes) {
        const std::string mountPoint = "/volume" + std::to_string(volume.number);
        // The device number is one above the volume's, since md0 and md1 are not data volumes:
        // volume 1 is on /dev/md2 and volume 2 on /dev/md3.
        table += "/dev/md" + std::to_string(volume.number + 1) + " " + mountPoint + " ext3 " +
                 (volume.writable ? "rw" : "ro") + ",data=ordered 0 0\n";
        writeStatfsFacts(root, mountPoint, volume.blockSize, volume.blocks, volume.availableBlocks);
        makeDirectory(root, mountPoint);
    }
    writeMountTable(root, table);
}

// Nothing is merged or added, so the content has to include the system's own lines as well.
void writeMountTable(const std::string &root, std::string_view content) {
    writeFile(root + "/proc/mounts", content);
}

// The mount point becomes part of the file name: for /volume1 with the defaults,
// /.platform/statfs/volume1 holds "4096 262144 131072". Block counts are in units of the block
// size given first.
void writeStatfsFacts(const std::string &root, std::string_view mountPoint, uint64_t blockSize,
                      uint64_t blocks, uint64_t availableBlocks) {
    writeFile(root + "/.platform/statfs" + std::string(mountPoint),
              std::to_string(blockSize) + " " + std::to_string(blocks) + " " +
                  std::to_string(availableBlocks) + "\n");
}

// The path needs a folder part, as the text before its last slash is the folder that gets created.
void makeDiskImage(const std::string &hostPath, uint64_t sectors) {
    if (!makeDirectories(hostPath.substr(0, hostPath.rfind('/'))))
        throw std::runtime_error("cannot make the folder of " + hostPath);
    ::unlink(hostPath.c_str());
    // O_EXCL makes the open fail if anything stands at the name again after the unlink, so this
    // descriptor is always on a newly created file.
    int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create the disk image " + hostPath + ": " + std::strerror(errno));
    // Extending an empty file this way leaves a hole that reads as zeros, so even a large disk
    // takes almost no space on the host.
    const bool sized = ::ftruncate(fd, static_cast<off_t>(sectors * 512)) == 0;
    // Kept before close, which may change errno. The value counts only when the sizing failed.
    const int error = errno;
    ::close(fd);
    if (!sized)
        throw std::runtime_error("cannot size the disk image " + hostPath + ": " + std::strerror(error));
}

std::string identifyBlock(std::string_view model, bool writeCache) {
    std::string block(512, '\0');
    // Cutting first and padding next gives exactly 40 characters whatever the input, which the
    // loop relies on: its last round reads characters 38 and 39.
    std::string text(model.substr(0, 40));
    text.resize(40, ' ');
    // With "SIM DISK", round 0 fills word 27, bytes 54 and 55: 'I' goes to 54 and 'S' to 55. The
    // last round fills word 46, bytes 92 and 93.
    for (size_t i = 0; i < 20; ++i) {
        // Word 27 + i: low byte at 2 (27 + i), high byte after it; the first character is the high one.
        block[2 * (27 + i)] = text[2 * i + 1];
        block[2 * (27 + i) + 1] = text[2 * i];
    }
    // Word 85 starts at byte 170, and 0x20 is bit 5 of its low byte. Left at zero, the drive
    // reports a cache that is supported but switched off.
    if (writeCache) block[85 * 2] = 0x20;
    block[82 * 2] = 0x20; // write cache supported
    return block;
}

} // namespace orva::sim
