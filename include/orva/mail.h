/* Notification mail: the mail settings of "/etc/orvainfo.conf", the per-language templates with
 * their placeholders, and the background senders that hand a mail to the SMTP client. */
#ifndef ORVA_MAIL_H
#define ORVA_MAIL_H

#include <orva/common.h>
#include <orva/smtp.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

ORVA_BEGIN_DECLS

/* Template tags the library sends. */
#define ORVA_MAIL_TAG_TEST "TestMail"
#define ORVA_MAIL_TAG_NETBKP_ERROR "NetBkpError"
#define ORVA_MAIL_TAG_RECOVER_FINISHED "NetRecoverFinished"
#define ORVA_MAIL_TAG_RECOVER_ERROR "NetRecoverError"

/* The mail settings. */
typedef struct _tag_ORVAMAIL_ {
    char *szSmtp;  /* "eventsmtp": the SMTP server */
    char *szMail1; /* "eventmail1": first recipient, also the sender address */
    char *szMail2; /* "eventmail2": second recipient, may be empty */
    int blTest;    /* "eventtest": whether the last save asked for a test mail */
    char *szUser;  /* "eventuser" */
    char *szPass;  /* "eventpass" */
    int blAuth;    /* "eventauth" is "yes" */
} ORVAMAIL, *PORVAMAIL;

/* The first four settings packed into buffer: the record, then szSmtp, szMail1 and szMail2 with
 * their NULs; szUser and szPass NULL, blAuth 0; blTest is 0 only for an "eventtest" of "off". 1,
 * also for the size query (NULL, 0) that sets *needed; -1 with LOCK, BAD_ARGUMENT (version not 1, a
 * NULL needed, a size of 0 or less with a buffer, a NULL buffer with a size), BUFFER_TOO_SMALL, a
 * read code or UNLOCK. */
ORVA_API int ORVAMailGet(int version, void *buffer, int size, int *needed);
/* Stores the settings (a NULL text leaves its key as it is; a key the file lacks is appended) and,
 * when blTest is set and the server and first recipient are not empty, sends the test mail. 1, or
 * -1 with LOCK, BAD_ARGUMENT (version not 1, NULL, a text holding a line end: nothing written), a
 * file code (the keys before stay written) or UNLOCK. */
ORVA_API int ORVAMailSet(int version, PORVAMAIL mail);
/* Composes the mail of the tag in the mail language with the placeholders of hash (may be NULL; it
 * is not changed) and hands it to the background sender. 0 when handed over, also when the mail
 * settings are incomplete (nothing is sent then); -1 with LOCK, a composition code or SYSTEM_CALL
 * (no process could be started). */
ORVA_API int SendEventMail(const char *tag, POLIBSZHASH hash);
/* The tag's section of the template file in the mail language ("enu" when english is set), its
 * placeholders replaced: the subject (the rest of its "Subject:" line, with its newline) into
 * subject and the whole text into body (may be NULL). A value put into the header lines (those
 * before the text's first empty line, the "Subject:" line among them) has its control characters
 * written out (CR LF as the four characters \r\n), so that it adds no header; in the body it keeps
 * its line breaks. 0, or -1 with BAD_ARGUMENT, OPEN (no template), NOT_FOUND (no such section),
 * BUFFER_TOO_SMALL (the tag, the subject or the text too long) or a read code. */
ORVA_API int ORVAMailCompose(const char *tag, char *subject, int subjectSize, char *body, int bodySize,
                             POLIBSZHASH hash, int english);
/* Sends the mail to its recipient, then to second (may be NULL or empty; it is also the sender
 * when the first sending failed), in a background process: 0 at once; -1 with BAD_ARGUMENT for
 * NULL or SYSTEM_CALL when no process could be started. */
ORVA_API int ORVAMailSendAsync(PORVASMTPMAIL mail, const char *second);
/* Sends text to recipient in a background process, from firstFrom, then from secondFrom when that
 * fails; when both fail, logs logText (may be NULL) and mails note (may be NULL), followed by the
 * text, to firstFrom and secondFrom. 0; -1 with BAD_ARGUMENT (a NULL server, recipient, text,
 * first sender or sender name; a control character in the server, the recipient or a sender
 * address; a CR or LF in the sender name) or SYSTEM_CALL. */
ORVA_API int ORVAMailSendWithFallback(const char *server, const char *recipient, const char *text,
                                      const char *fromName, const char *firstFrom, const char *secondFrom,
                                      const char *note, const char *logText, const char *language);
/* Pushes the tag of every section of the mail language's template file onto *list: 0, or -1 with
 * BAD_ARGUMENT, OPEN, READ or NO_MEMORY. */
ORVA_API int ORVAMailEnumTags(POLIBSZLIST *list);
/* "mailfrom" of the model defaults, "Brivex" when absent, empty or unreadable: 0, or -1 with
 * BAD_ARGUMENT. */
ORVA_API int ORVAMailGetFromName(char *buffer, int size);
/* The mail language's charset ("iso-8859-1" when its strings file names none; "ISO-2022-JP" for
 * "shift_jis"): 0, or -1 with BAD_ARGUMENT. */
ORVA_API int ORVAMailGetCharset(char *buffer, int size);
/* "vendordomain" of the model defaults, or the maker's domain: 0, or -1 with BAD_ARGUMENT. */
ORVA_API int ORVAMailGetVendorDomain(char *buffer, int size);
/* 1 when the appliance's own web server serves the management pages ("supportweb" of the model
 * defaults is "yes", or cannot be read), else 0. */
ORVA_API int BlORVAMailSupportWeb(void);

ORVA_END_DECLS

#endif
