/*
 * Passes device and file-system calls to the kernel, or in a sandbox answers them from models and
 * fact files. deviceOpen enters each sandbox handle in a table keyed by its descriptor; read,
 * write, seek and ioctl copy the entry, try the armed faults, then go to the disk, printer or
 * flash model or to the plain host file. A descriptor without an entry takes the direct route,
 * except that a sandbox refuses its ioctls. Sandbox calls on listed handles leave a trace line and
 * restore errno after it. Descriptors from deviceOpen must be closed by deviceClose, or their
 * entry outlives them.
 */
#include "platform/device.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "platform/simulator.h"
#include "platform/trace.h"

namespace orva::platform {

namespace {

// A handle of a simulated appliance. Every handle is a real descriptor, so numbers never clash:
// a plain file's own, for a flash device one held on the model's layout file, which only reserves
// the number (the device's bytes come from the model), for a disk node the disk image's.
struct Handle {
    // The root in force at the open. Later calls on the handle use this one and do not ask
    // rootDir() again.
    std::string root;
    std::string path; // appliance path, for faults and the trace
    bool flash = false;
    bool disk = false;
    // Its fd is also the handle's number in the table, so deviceClose closes the image by closing
    // the handle.
    simulator::DiskWindow window; // disk nodes only
    std::string printer;          // "lp0" for a printer node "/dev/usb/lp0"
    std::string diskName;         // "sda" for "/dev/sda3": the drive behind the node
    bool readable = false;
    bool writable = false;
    // Plain files leave this at 0, since the kernel keeps their offset.
    uint64_t position = 0; // flash devices and disk nodes
};

// Guards the table only. Calls copy the entry out under the lock and do their I/O without it, so a
// slow transfer does not hold up other handles.
std::mutex handlesLock;
std::map<int, Handle> handles;

// Fills out with a copy, so a change made to it is lost; a new position has to go back through
// storePosition. False means the descriptor was not opened by deviceOpen in a sandbox, or is
// already closed.
bool lookup(int handle, Handle &out) {
    std::lock_guard<std::mutex> guard(handlesLock);
    auto found = handles.find(handle);
    if (found == handles.end()) return false;
    out = found->second;
    return true;
}

void storePosition(int handle, uint64_t position) {
    std::lock_guard<std::mutex> guard(handlesLock);
    auto found = handles.find(handle);
    // The handle may have been closed since the caller's lookup; the position is then dropped and
    // no new entry is made.
    if (found != handles.end()) found->second.position = position;
}

std::string hex(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

// " = 5", " = -1 EACCES", " = -1 EIO injected"
std::string outcome(long result, int error, bool injected = false) {
    std::string text = " = " + std::to_string(result);
    if (result < 0) text += " " + simulator::errnoName(error) + (injected ? " injected" : "");
    return text;
}

// Fails the call when a test armed a fault at one of these points.
bool injected(const std::string &root, const std::vector<std::string> &points) {
    // The error travels in errno, so callers must save it before they trace the failure and set it
    // again afterwards. A fault without an errno counts as EIO.
    auto fault = simulator::takeFault(root, points);
    if (!fault) return false;
    errno = fault->error != 0 ? fault->error : EIO;
    return true;
}

// The name serves both the trace and the fault points, so renaming one here also changes the point
// that arms a fault for it. Unknown requests go by their hex number.
std::string requestName(unsigned long request) {
    // This request number carries the caller's buffer length, so it has many values and cannot be
    // a case label.
    if (simulator::lpDeviceIdLength(request)) return "LPIOC_GET_DEVICE_ID";
    switch (request) {
    case kMemGetInfo:
        return "MEMGETINFO";
    case kMemErase:
        return "MEMERASE";
    case kMemLock:
        return "MEMLOCK";
    case kMemUnlock:
        return "MEMUNLOCK";
    case kSetPartGeometry:
        return "SETGEOMETRY";
    case kSetFisEntry:
        return "SETFISENTRY";
    case kMsysGetTable:
        return "MSYSTABLE";
    case kMsysFormat:
        return "MSYSFORMAT";
    case kMsysPartition:
        return "MSYSPARTITION";
    case BLKGETSIZE:
        return "BLKGETSIZE";
    case BLKGETSIZE64:
        return "BLKGETSIZE64";
    case BLKFLSBUF:
        return "BLKFLSBUF";
    case HDIO_DRIVE_CMD:
        return "HDIO_DRIVE_CMD";
    case HDIO_DRIVE_RESET:
        return "HDIO_DRIVE_RESET";
    case HDIO_SET_DMA:
        return "HDIO_SET_DMA";
    case simulator::kLpSoftReset:
        return "LPIOC_SOFT_RESET";
    default:
        return hex(request);
    }
}

// The request's argument as the trace shows it.
std::string requestArguments(unsigned long request, uintptr_t arg) {
    if (auto length = simulator::lpDeviceIdLength(request)) return " " + std::to_string(*length);
    // These two take a plain number and not a pointer. They must be handled before the null test,
    // so that an argument of 0 is still shown, and must not reach the casts below.
    if (request == kMsysFormat || request == HDIO_SET_DMA) return " " + std::to_string(arg);
    if (arg == 0) return "";
    switch (request) {
    case kMemErase:
    case kMemLock:
    case kMemUnlock: {
        const auto *range = reinterpret_cast<const EraseInfoUser *>(arg);
        return " " + hex(range->start) + " " + hex(range->length);
    }
    case kSetPartGeometry: {
        const auto *geometry = reinterpret_cast<const MTDPARTGEOMETRY *>(arg);
        return " " + hex(geometry->ulOffset) + " " + hex(geometry->ulSize);
    }
    case kSetFisEntry: {
        const auto *update = reinterpret_cast<const MTDFISUPDATE *>(arg);
        // A name that fills the whole field has no terminator, so the length is bounded by the
        // field's size.
        std::string name(update->szName, ::strnlen(update->szName, sizeof update->szName));
        return " \"" + name + "\" " + hex(update->ulFlashBase) + " " + hex(update->ulSize) + " " +
               hex(update->ulDataLength);
    }
    case HDIO_DRIVE_CMD: {
        const auto *bytes = reinterpret_cast<const unsigned char *>(arg);
        std::string text;
        // The buffer begins with four request bytes; what follows is room for the drive's answer
        // and is not shown.
        for (int i = 0; i < 4; ++i)
            text += " " + hex(bytes[i]);
        return text;
    }
    case kMsysPartition: {
        const auto *units = reinterpret_cast<const uint32_t *>(arg);
        std::string text;
        // Reads eight 32-bit numbers, so the caller's table must be at least 32 bytes long.
        for (int i = 0; i < 8; ++i)
            text += " " + std::to_string(units[i]);
        return text;
    }
    default:
        return "";
    }
}

std::string accessName(int flags) {
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        return "r";
    case O_WRONLY:
        return "w";
    default:
        return "rw";
    }
}

// The file under "<root>/.platform/" that answers for this machine fact.
HostPath platformFile(const std::string &name) {
    return hostPath("/.platform/") + name;
}

// Reads a number written in decimal or with 0x; false when the file is missing or holds no number.
bool readNumber(const HostPath &path, unsigned long long &value, int &fileError) {
    std::string content;
    // Callers tell two failures apart by fileError: nonzero means the file could not be read, 0
    // with a false result means its content is no number.
    fileError = simulator::readWholeFile(path, content);
    if (fileError != 0) return false;
    while (!content.empty() && (content.back() == '\n' || content.back() == ' '))
        content.pop_back();
    bool isHex = content.rfind("0x", 0) == 0 || content.rfind("0X", 0) == 0;
    char *end = nullptr;
    // strtoull() reports overflow only through errno and does not clear it on success, so an old
    // value would reject a good number.
    errno = 0;
    value = std::strtoull(content.c_str(), &end, isHex ? 16 : 10);
    // The first character must be a digit because strtoull() would also take blanks or a sign and
    // turn "-1" into a huge value. A point ends the number, so "4711.25" gives 4711. Without 0x
    // the base is 10, so "010" is ten and not octal. On false, value may already have been
    // overwritten.
    return !content.empty() && std::isdigit(static_cast<unsigned char>(content.front())) && errno == 0 &&
           end != content.c_str() + (isHex ? 2 : 0) && (*end == '\0' || *end == '.');
}

long simulatedSyscall(long number, uintptr_t arg) {
    std::string root = rootDir();
    std::string call = "syscall " + hex(static_cast<unsigned long>(number));
    // The file name decides what is simulated: a number without one fails with ENOSYS below, as on
    // a kernel that lacks the call.
    const char *fileName = number == kSysDriverBuffer  ? "driver_buffer"
                           : number == kSysHwOption    ? "hw_option"
                           : number == kSysHwOptionOld ? "hw_option_old"
                                                       : nullptr;
    if (number == kSysDriverBuffer) call += " " + std::to_string(arg);
    // A fault can be armed for every call, for one number in hex, or for the file name where there
    // is one.
    std::vector<std::string> points = {"syscall", "syscall:" + hex(static_cast<unsigned long>(number))};
    if (fileName != nullptr) points.push_back(std::string("syscall:") + fileName);
    if (injected(root, points)) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return -1;
    }
    // Traces before it sets errno, and returns -1L so that the lambda's type matches the
    // function's long result.
    auto failWith = [&](int error) {
        trace(call + outcome(-1, error));
        errno = error;
        return -1L;
    };
    if (fileName == nullptr) return failWith(ENOSYS);
    const HostPath path = platformFile(std::string("syscall/") + fileName);
    std::string content;
    int fileError = simulator::readWholeFile(path, content);
    // A missing file means the kernel lacks the call; a file that exists but cannot be read is an
    // I/O error.
    if (fileError == ENOENT) return failWith(ENOSYS);
    if (fileError != 0) return failWith(EIO);
    // "errno N" makes the call fail with N; the driver-buffer file may also hold the bare errno.
    unsigned long long value = 0;
    if (content.rfind("errno ", 0) == 0) {
        // For "errno 13\n" the search from 6 finds the newline at 8, and 8 - 6 takes the two
        // characters "13". With no blank or newline the count is huge and substr stops at the end
        // of the text.
        int error = simulator::parseErrno(content.substr(6, content.find_first_of(" \n", 6) - 6));
        return failWith(error != 0 ? error : EIO);
    }
    // Reads the file again, now as a plain number, since the text was not in the "errno" form.
    if (!readNumber(path, value, fileError)) return failWith(EIO);
    if (number == kSysDriverBuffer) {
        if (arg != 0 && arg != 1) return failWith(EINVAL);
        // Here the stored number is the errno itself: 0 succeeds, 16 fails with errno 16.
        if (value != 0) return failWith(static_cast<int>(value));
        trace(call + " = 0");
        return 0;
    }
    // The option calls answer through the pointer, so it must lead to four writable bytes. A
    // stored value above 32 bits loses its upper part.
    if (arg == 0) return failWith(EFAULT);
    *reinterpret_cast<uint32_t *>(arg) = static_cast<uint32_t>(value);
    trace(call + " = 0 " + hex(static_cast<unsigned long>(static_cast<uint32_t>(value))));
    return 0;
}

// A block request on a disk node: the size requests answer the window's 512-byte sectors; the buffer
// flush has nothing to flush; the IDE requests go to the ATA model; anything else is unknown.
int diskRequest(const Handle &h, unsigned long request, uintptr_t arg) {
    // Requests return 0 or a negative errno, which deviceIoctl turns into -1 and errno. A window
    // of 1048576 bytes counts as 2048 sectors.
    const uint64_t sectors = h.window.length / simulator::kSectorSize;
    switch (request) {
    case BLKGETSIZE: {
        if (arg == 0) return -EFAULT;
        // The kernel answers in an unsigned long and refuses a size it cannot hold (32-bit builds).
        if (sectors > std::numeric_limits<unsigned long>::max()) return -EFBIG;
        const unsigned long answer = static_cast<unsigned long>(sectors);
        // Copying bytes makes no demand on the alignment of the caller's buffer, which must have
        // room for an unsigned long: 4 or 8 bytes, depending on the build.
        std::memcpy(reinterpret_cast<void *>(arg), &answer, sizeof answer);
        return 0;
    }
    case BLKGETSIZE64: {
        if (arg == 0) return -EFAULT;
        const uint64_t bytes = h.window.length;
        std::memcpy(reinterpret_cast<void *>(arg), &bytes, sizeof bytes);
        return 0;
    }
    case BLKFLSBUF:
        return 0;
    case HDIO_DRIVE_CMD:
    case HDIO_DRIVE_RESET:
    case HDIO_SET_DMA:
        return simulator::ataRequest(h.root, h.diskName, request, arg);
    default:
        return -EINVAL;
    }
}

} // namespace

