/* Checks of addresses, names and texts a user typed, and two text converters. */
#ifndef ORVA_CHECK_H
#define ORVA_CHECK_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* IPv4: dotted text of four numbers, each read as strtol does in base 0 ("0x1f", "010"). The
 * checks that answer 1 rewrite the text in canonical "%d.%d.%d.%d" form, which is never longer
 * than what the caller wrote. The three Is checks answer 1, or 0 with BAD_ADDRESS (BAD_ARGUMENT for
 * NULL). */
/* The count of numbers read into numbers, 4 for an address, fewer with BAD_ADDRESS; 0 with
 * BAD_ARGUMENT for NULL. */
ORVA_API int OLIBNetParseIPv4(const char *text, int numbers[4]);
/* The netmask's prefix length (0 for 0.0.0.0); 0 with BAD_ADDRESS for no netmask, BAD_ARGUMENT for
 * NULL. */
ORVA_API int OLIBNetMaskBits(const int mask[4]);
ORVA_API int BlOLIBNetIsHostIP(char *text);
ORVA_API int BlOLIBNetIsNetmask(char *text);
ORVA_API int BlOLIBNetIsNetwork(char *network, const char *netmask);
/* "address/netmask" to "network/prefix" and "address/prefix" to "network/netmask". With out
 * NULL the result replaces the text, and must not be longer than it; out must hold 32 bytes. 0, or
 * -1 with BAD_ARGUMENT (NULL, no '/', over 64 characters), BAD_ADDRESS or BUFFER_TOO_SMALL. */
ORVA_API int OLIBNetMaskToPrefix(char *text, char *out);
ORVA_API int OLIBNetPrefixToMask(char *text, char *out);

/* Mail addresses: atoms, dot-separated domains, local@domain; 1 when the text is one, 0 otherwise. */
ORVA_API int BlOLIBIsMailAtom(const char *text);
ORVA_API int BlOLIBIsMailDomain(const char *text);
ORVA_API int BlOLIBIsMailAddress(const char *text);

/* Names of users, groups, shares and hosts: 1 when the name may be used, 0 otherwise. */
ORVA_API int BlOLIBIsUserName(const char *name);
ORVA_API int BlOLIBIsGroupName(const char *name);
ORVA_API int BlOLIBIsShareName(const char *name);
ORVA_API int BlOLIBIsNetBiosName(const char *name);
ORVA_API int BlOLIBIsPlainName(const char *name);

/* Replaces the Latin-1 character entities ("&eacute;") by their one Latin-1 byte, in place: 0, or -1
 * with BAD_ARGUMENT for NULL. */
ORVA_API int OLIBStrDecodeHTML(char *text);
/* Copies src into dst with a backslash before every character; dst needs 2 * strlen(src) + 1. 0, or
 * -1 with BAD_ARGUMENT or BUFFER_TOO_SMALL (dst then holds what fitted). */
ORVA_API int OLIBStrEscape(const char *src, char *dst, int size);

ORVA_END_DECLS

#endif
