/* LAN settings: the Ethernet interfaces' addresses (static or DHCP), the default gateway, the host
 * name, the DNS name servers and search domains, and eth0's MTU and link speed. */
#ifndef ORVA_NET_H
#define ORVA_NET_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

/* The interface files: "ifcfg-" and "dhcpcd-" are followed by the interface name. */
#define SZF_IFCFG_PREFIX "/etc/sysconfig/network-scripts/ifcfg-"
#define SZF_NETWORK "/etc/sysconfig/network"
#define SZF_DHCPC_PREFIX "/etc/dhcpc/dhcpcd-"
#define SZF_RESOLV_CONF "/etc/resolv.conf"
#define SZF_HOSTS "/etc/hosts"

/* ORVANETCARD modes. */
#define ORVA_NETCARD_DHCP 0
#define ORVA_NETCARD_STATIC 1

#define ORVA_NETCARD_DOMAINS 6
#define ORVA_NETCARD_DNS 3

/* The settings of one Ethernet interface. Texts are NUL-terminated within their fields. */
typedef struct _tag_ORVANETCARD_ {
    int mode;                                /* ORVA_NETCARD_STATIC or ORVA_NETCARD_DHCP */
    int link;                                /* 1 when the interface is running */
    char szName[16];                         /* "eth0": 1 to 15 letters, digits, '.', '-', '_', ':' */
    unsigned char rgbMac[6];                 /* from the interface list */
    char szIP[20];                           /* IPv4 address, dotted */
    char szMask[20];                         /* netmask, dotted */
    char szGateway[20];                      /* default gateway, dotted; empty for none */
    char szDomain[ORVA_NETCARD_DOMAINS][96]; /* DNS search domains; empty slots unused */
    char szDNS[ORVA_NETCARD_DNS][16];        /* DNS servers, dotted */
    char szWins[16];                         /* the "wins server" of smb.conf */
} ORVANETCARD, *PORVANETCARD;

/* eth0's link: speed 10, 100 or 1000 (-1 for any other), duplex 0 half, 1 full (-1 otherwise), and
 * its MTU. */
typedef struct _tag_ORVAETHINFO_ {
    int speed;
    int duplex;
    int mtu;
} ORVAETHINFO, *PORVAETHINFO;

/* Bits of ORVANetRestartServiceByMask. */
#define ORVA_NET_RESTART_APPLETALK 0x1
#define ORVA_NET_RESTART_MEDIASERVER 0x2
#define ORVA_NET_RESTART_SAMBA 0x4
#define ORVA_NET_RESTART_FTP 0x8

/* Fills card with the settings of "eth<number>" (number 0 to 7), or with address the first listed
 * interface whose stored address is address, among the interfaces that are up, under lock_host
 * shared: 1 filled, 0 when no interface is up or none matches, -1 with BAD_ARGUMENT, LOCK,
 * NO_MEMORY, or the code of the interface list or of a setting that could not be read. */
ORVA_API int ORVANetGetCard1(int number, const char *address, PORVANETCARD card);
/* Applies card under lock_host: DHCP (dhcpcd started, the ifcfg file rewritten) or a static address
 * (ifcfg file, ifconfig, "/etc/hosts" and, unless "pppoe_enable" is "yes", the default route and
 * "/etc/resolv.conf"). The whole card is checked before anything changes. 0; -2 when dhcpcd runs
 * but the ifcfg file could not be written; -1 with BAD_ARGUMENT (NULL, a bad mode, interface name or
 * search domain), BAD_ADDRESS (address, netmask, gateway), LOCK, COMMAND or a file code. */
ORVA_API int ORVANetSetCard1(PORVANETCARD card);
/* The number of interfaces that are up, loopback left out, at most 8 (OLIBNetEnumIf's answer). */
ORVA_API int ORVANetEnumCard(void);
/* 1 when the interface's ifcfg file says BOOTPROTO=dhcp, else 0 (BAD_ARGUMENT for a bad name, LOCK).
 * A file without BOOTPROTO gets BOOTPROTO=static. */
ORVA_API int BlORVALnxIsDHCP(const char *name);

/* The kernel's host name up to its first '.' into buffer, which holds at least 64 bytes, under
 * lock_host shared: 1, 0 with an empty buffer for an empty host name, or -1 with BAD_ARGUMENT, LOCK
 * or SYSTEM_CALL. */
ORVA_API int ORVALnxGetHostname(char *buffer);
/* Sets the host name: HOSTNAME of SZF_NETWORK, SZF_HOSTS (localhost and eth0's address), the
 * kernel's name and the AFP server's name, under lock_host. The name is 1 to 63 letters, digits,
 * '-', '_' or '.'. 0, or -1 with BAD_ARGUMENT, LOCK, NOT_FOUND (no interface up: only HOSTNAME was
 * written), OPEN, WRITE or RENAME. */
ORVA_API int ORVALnxSetHostname(const char *name);
/* The name servers (at most 3) and search domains (at most 6) of SZF_RESOLV_CONF into card; every
 * other slot of both is emptied. Blanks and tabs in a row separate as one; the last "search" or
 * "domain" line decides. 0, or -1 with BAD_ARGUMENT, LOCK, OPEN or READ. */
ORVA_API int ORVANetGetDNSDomain(PORVANETCARD card);
/* Rewrites SZF_RESOLV_CONF from card: a "nameserver" line for each name-server slot that holds a
 * valid address (made canonical in the card), then one "search" line with the non-empty domains
 * separated by blanks. 0, or -1 with BAD_ARGUMENT (NULL, a domain holding a blank or a control
 * character, or filling its slot), LOCK or a file code; the file stays as it was on failure. */
ORVA_API int ORVANetSetDNSDomain(PORVANETCARD card);

/* The MTU texts below are decimal numbers of 1 to 5 digits; anything else is BAD_ARGUMENT. */
/* Applies the MTU to eth0 when it runs at 1000 Mbit/s (then waits 5 seconds for the link) and
 * stores it as "MTUValue" of "/etc/orvainfo.conf": 0, or -1 with BAD_ARGUMENT or the code of a
 * failed step. An unreadable or unknown link speed still stores the value and answers -1. */
ORVA_API int ORVANetSetMTUValue(const char *mtu);
/* "ifconfig eth0 mtu MTU": 0 when it ran (whatever its exit status), or -1 with BAD_ARGUMENT or
 * COMMAND. */
ORVA_API int ORVANetIfconfigMTU(const char *mtu);
/* eth0's MTU, or 0 when it cannot be read. */
ORVA_API int ORVANetGetMTU(void);
/* Stores "MTUValue" in "/etc/orvainfo.conf" under lock_orvainfo: 0, or -1 with BAD_ARGUMENT, LOCK,
 * UNLOCK or a file code. */
ORVA_API int ORVANetSaveMTUValue(const char *mtu);
/* eth0's speed, duplex and MTU into info; a driver without link settings leaves speed and duplex as
 * the caller set them. 0, or -1 with BAD_ARGUMENT or SYSTEM_CALL (mtu then -1). */
ORVA_API int ORVANetGetEthInfo(PORVAETHINFO info);
/* Restarts the services whose ORVA_NET_RESTART_ bits are set through ORVANetService: 1, or -1 when
 * ORVANetService failed. */
ORVA_API int ORVANetRestartServiceByMask(int mask);

ORVA_END_DECLS

#endif