int deviceOpen(const std::string &appliancePath, int openFlags, mode_t mode) {
    // No table entry is made here, so lookup misses for this descriptor in every later call and
    // the real system call is used.
    if (!inSandbox()) return ::open(appliancePath.c_str(), openFlags | O_CLOEXEC, mode);
    Handle handle;
    handle.root = rootDir();
    // One spelling per path, so that "/dev//sda3" meets the same fault points and the same model
    // as "/dev/sda3".
    handle.path = std::filesystem::path(appliancePath).lexically_normal().string();
    handle.readable = (openFlags & O_ACCMODE) != O_WRONLY;
    handle.writable = (openFlags & O_ACCMODE) != O_RDONLY;
    std::string call = "open " + handle.path + " " + accessName(openFlags);
    if (injected(handle.root, {"open", "open:" + handle.path})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return -1;
    }
    int fd;
    // The first model that claims the path gets it; only a path that none of them claims is opened
    // as a file below the root.
    if (auto node = simulator::diskNode(handle.path)) {
        int error = simulator::openDiskWindow(handle.root, *node, openFlags, handle.window);
        handle.disk = true;
        // Drops the leading "/dev/", five characters: "/dev/sda" becomes "sda".
        handle.diskName = node->disk.substr(5);
        fd = error != 0 ? -1 : handle.window.fd;
        // openDiskWindow returns its error, whereas the other branches leave it in errno; this
        // brings them together for the shared code below.
        if (error != 0) errno = error;
    } else if (auto printer = simulator::printerNode(handle.path)) {
        // A printer node never opens a host file: the descriptor, held on the printer's ID file, only
        // reserves the number.
        handle.printer = *printer;
        fd = simulator::openPrinter(handle.root, *printer);
    } else if (simulator::isFlashDevice(handle.path)) {
        handle.flash = true;
        fd = simulator::openFlashDevice(handle.root, handle.path);
    } else {
        fd = ::open(hostPath(appliancePath).c_str(), openFlags | O_CLOEXEC, mode);
    }
    int error = errno;
    trace(call + outcome(fd, error));
    if (fd < 0) {
        errno = error;
        return -1;
    }
    std::lock_guard<std::mutex> guard(handlesLock);
    // Plain assignment, so an old entry under a reused descriptor number is replaced and its path
    // and position do not carry over.
    handles[fd] = std::move(handle);
    return fd;
}

