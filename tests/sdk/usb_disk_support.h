// The USB disk tests' appliance: the share tree, data volume 1, the mount, umount and mkfs stand-ins,
// the appliance's sfdisk, the host's rm, mv and mkdir behind the rooting guard, and USB disks as
// sparse images whose file systems real tools make (ext3 and FAT by e2fsprogs and dosfstools on the
// partition window or the whole image, the appliance's reiserfs as its mark).
#pragma once

#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>

#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/shell.h"
#include "disk_tools.h"
#include "disks.h"
#include "sandbox.h"
#include "services.h"
#include "shares.h"
#include "smbconf.h"
#include "volumes.h"

namespace orva::test {

// What a disk holds when it is plugged in.
enum class DiskContent { Blank, Ext3, Reiserfs, Vfat, WholeFat, SystemLayout };

class UsbDiskTest : public ::testing::Test {
  protected:
    explicit UsbDiskTest(std::string_view rootPrefix = "root-") : sandbox(rootPrefix), services(sandbox) {}

    void SetUp() override {
        writeShareTree(sandbox);
        // The fixture's removable-disk shares would stand where these tests export theirs.
        std::vector<ShareDefinition> fixed;
        for (const ShareDefinition &share : fixtureShares())
            if (share.path.rfind("/volumeUSB", 0) != 0 && share.path.rfind("/volumeSATA", 0) != 0)
                fixed.push_back(share);
        writeSmbConf(sandbox, fixed);
        mountVolumes(sandbox, {{1}});
        installMountTools(sandbox);
        installMkfsTools(sandbox);
        installDiskTools(sandbox);
        sandbox.linkGuardedTools({"rm", "mv", "mkdir"});
        sandbox.write("/tmp/usbdiskapplying", "");
    }

    // A failed test shows what the library logged.
    void TearDown() override {
        if (HasFailure() && sandbox.exists("/.platform/syslog"))
            std::cerr << sandbox.read("/.platform/syslog");
    }

    // A 64 MiB disk (the appliance's own layout: 600 MiB) with its content, listed in "/tmp/usbtab"
    // and "/tmp/usbguidtab" as the hot-plug program leaves it.
    void plug(const std::string &disk, DiskContent content, const std::string &guid) {
        const std::string node = "/dev/" + disk;
        const uint64_t sectors = content == DiskContent::SystemLayout ? 1228800 : 131072;
        makeDiskImage(sandbox, node, sectors);
        const std::string image = sandbox.path(node);
        uint64_t start = 2048;
        switch (content) {
        case DiskContent::Blank:
            break;
        case DiskContent::WholeFat:
            host(hostTool("mkfs.fat") + " -F 32 -I " + shellQuote(image));
            break;
        case DiskContent::SystemLayout:
            writePartitionTable(sandbox, node,
                                "label: dos\n1 : start=63, size=273042, type=83\n"
                                "2 : start=273105, size=787185, type=82\n3 : start=1060290, type=83\n");
            host(hostTool("mke2fs") + " -F -q -t ext3 -E offset=" + std::to_string(1060290ull * 512) + " " +
                 shellQuote(image) + " " + std::to_string((sectors - 1060290) / 2) + "k");
            break;
        default:
            writePartitionTable(sandbox, node,
                                "label: dos\nstart=2048, type=" +
                                    std::string(content == DiskContent::Vfat ? "b" : "83") + "\n");
            if (content == DiskContent::Ext3)
                host(hostTool("mke2fs") + " -F -q -t ext3 -E offset=" + std::to_string(start * 512) + " " +
                     shellQuote(image) + " " + std::to_string((sectors - start) / 2) + "k");
            else if (content == DiskContent::Vfat)
                host(hostTool("mkfs.fat") + " -F 32 --offset=" + std::to_string(start) + " " +
                     shellQuote(image) + " " + std::to_string((sectors - start) / 2));
            else
                host("printf OrVaRs2Fs | " + hostTool("dd") + " of=" + shellQuote(image) + " bs=1 seek=" +
                     std::to_string(start * 512 + 128 * 512 + 52) + " conv=notrunc status=none");
        }
        addKey("/tmp/usbtab", disk, "/1/" + std::to_string(disk.back() - 'a'));
        addKey("/tmp/usbguidtab", disk, guid);
    }

    // The used numbers as "/tmp/usbdiskapplying" holds them.
    std::string used() const {
        for (const std::string &line : splitLines(sandbox.read("/tmp/usbdiskapplying")))
            if (line.rfind("used=", 0) == 0) {
                std::string value = line.substr(5);
                if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
                return value;
            }
        return "";
    }

    // The lines of "/proc/mounts" that name a device under "/dev/sd".
    std::vector<std::string> usbMounts() const {
        std::vector<std::string> lines;
        for (const std::string &line : splitLines(sandbox.read("/proc/mounts")))
            if (line.rfind("/dev/sd", 0) == 0) lines.push_back(line);
        return lines;
    }

    std::vector<std::string> sfdiskCalls() const { return diskToolCalls(sandbox, "sfdisk"); }

    // The shares of smb.conf named "usb...", with their paths.
    std::vector<std::string> usbShares() const {
        std::vector<std::string> shares;
        std::string section;
        for (const std::string &line : splitLines(sandbox.read("/usr/orva/etc/smb.conf"))) {
            if (line.size() > 2 && line.front() == '[') section = line.substr(1, line.size() - 2);
            if (section.rfind("usb", 0) == 0 && line.rfind("\tpath=", 0) == 0)
                shares.push_back(section + " " + line.substr(6));
        }
        return shares;
    }

    Sandbox sandbox;
    ServiceFakes services;
    // A disk image beside the root that a formatting or mount slip would reach.
    CanaryDisk canary{sandbox};

  private:
    // A host program by its path: the sandbox's stand-ins of the same name stand first on PATH.
    static std::string hostTool(const std::string &name) {
        for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
            if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
        ADD_FAILURE() << "no host program " << name;
        return name;
    }
    static void host(const std::string &command) {
        ASSERT_TRUE(runShell(command + " > /dev/null 2>&1")) << command;
    }
    void addKey(const std::string &file, const std::string &key, const std::string &value) const {
        const std::string before = sandbox.exists(file) ? sandbox.read(file) : "";
        sandbox.write(file, before + key + "=\"" + value + "\"\n");
    }
};

} // namespace orva::test
