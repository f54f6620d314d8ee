/*
 * Lets an update that was cut short be undone by the next run, through a text record kept beside
 * the saved partition images. The writing side measures those images and stores their sizes and
 * checksums with the flash table and the names to be written. At the start of a later run the
 * record's presence alone signals the interruption. It is then parsed, compared with this device
 * and checked against the images before the flash is touched. The record is removed last, so a
 * recovery that fails or is itself cut short is tried again.
 */
#include "updater/run_record.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileio.h"
#include "base/scope.h"
#include "base/status.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvamanutil/flash.h"
#include "updater/commands.h"
#include "updater/paths.h"
#include "updater/update_run.h"

namespace orva::updater {

namespace {

constexpr const char *kRecordName = "run.record";
// Compared whole when a record is read, so a record with another header counts as damaged and
// stops the run. Change it only together with the line format below.
constexpr const char *kHeader = "orva-update-record 1";
constexpr const char *kRecover = "UPDTRecoverInterruptedRun";
// A record holds at most a few dozen short lines; anything larger is not one.
constexpr size_t kLargestRecord = 64 * 1024;

// High half of the byte first, so 0x2F becomes "2f". The digits must stay lower case, because
// hexDigit refuses upper case.
std::string hexBytes(const unsigned char *bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text must hold exactly two digits per byte. On false, out may be partly filled, so the
// caller must drop it.
bool unhex(std::string_view text, unsigned char *out, size_t size) {
    if (text.size() != 2 * size) return false;
    for (size_t i = 0; i < size; ++i) {
        int high = hexDigit(text[2 * i]), low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

bool parseDecimal(std::string_view text, uint64_t &value) {
    // Nineteen digits are at most 9999999999999999999, which is below 2^64 (about 1.8e19), so the
    // sum cannot wrap. A twentieth digit could.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

bool parseHex64(std::string_view text, uint64_t &value) {
    // Exactly the width that "%016" prints. Sixteen shifts of four bits fill the 64-bit value and
    // push nothing out.
    if (text.size() != 16) return false;
    value = 0;
    for (char c : text) {
        int digit = hexDigit(c);
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return true;
}

// A partition name as a saved image is named after it: never a path of its own.
bool isPartitionName(std::string_view name) {
    // A zero byte would end the path early once it is passed on as a C string, and the image
    // opened would not be the one named.
    return !name.empty() && name.size() < 16 && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool inTable(const RunRecord &record, std::string_view name) {
    for (const auto &entry : record.table)
        if (sameName(fisName(entry), name)) return true;
    return false;
}

bool readRecordFile(const HostPath &path, std::string &text) {
    io::File file;
    if (io::openExisting(path, "r", file) != io::Opened::Yes) return false;
    // One byte more than the limit is asked for: a file of 65536 bytes is accepted, while 65537
    // bytes read show that it is too large without reading the rest.
    std::string content(kLargestRecord + 1, '\0');
    size_t got = std::fread(content.data(), 1, content.size(), file.get());
    if (std::ferror(file.get()) || got > kLargestRecord) return false;
    content.resize(got);
    text = std::move(content);
    return true;
}

// Each saved image the record lists is a regular file of its size and checksum.
bool savedImagesAreWhole(const RunRecord &record) {
    // The cheap checks come first, since the checksum reads the whole image. lstat makes a
    // symbolic link in an image's place fail the regular-file test.
    for (const auto &image : record.images) {
        const HostPath path = savedImage(image.partition);
        struct stat st;
        uint64_t checksum = 0;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) != image.size || !fileChecksum(path, checksum) ||
            checksum != image.checksum) {
            ORVA_SYSLOG_ERR("%s(%d): the saved image [%s] is missing or damaged", kRecover, __LINE__,
                            path.c_str());
            return false;
        }
    }
    return true;
}

// Everything that can refuse the record is checked before the first write to the flash. Each
// failure up to the removal of the record returns with the record in place, so the next run starts
// the restore over.
int restoreFromRecord(const RunRecord &record) {
    const UpdateRun &run = currentRun();
    // The run's own device must already be selected here; runUpdater does that before it enters
    // the update directory.
    if (record.fisDevice != run.fisDevice || record.msys != (BlORVAMTDIsMSys() != 0)) {
        ORVA_SYSLOG_ERR("%s(%d): the record [%s] was made for another flash", kRecover, __LINE__,
                        runRecordPath().c_str());
        return UPDT_ERR_RECOVER;
    }
    if (!savedImagesAreWhole(record)) return UPDT_ERR_RECOVER;

    // The record decides whether the buffer is wanted, not the present run. ENOSYS means that the
    // kernel lacks the call, and the restore goes on without a buffer; bufferHeld then stays false
    // and nothing is freed.
    bool bufferHeld = false;
    if (record.driverBuffer) {
        if (platform::vendorSyscall(platform::kSysDriverBuffer, 1) == 0) {
            bufferHeld = true;
        } else if (errno != ENOSYS) {
            ORVA_SYSLOG_ERR("%s(%d): fail to malloc mtd driver buffer, error = %d", kRecover, __LINE__,
                            errno);
            return UPDT_ERR_RECOVER;
        }
    }
    // Covers each return below, success included. After a successful recovery the same run goes on
    // to prepareFlashDriver, which may ask for the buffer again.
    ScopeExit release([&] {
        if (bufferHeld && platform::vendorSyscall(platform::kSysDriverBuffer, 0) != 0)
            ORVA_SYSLOG_ERR("%s(%d): fail to free mtd driver buffer, error = %d", kRecover, __LINE__, errno);
    });

    if ((record.msys ? restoreMsys(record) : restoreRedBoot(record)) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to restore the flash of an interrupted update", kRecover, __LINE__);
        return UPDT_ERR_RECOVER;
    }
    if (UPDTIRestoreRemovedFiles() != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to restore the files removed by the migration", kRecover, __LINE__);
        return UPDT_ERR_RECOVER;
    }
    ORVA_SYSLOG_ERR("%s(%d): Turn on the reinstall library flag...!!", kRecover, __LINE__);
    (void)UPDTSetReinstallFlag();
    ORVA_SYSLOG_ERR("%s(%d): restored the flash from the saved images of an interrupted update", kRecover,
                    __LINE__);
    UPDTLogWrite("Restored the flash from the saved images of an interrupted update");

    // Without its record, "b@ckup" holds nothing that a later run needs.
    if (!removeRunRecord(kRecover)) return UPDT_ERR_RECOVER;
    std::string command = removeTreeCommand(backupDirectory());
    ORVA_SYSLOG_ERR("szCmd=[%s]", command.c_str());
    (void)execute(command.c_str());
    // Zero sends the caller on with the new update, now starting from the restored flash.
    return 0;
}

} // namespace

HostPath runRecordPath() {
    return backupDirectory() + "/" + kRecordName;
}

// This is the 64-bit FNV-1a hash: each byte is XORed in before the multiplication. An empty file
// yields the starting value. Writing and checking a record both use it, so a change here makes
// existing records fail their image check. The output is set only after the whole file was read.
bool fileChecksum(const HostPath &path, uint64_t &checksum) {
    io::File file;
    if (io::openExisting(path, "r", file) != io::Opened::Yes) return false;
    uint64_t hash = 0xCBF29CE484222325ull;
    std::vector<unsigned char> chunk(65536);
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
        for (size_t i = 0; i < got; ++i)
            hash = (hash ^ chunk[i]) * 0x100000001B3ull;
    if (std::ferror(file.get())) return false;
    checksum = hash;
    return true;
}

// The order of the lines is part of the format: the parser wants the entries before the names that
// refer to them, and the images after the "write" lines.
std::string formatRunRecord(const RunRecord &record) {
    std::string text = std::string(kHeader) + "\n";
    text += std::string("kind ") + (record.msys ? "msys" : "redboot") + "\n";
    text += "fis " + record.fisDevice + "\n";
    text += std::string("buffer ") + (record.driverBuffer ? "1" : "0") + "\n";
    for (const auto &entry : record.table) {
        unsigned char raw[flash::kFisEntrySize];
        flash::encodeFisEntry(entry, raw);
        text += "entry " + hexBytes(raw, sizeof raw) + "\n";
    }
    for (const auto &name : record.written)
        text += "write " + name + "\n";
    for (const auto &image : record.images) {
        // The longest text is 6 + 20 + 1 + 16 + 1 = 44 characters, so it fits; the partition name
        // is appended outside the buffer. Size 4096, checksum 0xAB and name "zImage" give "image
        // 4096 00000000000000ab zImage".
        char line[64];
        std::snprintf(line, sizeof line, "image %" PRIu64 " %016" PRIx64 " ", image.size, image.checksum);
        text += line + image.partition + "\n";
    }
    return text + "end\n";
}

// Works on a local record and moves it to out at the very end, so a refused text leaves out
// unchanged. Unknown keys, repeated single lines and lines out of order are all refused, because
// the flash is rewritten from what is read here.
bool parseRunRecord(const std::string &text, RunRecord &out) {
    RunRecord record;
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        if (end == std::string_view::npos) return false; // cut short
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    // Five is the header, the three single lines and "end". The closing line also exposes a record
    // cut exactly at a line break, which the loop above cannot notice.
    if (lines.size() < 5 || lines.front() != kHeader || lines.back() != "end") return false;
    bool kind = false, fis = false, buffer = false;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t space = line.find(' ');
        if (space == std::string_view::npos) return false;
        std::string_view key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "kind" && !kind && (value == "redboot" || value == "msys")) {
            record.msys = value == "msys";
            kind = true;
        } else if (key == "fis" && !fis && value.size() == 9 && value.substr(0, 8) == "/dev/mtd" &&
                   value[8] >= '0' && value[8] <= '7') {
            record.fisDevice = std::string(value);
            fis = true;
        } else if (key == "buffer" && !buffer && (value == "0" || value == "1")) {
            record.driverBuffer = value == "1";
            buffer = true;
        } else if (key == "entry" && record.written.empty() && record.images.empty()) {
            unsigned char raw[flash::kFisEntrySize];
            if (!unhex(value, raw, sizeof raw) || record.table.size() >= UPDT_MAX_PATCH) return false;
            FISENTRY entry;
            flash::decodeFisEntry(raw, entry);
            if (!isPartitionName(fisName(entry))) return false;
            record.table.push_back(entry);
        } else if (key == "write" && record.images.empty()) {
            if (!isPartitionName(value) || !inTable(record, value)) return false;
            record.written.emplace_back(value);
        } else if (key == "image") {
            // In "4096 00000000000000ab zImage" the first space is at 4, the checksum fills 5 to
            // 20, the next space is at 21 (second + 17) and the name starts at 22 (second + 18).
            // The length test keeps these positions inside the text; an empty name is refused
            // below.
            size_t second = value.find(' ');
            if (second == std::string_view::npos || value.size() < second + 18 || value[second + 17] != ' ')
                return false;
            SavedImageRecord image;
            image.partition = std::string(value.substr(second + 18));
            if (!parseDecimal(value.substr(0, second), image.size) ||
                !parseHex64(value.substr(second + 1, 16), image.checksum) ||
                !isPartitionName(image.partition) || !inTable(record, image.partition))
                return false;
            record.images.push_back(image);
        } else {
            return false;
        }
    }
    // Every partition of the table has its saved image: the restore may need any of them.
    if (!kind || !fis || !buffer || record.table.empty() || record.images.size() != record.table.size() ||
        (record.msys && record.table.size() != static_cast<size_t>(flash::kMsysPartitions)))
        return false;
    // The counts are equal already, so with distinct table names a match for every entry also
    // rules out a second image of one partition.
    for (const auto &entry : record.table) {
        bool found = false;
        for (const auto &image : record.images)
            found = found || sameName(image.partition, fisName(entry));
        if (!found) return false;
    }
    out = std::move(record);
    return true;
}

// Call it once the images are saved, since their sizes and checksums are read back from the files.
// Each name in written must occur in the table, and the table must not be empty, or the parser
// will refuse the record later.
int writeRunRecord(bool msys, const FISENTRY *table, int count, const std::vector<std::string> &written) {
    static const char *const fn = "UPDTWriteRunRecord";
    const UpdateRun &run = currentRun();
    RunRecord record;
    record.msys = msys;
    record.fisDevice = run.fisDevice;
    record.driverBuffer = run.fMtdDriverBuffer;
    record.table.assign(table, table + count);
    record.written = written;
    for (int i = 0; i < count; ++i) {
        SavedImageRecord image;
        image.partition = fisName(table[i]);
        const HostPath path = savedImage(image.partition);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !fileChecksum(path, image.checksum)) {
            ORVA_SYSLOG_ERR("%s(%d): fail to read [%s], errno = %d", fn, __LINE__, path.c_str(), errno);
            return -1;
        }
        image.size = static_cast<uint64_t>(st.st_size);
        record.images.push_back(image);
    }
    // The directory is synced after the commit, because the record's name is an entry in it and
    // has to outlast a power cut as its content does.
    io::SafeRewrite out;
    if (!out.open(runRecordPath()).ok() || !out.write(formatRunRecord(record)).ok() || !out.commit().ok() ||
        !syncPath(backupDirectory())) {
        ORVA_SYSLOG_ERR("%s(%d): fail to write [%s], errno = %d", fn, __LINE__, runRecordPath().c_str(),
                        errno);
        return -1;
    }
    return 0;
}

bool removeRunRecord(const char *function) {
    const HostPath path = runRecordPath();
    if (::unlink(path.c_str()) != 0) {
        // No record is a success: a run may end before one was written.
        if (errno == ENOENT) return true;
        ORVA_SYSLOG_ERR("%s(%d): fail to remove [%s], errno = %d", function, __LINE__, path.c_str(), errno);
        return false;
    }
    // An unsynced removal could be undone by a power cut. Reporting failure makes the callers
    // leave the images, so a record that comes back still finds them.
    if (!syncPath(backupDirectory())) {
        ORVA_SYSLOG_ERR("%s(%d): fail to sync [%s], errno = %d", function, __LINE__,
                        backupDirectory().c_str(), errno);
        return false;
    }
    return true;
}

// Returns 0 both when there was nothing to recover and when the restore succeeded; any other code
// ends the run before it analyzes or backs up anything.
int recoverInterruptedRun() {
    const HostPath path = runRecordPath();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Only a plainly absent record lets the run continue. After any other error a record may
        // exist, and going on could cost the saved images it needs.
        if (errno == ENOENT) return 0;
        ORVA_SYSLOG_ERR("%s(%d): fail to look for [%s], errno = %d", kRecover, __LINE__, path.c_str(), errno);
        return UPDT_ERR_RECOVER;
    }
    ORVA_SYSLOG_ERR("%s(%d): found the record [%s] of an interrupted update", kRecover, __LINE__,
                    path.c_str());
    std::string text;
    RunRecord record;
    // A damaged record is left where it is with the images, so later runs stop here too until it
    // is dealt with by hand.
    if (!S_ISREG(st.st_mode) || !readRecordFile(path, text) || !parseRunRecord(text, record)) {
        ORVA_SYSLOG_ERR("%s(%d): the record [%s] is damaged", kRecover, __LINE__, path.c_str());
        return UPDT_ERR_RECOVER;
    }
    return restoreFromRecord(record);
}

} // namespace orva::updater