ssize_t deviceRead(int handle, void *buffer, size_t size) {
    Handle h;
    // In a sandbox too, a descriptor that deviceOpen did not hand out is read directly, with no
    // trace and no faults.
    if (!lookup(handle, h)) return ::read(handle, buffer, size);
    std::string call = "read " + h.path + " " + std::to_string(size);
    if (injected(h.root, {"read", "read:" + h.path})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return -1;
    }
    ssize_t got;
    const bool modelled = h.flash || h.disk;
    if (!h.printer.empty()) {
        // The printer's data is not modelled: nothing comes back.
        got = 0;
    } else if (!modelled) {
        got = ::read(handle, buffer, size);
    } else if (!h.readable) {
        // The kernel refuses a read on a write-only descriptor with EBADF; the models do not get
        // to see such a call.
        got = -EBADF;
    } else {
        got = h.disk ? simulator::windowRead(h.window, h.position, buffer, size)
                     : simulator::flashRead(h.root, h.path, h.position, buffer, size);
        // Advances by the bytes that really came back: a read of 4096 at 1024 that yields 512
        // leaves the position at 1536. End of data and errors leave it alone.
        if (got > 0) storePosition(handle, h.position + static_cast<uint64_t>(got));
    }
    // The models return a negative errno where the kernel uses -1 and errno, so -9 here becomes
    // error 9 and a result of -1.
    int error = modelled ? static_cast<int>(-got) : errno;
    if (modelled && got < 0) got = -1;
    trace(call + outcome(got, error));
    errno = error;
    return got;
}

