// The partition plan: where each partition of the firmware lies, how much the new image needs in
// erase blocks, which partitions are written, and the lending of erase blocks when a new image no
// longer fits its partition.
#include <cstring>
#include <strings.h>
#include <vector>

#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "updater/commands.h"
#include "updater/paths.h"
#include "updater/update_run.h"

namespace orva::updater {

namespace {

// The lowest partition start and the highest partition end (64-bit: the last partition may end at
// 4 GiB). Partitions of size 0 take no room and do not count.
struct FlashSpan {
    uint64_t low = 0;
    uint64_t high = 0;
    bool empty() const { return high <= low; }
    uint64_t size() const { return empty() ? 0 : high - low; }
};

FlashSpan spanOfEntries(const FISENTRY *entries, int count) {
    FlashSpan span{UINT64_MAX, 0};
    for (int i = 0; i < count; ++i) {
        if (entries[i].ulSize == 0) continue;
        span.low = std::min<uint64_t>(span.low, entries[i].ulFlashBase);
        span.high = std::max<uint64_t>(span.high, uint64_t{entries[i].ulFlashBase} + entries[i].ulSize);
    }
    return span.high == 0 ? FlashSpan{} : span;
}

FlashSpan spanOfRecords(const std::vector<PATCHINFO> &records) {
    FlashSpan span{UINT64_MAX, 0};
    for (const auto &r : records) {
        if (r.ulSize == 0) continue;
        span.low = std::min<uint64_t>(span.low, r.ulStart);
        span.high = std::max<uint64_t>(span.high, uint64_t{r.ulStart} + r.ulSize);
    }
    return span.high == 0 ? FlashSpan{} : span;
}

// Every planned window must lie inside the flash and apart from every other one: a partition that
// grows or moves must never reach into "vendor", "RedBoot Config" or any other partition, because
// writing it starts with an erase. The directory itself is checked too: a run that was cut short
// while it resized may have left overlapping entries behind.
bool windowsAreSound(const std::vector<PATCHINFO> &planned, const FlashSpan &flash, const char *fn) {
    for (size_t i = 0; i < planned.size(); ++i) {
        const PATCHINFO &a = planned[i];
        if (a.ulSize == 0) continue;
        uint64_t aEnd = uint64_t{a.ulStart} + a.ulSize;
        if (a.ulStart < flash.low || aEnd > flash.high) {
            ORVA_SYSLOG_ERR(
                "%s(%d): planned partition [%s] 0x%08X-0x%08llX lies outside the flash 0x%08llX-0x%08llX", fn,
                __LINE__, a.szPartName, a.ulStart, static_cast<unsigned long long>(aEnd),
                static_cast<unsigned long long>(flash.low), static_cast<unsigned long long>(flash.high));
            return false;
        }
        for (size_t j = i + 1; j < planned.size(); ++j) {
            const PATCHINFO &b = planned[j];
            if (b.ulSize == 0) continue;
            uint64_t bEnd = uint64_t{b.ulStart} + b.ulSize;
            if (a.ulStart < bEnd && b.ulStart < aEnd) {
                ORVA_SYSLOG_ERR("%s(%d): planned partitions [%s] and [%s] overlap", fn, __LINE__,
                                a.szPartName, b.szPartName);
                return false;
            }
        }
    }
    return true;
}

// The donor of one erase block: the non-fixed record other than the receiver with the greatest
// balance, the earlier one on equal balances; -1 when there is none.
int donorFor(const std::vector<PATCHINFO> &records, size_t receiver) {
    int donor = -1;
    for (size_t j = 0; j < records.size(); ++j) {
        if (j == receiver || BlUPDTIsFixedPartition(records[j].szPartName)) continue;
        if (donor < 0 || records[j].nBalance > records[static_cast<size_t>(donor)].nBalance)
            donor = static_cast<int>(j);
    }
    return donor;
}

} // namespace

int isFixedPartition(const char *name) {
    if (name == nullptr) return 0;
    for (const char *fixed : {"orvacfg", "vendor", "RedBoot Config", "FIS Directory"})
        if (::strcasecmp(name, fixed) == 0) return 1;
    return 0;
}

int needResize(const PATCHINFO *table, int count) {
    if (table == nullptr) return 0;
    for (int i = 0; i < count; ++i)
        if (table[i].nBalance < 0) return 1;
    return 0;
}

const char *deviceByName(const char *name) {
    static const char *const fn = "SzUPDTGetDeviceByName";
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", fn, __LINE__);
        return nullptr;
    }
    const UpdateRun &run = currentRun();
    for (int i = 0; i <= UPDT_MAX_PATCH && run.partDevice[i].szName != nullptr; ++i)
        if (::strcasecmp(run.partDevice[i].szName, name) == 0) return run.partDevice[i].szDevice;
    ORVA_SYSLOG_ERR("%s(%d): unknown partition name [%s]", fn, __LINE__, name);
    return nullptr;
}

