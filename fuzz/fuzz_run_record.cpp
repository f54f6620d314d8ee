// The run record a run finds beside the saved images, over any bytes: it never crashes, and a record
// it accepts reads back the same once written again.
#include <cstdint>
#include <string>

#include "support.h"
#include "updater/run_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    orva::fuzz::scratchDir(); // diagnostics go to the scratch root, never to the machine's log
    orva::updater::RunRecord record;
    if (!orva::updater::parseRunRecord(std::string(reinterpret_cast<const char *>(data), size), record))
        return 0;
    std::string text = orva::updater::formatRunRecord(record);
    orva::updater::RunRecord again;
    orva::fuzz::check(orva::updater::parseRunRecord(text, again));
    orva::fuzz::check(orva::updater::formatRunRecord(again) == text);
    return 0;
}