ssize_t deviceWrite(int handle, const void *buffer, size_t size) {
    Handle h;
    if (!lookup(handle, h)) return ::write(handle, buffer, size);
    std::string call = "write " + h.path + " " + std::to_string(size);
    if (injected(h.root, {"write", "write:" + h.path})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return -1;
    }
    ssize_t put;
    const bool modelled = h.flash || h.disk;
    if (!h.printer.empty()) {
        // A print job is taken and dropped.
        put = static_cast<ssize_t>(size);
    } else if (!modelled) {
        put = ::write(handle, buffer, size);
    } else if (!h.writable) {
        // As in deviceRead, the access mode from the open is enforced here, before the model is
        // reached.
        put = -EBADF;
    } else {
        put = h.disk ? simulator::windowWrite(h.window, h.position, buffer, size)
                     : simulator::flashWrite(h.root, h.path, h.position, buffer, size);
        // A partial write moves the position only past what was taken, so the caller's next write
        // goes on from there.
        if (put > 0) storePosition(handle, h.position + static_cast<uint64_t>(put));
    }
    int error = modelled ? static_cast<int>(-put) : errno;
    if (modelled && put < 0) put = -1;
    trace(call + outcome(put, error));
    errno = error;
    return put;
}

off_t deviceSeek(int handle, off_t offset, int whence) {
    Handle h;
    if (!lookup(handle, h)) return ::lseek(handle, offset, whence);
    std::string call = "seek " + h.path + " " + std::to_string(offset) + " " + std::to_string(whence);
    if (injected(h.root, {"seek", "seek:" + h.path})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return -1;
    }
    off_t result;
    int error = 0;
    if (!h.flash && !h.disk) {
        // The kernel moves the offset of a plain file, and the entry's position plays no part.
        result = ::lseek(handle, offset, whence);
        error = errno;
    } else {
        int64_t size =
            h.disk ? static_cast<int64_t>(h.window.length) : simulator::flashWindowSize(h.root, h.path);
        // An unknown whence falls through to size for the moment and is refused by the check
        // below.
        int64_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(h.position) : size;
        int64_t target = from + offset;
        // Like the MTD character device and a block device: no place before the start or past the end.
        if (size < 0) {
            result = -1, error = static_cast<int>(-size);
        } else if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || target < 0 ||
                   target > size) {
            result = -1, error = EINVAL;
        } else {
            result = static_cast<off_t>(target);
            storePosition(handle, static_cast<uint64_t>(target));
        }
    }
    trace(call + outcome(result, error));
    errno = error;
    return result;
}