int indexByName(const char *name, const FISENTRY *entries, int count) {
    static const char *const fn = "GetIdxByName";
    if (name == nullptr || entries == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", fn, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (sameName(fisName(entries[i]), name)) return i;
    ORVA_SYSLOG_ERR("%s(%d): unknown partition name [%s]", fn, __LINE__, name);
    return -1;
}

int initPatchInfo(const FISENTRY *entries, int count) {
    static const char *const fn = "UPDTInitPatchInfo";
    if (entries == nullptr || count < 1) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error ", fn, __LINE__);
        return -1;
    }
    UpdateRun &run = currentRun();
    const char *fisDevice = SzUPDTGetDeviceByName("FIS Directory");
    platform::MtdInfoUser info{};
    if (fisDevice == nullptr || ORVAMTDGetDeviceInfo(fisDevice, &info, sizeof info) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get device info", fn, __LINE__);
        return -1;
    }
    run.eraseBlockSize = info.erasesize;
    if (run.eraseBlockSize == 0) {
        ORVA_SYSLOG_ERR("%s(%d): gEraseBlockSize == 0", fn, __LINE__);
        return -1;
    }
    const uint64_t eraseBlock = run.eraseBlockSize;

    uint32_t fisAddress = 0, fisSize = 0, bootAddress = 0;
    for (int i = 0; i < count; ++i) {
        std::string name = fisName(entries[i]);
        if (sameName(name, "FIS Directory")) {
            fisAddress = entries[i].ulFlashBase;
            fisSize = entries[i].ulSize;
        } else if (sameName(name, "RedBoot")) {
            bootAddress = entries[i].ulFlashBase;
        }
    }
    // The flash runs from the lowest partition start to the highest partition end: partitions need
    // not lie in directory order, and the last one may end at 4 GiB.
    FlashSpan flash = spanOfEntries(entries, count);
    if (fisSize == 0 || fisAddress <= bootAddress || flash.empty()) {
        ORVA_SYSLOG_ERR("%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", fn, __LINE__,
                        static_cast<unsigned long>(fisAddress), static_cast<unsigned long>(bootAddress),
                        static_cast<unsigned long>(fisSize));
        ORVA_SYSLOG_ERR("%s(%d): flashsize == 0", fn, __LINE__);
        return -1;
    }
    ORVA_SYSLOG_ERR("flashsize = 0x%08llX, eraseblock = 0x%08X",
                    static_cast<unsigned long long>(flash.size()), run.eraseBlockSize);

    // Filled aside and stored whole: a refused plan leaves the table as it was.
    int n = patchRecords(run.patchInfo, run.patchCount);
    std::vector<PATCHINFO> plan(run.patchInfo, run.patchInfo + n);
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) {
        PATCHINFO &record = plan[static_cast<size_t>(i)];
        int idx = GetIdxByName(record.szPartName, entries, count);
        if (idx < 0) {
            ORVA_SYSLOG_ERR("%s(%d): get idx of partition %d [%s] fail", fn, __LINE__, i, record.szPartName);
            return -1;
        }
        const FISENTRY &entry = entries[idx];
        uint64_t dataLength;
        if (!planDataLength(fn, record.szFileName, entry.ulDataLength, dataLength, record.fUpdate)) return -1;
        // Flash addresses and data lengths are 32-bit: a larger image fits no partition.
        if (dataLength > UINT32_MAX) {
            ORVA_SYSLOG_ERR("%s(%d): file [%s] of %llu bytes exceeds flash size limit", fn, __LINE__,
                            record.szFileName, static_cast<unsigned long long>(dataLength));
            return -1;
        }
        uint64_t blocksNeeded = (dataLength + eraseBlock - 1) / eraseBlock;
        int64_t balance =
            static_cast<int64_t>(entry.ulSize / eraseBlock) - static_cast<int64_t>(blocksNeeded);
        if (balance < INT32_MIN || balance > INT32_MAX) {
            ORVA_SYSLOG_ERR("%s(%d): the binary size exceeds flash size limit(total = %llu)", fn, __LINE__,
                            static_cast<unsigned long long>(blocksNeeded));
            return -1;
        }
        record.ulStart = entry.ulFlashBase;
        record.ulSize = entry.ulSize;
        record.ulDataLen = static_cast<uint32_t>(dataLength);
        record.nBalance = static_cast<int32_t>(balance);
        record.nBlockAdded = 0;
        ORVA_SYSLOG_ERR("PATCHINFO: name=[%s] file=[%s] start=0x%08X size=0x%08X datalen=0x%08X blocks=%llu "
                        "balance=%d update=%d",
                        record.szPartName, record.szFileName != nullptr ? record.szFileName : "",
                        record.ulStart, record.ulSize, record.ulDataLen,
                        static_cast<unsigned long long>(blocksNeeded), record.nBalance, record.fUpdate);
        total += blocksNeeded;
    }
    if (total > flash.size() / eraseBlock) {
        ORVA_SYSLOG_ERR("%s(%d): the binary size exceeds flash size limit(total = %llu)", fn, __LINE__,
                        static_cast<unsigned long long>(total));
        return -1;
    }
    if (!windowsAreSound(plan, flash, fn)) return -1;
    std::copy(plan.begin(), plan.end(), run.patchInfo);
    return 0;
}

