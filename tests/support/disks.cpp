/*
 * Builds disk images, partition tables and simulated drive files for tests, and reads them back.
 * The sandbox functions turn an appliance path into a host path and share the helpers below with
 * the canary disk, which lies outside the root. Tables are written and read by the host's sfdisk,
 * while drive data are plain files under "/.platform/ata/". Setup errors in the helpers become
 * test failures instead of exceptions.
 */
#include "disks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "base/shell.h"

namespace orva::test {

namespace {

void makeSparse(const std::string &hostPath, uint64_t sectors) {
    try {
        sim::makeDiskImage(hostPath, sectors);
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
}

// The script goes to sfdisk on its standard input. The target is an ordinary file, so sfdisk is
// told neither to check whether the disk is in use nor to inform the kernel.
void writeTableAt(const std::string &hostPath, const std::string &script) {
    std::string command = shellQuote(hostSfdisk()) + " --no-reread --no-tell-kernel -q " +
                          shellQuote(hostPath) + " > /dev/null 2>&1";
    int status = runShellFeedingStatus(command, script);
    if (!exitedWithZero(status))
        ADD_FAILURE() << "sfdisk refused the table for " << hostPath << ":\n" << script;
}

// The number after "key=" in a dump line, or false.
bool field(const std::string &line, const std::string &key, int base, uint64_t &value) {
    size_t at = line.find(key + "=");
    if (at == std::string::npos) return false;
    // Steps over the key and its '=', then over the padding sfdisk puts before numbers.
    const char *text = line.c_str() + at + key.size() + 1;
    while (*text == ' ')
        ++text;
    char *end = nullptr;
    value = std::strtoull(text, &end, base);
    // No digits consumed means there was no number, which keeps a malformed entry from passing as
    // 0.
    return end != text;
}

std::string readAll(const std::string &hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

std::string hostSfdisk() {
    return ::access("/usr/sbin/sfdisk", X_OK) == 0 ? "/usr/sbin/sfdisk" : "/sbin/sfdisk";
}

void makeDiskImage(const Sandbox &sandbox, std::string_view disk, uint64_t sectors) {
    makeSparse(sandbox.path(disk), sectors);
}

void writePartitionTable(const Sandbox &sandbox, std::string_view disk, const std::string &script) {
    writeTableAt(sandbox.path(disk), script);
}

std::vector<PartitionEntry> readPartitionTable(const Sandbox &sandbox, std::string_view disk) {
    return readPartitionTableAt(sandbox.path(disk));
}

// Entries keep the order of the dump, and a dump that fails gives an empty list rather than a test
// failure.
std::vector<PartitionEntry> readPartitionTableAt(const std::string &imageHostPath) {
    ShellOutput dump =
        captureShell(shellQuote(hostSfdisk()) + " --dump " + shellQuote(imageHostPath) + " 2>/dev/null");
    std::vector<PartitionEntry> entries;
    if (!dump.succeeded()) return entries;
    // "<image><number> : start=        2048, size=       20480, type=83"; the image path may hold blanks.
    size_t from = 0;
    while (from < dump.output.size()) {
        size_t end = dump.output.find('\n', from);
        if (end == std::string::npos) end = dump.output.size();
        std::string line = dump.output.substr(from, end - from);
        from = end + 1;
        size_t colon = line.find(" : ");
        // Header lines such as "label: dos" do not begin with the image path and are dropped here.
        if (line.compare(0, imageHostPath.size(), imageHostPath) != 0 || colon == std::string::npos) continue;
        PartitionEntry entry;
        // What lies between the path and " : " is the partition number: for the image "/tmp/a
        // b/sda", the line "/tmp/a b/sda3 : start=..." gives 3.
        entry.number = std::atoi(line.substr(imageHostPath.size(), colon - imageHostPath.size()).c_str());
        uint64_t type = 0;
        // The type is read as hexadecimal, so "83" becomes 0x83; start and size are decimal.
        if (!field(line, "start", 10, entry.start) || !field(line, "size", 10, entry.size) ||
            !field(line, "type", 16, type)) {
            ADD_FAILURE() << "unexpected sfdisk --dump line: " << line;
            continue;
        }
        entry.type = static_cast<unsigned>(type);
        entries.push_back(entry);
    }
    return entries;
}

std::string smartBlock(const std::vector<SmartAttribute> &attributes) {
    std::string block(512, '\0');
    // Stores the low byte first: 600 is 0x0258, so byte 364 gets 0x58 and byte 365 gets 0x02.
    auto put16 = [&](size_t at, uint16_t value) {
        block[at] = static_cast<char>(value & 0xFF);
        block[at + 1] = static_cast<char>(value >> 8);
    };
    put16(0, 16);
    // Attributes past the thirtieth are ignored. The last slot starts at 2 + 12 * 29 = 350 and
    // ends at byte 361, clear of the fields from 364 on.
    for (size_t k = 0; k < attributes.size() && k < 30; ++k) {
        const SmartAttribute &a = attributes[k];
        size_t at = 2 + 12 * k;
        block[at] = static_cast<char>(a.id);
        put16(at + 1, a.flags);
        block[at + 3] = static_cast<char>(a.value);
        block[at + 4] = static_cast<char>(a.worst);
        for (size_t r = 0; r < 6; ++r)
            block[at + 5 + r] = static_cast<char>(a.raw[r]);
    }
    put16(364, 600);
    put16(368, 3);
    unsigned sum = 0;
    for (size_t i = 0; i < 511; ++i)
        sum += static_cast<unsigned char>(block[i]);
    // Makes all 512 bytes add up to a multiple of 256: a sum of 1000 leaves 232, so the checksum
    // is 24. The outer remainder turns 256 into 0. It must come last, after every other byte is
    // set.
    block[511] = static_cast<char>((256 - sum % 256) % 256);
    return block;
}

// The disk is named without "/dev/", as it becomes a folder name. The smart and refuse files are
// written only when the drive has something to put in them.
void installAtaDrive(const Sandbox &sandbox, std::string_view disk, const AtaDrive &drive) {
    const std::string folder = "/.platform/ata/" + std::string(disk);
    sandbox.write(folder + "/identify", identifyBlock(drive.model, drive.writeCache));
    if (drive.smart) sandbox.write(folder + "/smart", smartBlock(*drive.smart));
    if (!drive.refuse.empty()) sandbox.write(folder + "/refuse", drive.refuse + "\n");
}

std::string ataFile(const Sandbox &sandbox, std::string_view disk, std::string_view name) {
    const std::string path = "/.platform/ata/" + std::string(disk) + "/" + std::string(name);
    return sandbox.exists(path) ? sandbox.read(path) : "";
}

std::vector<std::string> ataLog(const Sandbox &sandbox, std::string_view disk) {
    return splitLines(ataFile(sandbox, disk, "log"));
}

// The suffix is appended to the root's own name, which makes the image a sibling of the root and
// not a file inside it.
CanaryDisk::CanaryDisk(const Sandbox &sandbox) : path_(sandbox.root() + ".canary-disk") {
    makeSparse(path_, 2048);
    // The two partitions fill the image exactly: 63 + 1000 = 1063 and 1063 + 985 = 2048.
    writeTableAt(path_, "label: dos\nstart=63, size=1000, type=fd\nstart=1063, size=985, type=83\n");
    {
        // The inner block closes the stream, so the pattern is flushed before readAll() takes the
        // reference copy. Marks start at sector 63, leaving the table in sector 0 intact.
        std::fstream image(path_, std::ios::in | std::ios::out | std::ios::binary);
        for (uint64_t sector = 63; sector < 2048; sector += 97) {
            image.seekp(static_cast<std::streamoff>(sector * 512));
            image << "canary sector " << sector;
        }
    }
    bytes_ = readAll(path_);
}

// The comparison has to precede the unlink, since a removed image would read as empty.
CanaryDisk::~CanaryDisk() {
    if (!unchanged()) ADD_FAILURE() << "the canary disk beside the root was changed: " << path_;
    ::unlink(path_.c_str());
}

bool CanaryDisk::unchanged() const {
    return readAll(path_) == bytes_;
}

} // namespace orva::test