int deviceIoctl(int handle, unsigned long request, uintptr_t arg) {
    Handle h;
    if (!lookup(handle, h)) {
        if (inSandbox()) {
            // Never a real request from a simulated appliance, whatever the descriptor.
            errno = EBADF;
            return -1;
        }
        return ::ioctl(handle, request, arg);
    }
    // The argument is written out before the request runs, so the trace shows what the caller
    // passed and not what came back. This reads through the pointer even when a fault then fails
    // the call.
    std::string call = "ioctl " + h.path + " " + requestName(request) + requestArguments(request, arg);
    std::string name = requestName(request);
    // The third point narrows a fault to one node, as in "ioctl:BLKFLSBUF:/dev/sda".
    if (injected(h.root, {"ioctl", "ioctl:" + name, "ioctl:" + name + ":" + h.path})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return -1;
    }
    // A plain file has no requests of its own and answers ENOTTY, as the kernel does for a request
    // that does not fit the descriptor.
    int result = h.flash              ? simulator::flashRequest(h.root, h.path, request, arg, h.writable)
                 : h.disk             ? diskRequest(h, request, arg)
                 : !h.printer.empty() ? simulator::printerRequest(h.root, h.printer, request, arg)
                                      : -ENOTTY;
    int error = -result;
    if (result < 0) result = -1;
    trace(call + outcome(result, error));
    errno = error;
    return result;
}

