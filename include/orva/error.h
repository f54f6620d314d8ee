/* The process-wide library error code and the codes the library stores. */
#ifndef ORVA_ERROR_H
#define ORVA_ERROR_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* A function that fails stores one of these codes (in errno too) and returns its failure value. The
 * headers name a code by what follows OLIB_ERR_ (NOT_FOUND for OLIB_ERR_NOT_FOUND); where a header
 * names no code, none is stored. Running out of memory stores NO_MEMORY wherever it happens. */
#define OLIB_ERR_BUFFER_TOO_SMALL 0x0100 /* the caller's buffer cannot hold the result */
#define OLIB_ERR_NO_MEMORY 0x0200        /* memory ran out */
#define OLIB_ERR_LOCK 0x0400             /* a lock could not be taken */
#define OLIB_ERR_UNLOCK 0x0500           /* a lock could not be released */
#define OLIB_ERR_NO_SUCH_FILE 0x0700     /* a file that must exist does not */
#define OLIB_ERR_OPEN 0x0900             /* a file could not be opened (a missing one too) */
#define OLIB_ERR_READ 0x0A00             /* reading failed */
#define OLIB_ERR_WRITE 0x0B00            /* writing, flushing or syncing failed */
#define OLIB_ERR_CREATE 0x0C00           /* a file or directory could not be created */
#define OLIB_ERR_BAD_ARGUMENT 0x0D00     /* an argument is NULL, out of range or unfit for the file */
#define OLIB_ERR_BAD_ADDRESS 0x1000      /* not a valid address, netmask or network */
#define OLIB_ERR_NO_SUCH_SECTION 0x1400  /* no section of that name */
#define OLIB_ERR_NOT_FOUND 0x2000        /* what was looked for is not there */
#define OLIB_ERR_ALREADY_PRESENT 0x2100  /* what was to be added is there already */
#define OLIB_ERR_SEEK 0x2600             /* seeking failed */
#define OLIB_ERR_STAT 0x2700             /* a file's status could not be read */
#define OLIB_ERR_RENAME 0x2800           /* the temporary copy could not replace the file */
#define OLIB_ERR_NO_SPACE 0x2900         /* no space left */
#define OLIB_ERR_COMMAND 0x2A00          /* a command failed */
#define OLIB_ERR_MALFORMED_LINE 0x4000   /* a line of a file is malformed */
#define OLIB_ERR_CONVERSION 0x8000       /* a conversion failed, or an unexpected state */
#define OLIB_ERR_SYSTEM_CALL 0x8100      /* a system call or device request failed */
/* Stored by the domain-controller functions of <orva/service.h> (<orva/user.h> names 0x1D00
 * NO_SUCH_USER for the user functions). */
#define OLIB_ERR_ADDRESS_TOO_LONG 0x1100 /* the stored address is longer than 15 characters */
#define OLIB_ERR_PASSWORD_REFUSED 0x1D00 /* the domain controller refused the password */

/* Stores the code in errno and in the library error code. */
ORVA_API void OLIBErrSet(int code);
/* The code last stored, 0 when none has been stored. */
ORVA_API int OLIBErrGet(void);

ORVA_END_DECLS

#endif