int adjustPartitionSize(PATCHINFO *table, int count) {
    static const char *const fn = "ErrUPDTAdjustPartitionSize";
    if (table == nullptr || count < 1) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", fn, __LINE__);
        return -1;
    }
    // Worked on aside: a refused plan leaves the table as it was.
    std::vector<PATCHINFO> plan(table, table + patchRecords(table, count));
    const FlashSpan flash = spanOfRecords(plan);

    for (size_t i = 0; i < plan.size(); ++i) {
        // A fixed partition is never moved or resized, so blocks lent to it would be lost.
        if (plan[i].nBalance < 0 && BlUPDTIsFixedPartition(plan[i].szPartName)) {
            ORVA_SYSLOG_ERR("%s(%d): the image of the fixed partition [%s] does not fit", fn, __LINE__,
                            plan[i].szPartName);
            return -1;
        }
        while (plan[i].nBalance < 0) {
            int donor = donorFor(plan, i);
            if (donor < 0 || plan[static_cast<size_t>(donor)].nBalance <= 0) {
                ORVA_SYSLOG_ERR("%s(%d): negative balance", fn, __LINE__);
                return -1;
            }
            PATCHINFO &giver = plan[static_cast<size_t>(donor)];
            --giver.nBalance;
            --giver.nBlockAdded;
            ++plan[i].nBalance;
            ++plan[i].nBlockAdded;
        }
    }

    const int64_t eraseBlock = currentRun().eraseBlockSize;
    int64_t shift = 0;
    for (auto &record : plan) {
        if (BlUPDTIsFixedPartition(record.szPartName)) continue;
        if (shift == 0 && record.nBlockAdded == 0) continue;
        int64_t start = int64_t{record.ulStart} + eraseBlock * shift;
        int64_t size = int64_t{record.ulSize} + eraseBlock * record.nBlockAdded;
        if (start < 0 || size < 0 || start + size > int64_t{UINT32_MAX} + 1) {
            ORVA_SYSLOG_ERR("%s(%d): planned partition [%s] lies outside the flash", fn, __LINE__,
                            record.szPartName);
            return -1;
        }
        record.ulStart = static_cast<uint32_t>(start);
        record.ulSize = static_cast<uint32_t>(size);
        shift += record.nBlockAdded;
        record.fUpdate = 1;
    }
    if (!windowsAreSound(plan, flash, fn)) return -1;
    std::copy(plan.begin(), plan.end(), table);
    return 0;
}

} // namespace orva::updater

using namespace orva::updater;

extern "C" {

int BlUPDTIsFixedPartition(const char *name) {
    return ORVA_C_EDGE(0, isFixedPartition(name));
}

int BlUPDTNeedResize(const PATCHINFO *table, int count) {
    return ORVA_C_EDGE(0, needResize(table, count));
}

const char *SzUPDTGetDeviceByName(const char *name) {
    return ORVA_C_EDGE(static_cast<const char *>(nullptr), deviceByName(name));
}

int GetIdxByName(const char *name, const FISENTRY *entries, int count) {
    return ORVA_C_EDGE(-1, indexByName(name, entries, count));
}

int UPDTInitPatchInfo(FISENTRY *entries, int count) {
    return ORVA_C_EDGE(-1, initPatchInfo(entries, count));
}

int ErrUPDTAdjustPartitionSize(PATCHINFO *table, int count) {
    return ORVA_C_EDGE(-1, adjustPartitionSize(table, count));
}

} // extern "C"
