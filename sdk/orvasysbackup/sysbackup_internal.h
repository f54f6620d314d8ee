// The configuration-backup file inside the library: the typed values that every category writes and
// reads, the category table, and the hooks through which tests put recording categories into it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <orva/eventlog.h>

#include "base/status.h"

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
inline constexpr unsigned kImportedEvent = ORVA_EVENT_SYSBKP_IMPORTED;
inline constexpr unsigned kImportedOverEvent = ORVA_EVENT_SYSBKP_IMPORTED_OVER;

// A category's export appends its record to fd (positioned at the end): 0 or -1.
using ExportFn = int (*)(int fd);
// A category's import as the table names it: parse, then apply; negative on failure.
using ImportFn = int (*)(int fd, int version, int fOverConfig);

// A category's apply step: changes the appliance as the parsed body says, 0 or -1 (after the
// category's messages and failure event).
using ApplyStep = std::function<int(int fOverConfig)>;
// A category's parse step: reads the whole body from fd (positioned at the body's start, the body's
// length the file's) into a record and checks every value, changing nothing. An empty ApplyStep,
// after the category's messages and failure event, when the body cannot be applied as it stands.
using ParseFn = ApplyStep (*)(int fd, int version);

struct Category {
    ExportFn exportFn;
    ImportFn importFn;
    ParseFn parseFn;
    const char *descKey;
    uint32_t id;
    int version;
};

// The 24 rows in export order, then a row whose functions are empty.
extern Category categoryTable[];
inline constexpr int kCategoryCount = 24;

// Test hooks: the row of id gets these functions (the driver calls the export and parse steps);
// resetCategoryFunctions puts every row's own functions back.
void setCategoryFunctions(uint32_t id, ExportFn exportFn, ParseFn parseFn);
void resetCategoryFunctions();

// The body of ORVASysbkpImport for an appliance path (the caller has mapped a caller's path): its
// error codes and events. A failure that stored no code of its own (a file that cannot be opened, a
// body that does not read) hands on the code left before, 0x8000 when there is none.
Status importFile(const char *path, int mask, int fOverConfig);

// Test hook: the functions that stop and start the network services around an import (nullptr:
// the network services' own stop and start, the default).
void setServiceControl(int (*stop)(), int (*start)());

// The export and the import of a configuration backup file, as ORVASysbkpExport and ORVASysbkpImport
// do them less their edge: path as a caller gives it (mapped through the root, refused when it leads
// out of it), mask the categories, fOverConfig whether settings this appliance has are replaced.
// 0, or -1 (the code set where the failure has one).
int exportBackup(const char *path, int mask);
int importBackup(const char *path, int mask, int fOverConfig);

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

// Every record of a checked file that mask selects, copied in turn into scratch and parsed by its
// category; in parses the apply steps in file order, each with its row. False, after a message, at
// the first body that a category refuses or that cannot be read.
struct ParsedRecord {
    const Category *row;
    ApplyStep apply;
};
bool parseRecords(int in, int scratch, int mask, std::vector<ParsedRecord> &parsed);

// A category's import function: its parse step, then its apply step.
int importWith(ParseFn parse, int fd, int version, int fOverConfig);

} // namespace orva::sysbkp