int deviceClose(int handle) {
    Handle h;
    bool known = false;
    {
        // The entry goes before the descriptor is closed. Once closed, the number may be given to
        // an open in another thread, and erasing afterwards would remove that new entry.
        std::lock_guard<std::mutex> guard(handlesLock);
        auto found = handles.find(handle);
        if (found != handles.end()) {
            h = std::move(found->second);
            handles.erase(found);
            known = true;
        }
    }
    int result = ::close(handle);
    // A descriptor without an entry is closed all the same, but not traced.
    if (known) {
        int error = errno;
        trace("close " + h.path + outcome(result, error));
        errno = error;
    }
    return result;
}

bool deviceStat(const std::string &appliancePath, struct stat &info) {
    if (!inSandbox()) return ::stat(appliancePath.c_str(), &info) == 0;
    const std::string path = std::filesystem::path(appliancePath).lexically_normal().string();
    const std::string call = "stat " + path;
    if (injected(rootDir(), {"stat", "stat:" + path})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return false;
    }
    auto node = simulator::diskNode(path);
    struct stat found;
    // A disk node is looked up through its drive's image, so a partition such as "/dev/sda3"
    // exists as soon as the image of "/dev/sda" does.
    if (::stat(hostPath(node ? node->disk : path).c_str(), &found) != 0) {
        int error = errno;
        trace(call + outcome(-1, error));
        errno = error;
        return false;
    }
    std::string answer;
    if (node) {
        // The image is a regular file on the host, so type, numbers and sizes are replaced to look
        // like a block device node. The remaining fields, such as the times, stay those of the
        // image.
        found.st_mode = S_IFBLK | 0660;
        found.st_rdev = makedev(node->major, node->minor);
        found.st_size = 0;
        found.st_blocks = 0;
        answer = " block " + std::to_string(node->major) + ":" + std::to_string(node->minor);
    }
    // The caller's record is filled only on success; the failing returns above leave it as it was.
    info = found;
    trace(call + " = 0" + answer);
    return true;
}

// In a sandbox no number gets through to the kernel, where it could mean some other call.
long vendorSyscall(long number, uintptr_t arg) {
    if (!inSandbox()) return ::syscall(number, arg);
    return simulatedSyscall(number, arg);
}

