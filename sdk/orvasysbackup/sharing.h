// The share records of the sharing categories and the room for new shares, for the categories and
// their tests.
#pragma once

#include <orva/share.h>

#include <memory>

namespace orva::sysbkp {

// Writes the share's record: name, path, comment, write list, read list, denied list, the right of
// "users" and the browseable flag. 0, or -1 after a message when the share cannot be read or a value
// cannot be written.
int ORVASysbkpIWriteShare(const char *name, int fd);

// Reads one share record into record, each text a new malloc'ed block that the caller frees (see
// OwnedShareRecord). 0, or -1 after a message with record untouched.
int ORVASysbkpIReadShare(int fd, PORVASHARE record);

// A record of ORVASysbkpIReadShare whose texts are released with it.
struct ShareRecordTexts {
    void operator()(PORVASHARE record) const;
};
using OwnedShareRecord = std::unique_ptr<ORVASHARE, ShareRecordTexts>;

// Room for new ordinary shares: "maxshares" of the model defaults less the ordinary shares there
// are, which may be negative; 0 when the model names no limit. -1 also when it cannot be known.
int IMCIShareGetLimit();

} // namespace orva::sysbkp
