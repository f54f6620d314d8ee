/* The SMTP client of the notification mails: one connection to port 25 of the server per
 * recipient, HELO or EHLO with AUTH LOGIN, a header block of its own and the composed text, which
 * Japanese mails carry as ISO-2022-JP. */
#ifndef ORVA_SMTP_H
#define ORVA_SMTP_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* Results of ORVASMTPSend. */
#define ORVA_SMTP_SENT 0
#define ORVA_SMTP_NO_HOST 1   /* the server name cannot be resolved */
#define ORVA_SMTP_NO_SOCKET 2 /* socket() failed */
#define ORVA_SMTP_CONNECT 3   /* connection refused, or the mail could not be written whole */
#define ORVA_SMTP_TIMEOUT 4   /* no reply within the time limit, or the connection closed */
#define ORVA_SMTP_REFUSED 5   /* an unexpected reply, or a command could not be written */

/* One mail to one recipient. The texts stay the caller's and are not changed. */
typedef struct _tag_ORVASMTPMAIL_ {
    const char *szHost;     /* SMTP server: dotted IPv4 address or host name */
    const char *szRcpt;     /* recipient address */
    const char *szFrom;     /* sender address */
    const char *szContent;  /* a first line "Subject: ..." and the body, UTF-8 */
    const char *szFromName; /* sender display name */
    const char *szLang;     /* mail language, three letters; NULL is "enu" */
    int blAuth;             /* non-zero: log in with AUTH LOGIN when both texts below are non-empty */
    const char *szAuthUser;
    const char *szAuthPass;
} ORVASMTPMAIL, *PORVASMTPMAIL;

/* Delivers the mail (reserved is not examined; callers pass 1): ORVA_SMTP_SENT or another result
 * above, each failure with its event and system-log line; -1 with BAD_ARGUMENT for a NULL record
 * or text, an empty recipient, a control character in the server, recipient or sender, or a CR or
 * LF in the sender name. No header gets a control character: those of the sender name, the host
 * name and the content's header lines (its lines before the first empty one, "Subject:" among
 * them) are written out as "\n", "\r", "\t" or "\xHH". Each wait for a reply is limited to 30 s. */
ORVA_API int ORVASMTPSend(int reserved, PORVASMTPMAIL mail);

ORVA_END_DECLS

#endif