bool uptimeSeconds(long &seconds) {
    if (!inSandbox()) {
        struct sysinfo info;
        if (::sysinfo(&info) != 0) return false;
        seconds = info.uptime;
        return true;
    }
    if (injected(rootDir(), {"sysinfo"})) {
        int error = errno;
        trace("sysinfo" + outcome(-1, error, true));
        errno = error;
        return false;
    }
    unsigned long long value;
    int fileError;
    if (!readNumber(platformFile("uptime"), value, fileError)) {
        // Without the file the call looks unsupported; a file that holds no number is an I/O
        // error.
        int error = fileError == ENOENT ? ENOSYS : EIO;
        trace("sysinfo" + outcome(-1, error));
        errno = error;
        return false;
    }
    // readNumber stops at a point, so a file with "4711.25 900" gives 4711 whole seconds.
    seconds = static_cast<long>(value);
    trace("sysinfo = " + std::to_string(seconds));
    return true;
}

namespace {

bool realFreeBytes(const std::string &path, uint64_t &bytes) {
    struct statfs info;
    if (::statfs(path.c_str(), &info) != 0) return false;
    // f_bavail counts the blocks open to unprivileged users. Widening before the product matters
    // in 32-bit builds: 4096 times 2000000 is 8192000000, which does not fit in 32 bits.
    bytes = static_cast<uint64_t>(info.f_bsize) * info.f_bavail;
    return true;
}

// "<block size> <blocks> <available blocks>", decimal; false when the file is missing or holds
// anything else.
bool readStatfsFacts(const HostPath &path, struct statfs &stats) {
    std::string content;
    if (simulator::readWholeFile(path, content) != 0) return false;
    unsigned long long numbers[3];
    const char *at = content.c_str();
    for (unsigned long long &number : numbers) {
        while (*at == ' ')
            ++at;
        // Turns away the signs that strtoull() would accept, and also the end of the text when
        // fewer than three numbers are given.
        if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
        char *end = nullptr;
        errno = 0;
        number = std::strtoull(at, &end, 10);
        if (errno != 0) return false;
        at = end;
    }
    while (*at == ' ' || *at == '\n')
        ++at;
    // Only blanks and newlines may follow the third number, so "4096 1000 250\n" passes and a
    // fourth number makes the file invalid.
    if (*at != '\0') return false;
    // Fields the file does not give read as 0. The record is not touched before this point, so a
    // rejected file leaves it unchanged.
    std::memset(&stats, 0, sizeof stats);
    stats.f_bsize = static_cast<decltype(stats.f_bsize)>(numbers[0]);
    stats.f_blocks = numbers[1];
    stats.f_bavail = numbers[2];
    return true;
}

// The file system holding a path answers for it: the nearest fact file above its appliance path
// that the reader accepts.
template <class Read> bool nearestFact(const std::string &appliancePath, Read &&read) {
    std::filesystem::path at = std::filesystem::path(appliancePath).lexically_normal();
    for (;;) {
        // For "/mnt/data/a" this tries "/mnt/data/a", "/mnt/data" and "/mnt". The root directory
        // itself is not asked, and a relative path is never read.
        if (at.is_absolute() && at != at.root_path() && read(at.string())) return true;
        // Ends the climb at "/" or at an empty path, where parent_path() would give the same path
        // for ever.
        if (!at.has_relative_path() || at == at.parent_path()) return false;
        at = at.parent_path();
    }
}

} // namespace

