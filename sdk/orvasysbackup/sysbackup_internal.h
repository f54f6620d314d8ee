// The configuration-backup file inside the library: the typed values that every category writes and
// reads, the category table, and the hooks through which tests put recording categories into it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace orva::sysbkp {

// The file's fixed numbers: 32-bit big-endian fields throughout.
inline constexpr char kMagic[4] = {'O', 'R', 'V', 'A'};
inline constexpr uint32_t kCategoryWord = 1;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kRecordHeaderSize = 12;
inline constexpr size_t kValueHeaderSize = 8;
inline constexpr uint32_t kTypeString = 1;
inline constexpr uint32_t kTypeLong = 2;
inline constexpr uint32_t kLongSize = 4;
inline constexpr int kExportAllMask = 0x17ffffb;
inline constexpr char kScratchFile[] = "/tmp/importprocess";
inline constexpr unsigned kImportedEvent = 0x12100042;
inline constexpr unsigned kImportedOverEvent = 0x12100043;

// A category's export appends its record to fd (positioned at the end): 0 or -1. Its import reads
// the body from fd (positioned at the body's start, the body's length the file's): negative on
// failure.
using ExportFn = int (*)(int fd);
using ImportFn = int (*)(int fd, int version, int fOverConfig);

struct Category {
    ExportFn exportFn;
    ImportFn importFn;
    const char *descKey;
    uint32_t id;
    int version;
};

// The 24 rows in export order, then a row whose functions are empty.
extern Category categoryTable[];
inline constexpr int kCategoryCount = 24;

// Test hooks: the row of id gets these functions; resetCategoryFunctions puts every row's own
// functions back.
void setCategoryFunctions(uint32_t id, ExportFn exportFn, ImportFn importFn);
void resetCategoryFunctions();

// Test hook: the functions that stop and start the network services around an import (nullptr:
// ErrNetServiceStop and ErrNetServiceStart, the default).
void setServiceControl(int (*stop)(), int (*start)());

// The row of an id, or -1 after "unknown id".
int ORVASysbkpIGetIdx(long id);

// Typed values; 0, or -1 after a message to the system log.
int ORVASysbkpIWriteHeader(int fd, long id);
int ORVASysbkpIWriteBlkSize(int fd, off_t offBegin, off_t offEnd);
int ORVASysbkpIWriteString(int fd, const char *text);
int ORVASysbkpIWriteLong(int fd, long value);
// A String into a new malloc'ed block of exactly the stored size that ends in the stored NUL; the
// caller frees it. *text is written only on success.
int ORVASysbkpIReadString(int fd, char **text);
int ORVASysbkpIReadLong(int fd, long *value);

// The whole file checked before anything is applied: the header, every record header (an id of the
// table, a length inside the file) and the typed values of the bodies that mask selects (a known
// type, a Long of 4 bytes, a String ending in its NUL, values filling the body exactly). fd is read
// from its start and left anywhere. True when the file is sound; otherwise false after a message
// naming the fault.
bool checkBackupFile(int fd, int mask);

} // namespace orva::sysbkp
