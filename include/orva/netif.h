/* The appliance's network interfaces: the list of those that are up, their addresses, and the
 * requests that set addresses and bring an interface up or down. */
#ifndef ORVA_NETIF_H
#define ORVA_NETIF_H

#include <stdint.h>

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* nLink values. */
#define OLIB_NETIF_LINK_DOWN 0
#define OLIB_NETIF_LINK_UP 2

/* One network interface. */
typedef struct _OLIBNETIF {
    char szName[16];         /* "eth0" */
    unsigned char rgbMac[6]; /* hardware address */
    char szAddr[66];         /* IPv4 address as dotted text; empty when unknown */
    int dwReserved;          /* not set by the list */
    int nLink;               /* OLIB_NETIF_LINK_UP when running, OLIB_NETIF_LINK_DOWN when not */
    int dwFlags;             /* the kernel's interface flags */
    int rgdwReserved[3];     /* not set by the list */
} OLIBNETIF, *POLIBNETIF;

/* Fills records (NULL: only counts) for the interfaces that are up, loopback left out, at most
 * capacity: their number, or -1 with BAD_ARGUMENT, OPEN or READ ("/proc/net/dev") or SYSTEM_CALL. */
ORVA_API int OLIBNetEnumIf(POLIBNETIF records, int capacity);
/* Fills record for "eth0", up, with the MAC that OLIBNetGetFirstMac finds (none: rgbMac stays as it
 * was, no code): 1, or -1 with BAD_ARGUMENT for NULL. */
ORVA_API int OLIBNetGetPsIf(POLIBNETIF record);
/* The same as OLIBNetGetPsIf, under the second name some callers use. */
ORVA_API int OLIBNetGetPseudoIf(POLIBNETIF record);
/* The hardware address of a non-loopback interface (the last the kernel lists) into record->rgbMac:
 * 0, or -1 with BAD_ARGUMENT, SYSTEM_CALL or NOT_FOUND. */
ORVA_API int OLIBNetGetFirstMac(POLIBNETIF record);
/* The requests below answer 1, or 0 with BAD_ARGUMENT (NULL, a name of 16 bytes or more) or
 * SYSTEM_CALL. Addresses and netmasks are IPv4 in network byte order. */
ORVA_API int OLIBNetGetIfAddr(const char *name, uint32_t *address, uint32_t *netmask);
ORVA_API int OLIBNetSetIfAddr(const char *name, uint32_t address, uint32_t netmask);
/* change >= 0 sets those flag bits; change = -F clears the bits F. */
ORVA_API int OLIBNetSetIfFlags(const char *name, int change);
ORVA_API int OLIBNetIfUp(const char *name);
ORVA_API int OLIBNetIfDown(const char *name);
ORVA_API int OLIBNetRestartIf(const char *name);
/* Answers 1: the interface requests of this library are available. */
ORVA_API int OLIBNetIfAvailable(void);

ORVA_END_DECLS

#endif
