/* Download-manager settings: whether it runs, its daily time window and its queue order, kept in
 * "/etc/orvainfo.conf". */
#ifndef ORVA_DOWNLOAD_H
#define ORVA_DOWNLOAD_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

typedef struct _tag_ORVADOWNLOADINFO_ {
    int DLEnabled;     /* "download_enabled": 1 "yes", 0 "no" */
    char szDLTime[12]; /* "download_when": "HH:MM-HH:MM", "00:00-00:00" when empty */
    int DLOrder;       /* "download_order": 1 "user", 0 "request" */
} ORVADOWNLOADINFO, *PORVADOWNLOADINFO;

/* Fills the record from "/etc/orvainfo.conf" (an absent key reads as empty): 0, or -1 with
 * BAD_ARGUMENT (NULL) or the code of the key reader (a value longer than its field, a file that
 * cannot be read); fields read before a failure keep their values. */
ORVA_API int ORVADownloadInfoGet(PORVADOWNLOADINFO info);
/* Writes the three keys under lock_orvainfo and tells the download scheduler to reload (a scheduler
 * that does not run changes nothing): 0, or -1 with BAD_ARGUMENT (NULL, a time window that is not
 * terminated within its field or holds a control character or '"'; nothing is written then), LOCK or
 * a file code (keys written before the failing one stay written). */
ORVA_API int ORVADownloadInfoSet(const ORVADOWNLOADINFO *info);

ORVA_END_DECLS

#endif