bool freeBytes(const std::string &path, uint64_t &bytes) {
    if (!inSandbox()) return realFreeBytes(path, bytes);
    std::string call = "statfs " + path;
    const std::string root = rootDir();
    const bool underRoot =
        path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
    const std::string appliancePath = underRoot ? path.substr(root.size()) : path;
    if (injected(root, {"statfs", "statfs:" + appliancePath})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return false;
    }
    const bool answered = nearestFact(appliancePath, [&](const std::string &dir) {
        unsigned long long value;
        int fileError;
        // At each level the plain number under "free" comes before the "statfs" facts, and both
        // come before the parent. A "statfs" file for "/mnt/data" therefore wins over a "free"
        // file for "/mnt".
        if (readNumber(platformFile("free" + dir), value, fileError)) {
            bytes = value;
            return true;
        }
        struct statfs stats;
        if (!readStatfsFacts(platformFile("statfs" + dir), stats)) return false;
        bytes = static_cast<uint64_t>(stats.f_bsize) * stats.f_bavail;
        return true;
    });
    if (answered) {
        trace(call + " = " + std::to_string(bytes));
        return true;
    }
    // The host's own figure is used only for a path below the root; for other paths the answer is
    // ENOENT and the host is not asked.
    if (underRoot && realFreeBytes(path, bytes)) {
        trace(call + " = " + std::to_string(bytes));
        return true;
    }
    // Below the root errno still comes from the failed statfs() just above, so nothing may be put
    // between the two.
    int error = underRoot ? errno : ENOENT;
    trace(call + outcome(-1, error));
    errno = error;
    return false;
}

bool fileSystemStats(const std::string &appliancePath, struct statfs &stats) {
    if (!inSandbox()) return ::statfs(appliancePath.c_str(), &stats) == 0;
    const std::string call = "statfs " + appliancePath;
    // The path is compared as the caller wrote it, without normalising, so the fault point must
    // use the same spelling.
    if (injected(rootDir(), {"statfs", "statfs:" + appliancePath})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return false;
    }
    struct statfs found;
    // Unlike freeBytes this has no fallback to the host: without a fact file the call fails with
    // ENOENT.
    if (!nearestFact(appliancePath, [&](const std::string &dir) {
            return readStatfsFacts(platformFile("statfs" + dir), found);
        })) {
        trace(call + outcome(-1, ENOENT));
        errno = ENOENT;
        return false;
    }
    stats = found;
    trace(call + " = " + std::to_string(stats.f_bsize) + " " + std::to_string(stats.f_blocks) + " " +
          std::to_string(stats.f_bavail));
    return true;
}

int changeDirectory(int directoryFd) {
    if (!inSandbox()) return ::fchdir(directoryFd);
    std::string call = "fchdir " + std::to_string(directoryFd);
    if (injected(rootDir(), {"fchdir"})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return -1;
    }
    // The directory really changes in a sandbox too, and for the whole process, so relative paths
    // in other threads are affected.
    int result = ::fchdir(directoryFd);
    int error = errno;
    trace(call + outcome(result, error));
    errno = error;
    return result;
}

int changeDirectory(const HostPath &path) {
    if (!inSandbox()) return ::chdir(path.c_str());
    std::string call = "chdir " + path.str();
    // The point has no path in it, so a fault armed here hits the next chdir wherever it leads.
    if (injected(rootDir(), {"chdir"})) {
        int error = errno;
        trace(call + outcome(-1, error, true));
        errno = error;
        return -1;
    }
    // The HostPath is used as it is, as in the direct call above; only the fault and the trace are
    // added.
    int result = ::chdir(path.c_str());
    int error = errno;
    trace(call + outcome(result, error));
    errno = error;
    return result;
}

} // namespace orva::platform

namespace orva::platform {

Device::~Device() {
    if (handle_ < 0) return;
    // Keeps the errno of an earlier failure, so a function can return an error while its Device
    // goes out of scope and the caller still sees the cause.
    int saved = errno;
    deviceClose(handle_);
    errno = saved;
}

ssize_t Device::readFully(void *buffer, size_t size) const {
    // Each step of the loop is a deviceRead of its own, so in a sandbox one call can leave several
    // trace lines, and a fault can strike after part of the data has arrived.
    return io::readLoop([this](char *to, size_t n) { return deviceRead(handle_, to, n); }, buffer, size);
}

bool Device::writeFully(const void *data, size_t size) const {
    // Goes through deviceWrite step by step in the same way, so a failure can leave the first part
    // of the data already written.
    return io::writeLoop([this](const char *from, size_t n) { return deviceWrite(handle_, from, n); }, data,
                         size);
}

} // namespace orva::platform
