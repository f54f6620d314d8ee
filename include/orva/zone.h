/* Time zone and code-page settings: the zone chosen among the installed zone files, the zone table,
 * the Windows and Macintosh code pages, and a setter of one key in a [section] file.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_ZONE_H
#define ORVA_ZONE_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_ZONEINFO_DIR "/usr/share/zoneinfo/Timezone/"
#define SZF_TZLIST "/usr/share/zoneinfo/Timezone/tzlist"
#define SZF_TZTABLE "/usr/share/zoneinfo/Timezone/tztable"
#define SZF_LOCALTIME "/etc/localtime"
#define SZF_TZ "/etc/TZ"
#define SZF_CLOCK "/etc/sysconfig/clock"
#define SZF_CLOCK_TMP "/etc/sysconfig/clock.tmp"
#define SZK_TIMEZONE "timezone"

/* ORVACodepageGet, ORVACodepageSet and ORVACodepageISetKey types. */
#define ORVA_CODEPAGE_SMB 1          /* "codepage", Windows clients */
#define ORVA_CODEPAGE_APPLE 4        /* "codepage_apple", Macintosh clients */
#define ORVA_CODEPAGE_MEDIASERVICE 8 /* "codepage_mediaservice" */

/* The zone name stored under "timezone" in "/etc/orvainfo.conf", read under lock_orvainfo: 0, or -1
 * with LOCK, BAD_ARGUMENT (no size pointer, NULL buffer with a size), NOT_FOUND (no "timezone"),
 * BUFFER_TOO_SMALL or UNLOCK. *needed is the value's length + 1; a NULL buffer with size 0 only
 * reports it. */
ORVA_API int ORVAZoneGet(char *buffer, int size, int *needed);
/* *utc := 1 when "UTC" of "/etc/sysconfig/clock" is "true" (any case), else 0: 0, or -1 with
 * BAD_ARGUMENT (NULL) or the key reader's code (NOT_FOUND for no "UTC"). Despite its name it tells
 * whether the hardware clock keeps UTC. */
ORVA_API int ORVAZoneIsDayLightSaving(int *utc);
/* Sets the zone under lock_orvainfo: copies "/usr/share/zoneinfo/Timezone/<zone>" to
 * "/etc/localtime", stores "timezone", writes the zone's short rule from "tzlist" to "/etc/TZ",
 * rewrites "/etc/sysconfig/clock" (utc 1: the hardware clock keeps UTC, any other value local time)
 * and gives the kernel the zone's offset. Every file is replaced through a temporary copy, never
 * written through a link. 1, or -1 with LOCK, BAD_ARGUMENT (NULL; a name that holds anything but
 * ASCII letters, digits, '/', '_', '+', '-' and '.', begins with '/' or '-' or holds a ".."
 * component, or whose zone file is missing or not a regular file: nothing changes then), CONVERSION
 * (the zone file could not be copied: nothing changes), a file code of the clock file (the earlier
 * places stay changed) or UNLOCK. A failure to store "timezone", a zone without a rule in "tzlist"
 * (then "/etc/TZ" stays) and a refused kernel call are only logged. */
ORVA_API int ORVAZoneSet(const char *zone, int utc);
/* The value of the zone name in "tztable" (at most 1023 bytes): 1 when copied, 0 for a size query
 * (NULL buffer, size 0), or -1 with BAD_ARGUMENT, NOT_FOUND, BUFFER_TOO_SMALL or the reader's code.
 * *needed is the value's length + 1. */
ORVA_API int ORVAZoneTableGet(const char *zone, char *buffer, int size, int *needed);
/* The zone names of "tztable" in file order, as a NULL-terminated pointer array at the buffer's
 * start with the names at its end: their number, 0 for a size query, or -1 with BAD_ARGUMENT, OPEN,
 * READ or BUFFER_TOO_SMALL. The list has no cap; *needed is what it takes. */
ORVA_API int ORVAZoneEnum(char **buffer, int size, int *needed);

/* The code-page index of type 1 ("codepage") or 8 ("codepage_mediaservice"), read under lock_smb
 * and lock_orvainfo; table rows above 14 are reported as the row - 14. 1, or -1 with BAD_ARGUMENT
 * (NULL, another type), LOCK, NOT_FOUND (no setting, a value in no row) or the reader's code. */
ORVA_API int ORVACodepageGet(int type, int *index);
/* Sets "codepage" to row index (0..14) and "codepage_apple" to its Macintosh row (index + 14; 0 for
 * 0) under lock_smb and lock_orvainfo: 1, or -1 with BAD_ARGUMENT (a type other than 1, an index out
 * of range: nothing written), LOCK or a file code ("codepage" stays written when "codepage_apple"
 * fails). */
ORVA_API int ORVACodepageSet(int type, int index);

ORVA_END_DECLS

#endif
