/* The public interface used from C: every header compiles as C and the shared library links. */
#include <orva/orva.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                         \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

int main(void) {
    CHECK(OLIBErrGet() == 0);
    OLIBErrSet(0x0900);
    CHECK(OLIBErrGet() == 0x0900);

    POLIBSZLIST list = PslOLIBSzListAlloc(0);
    CHECK(list != NULL);
    if (list != NULL) {
        CHECK(OLIBSzListPush(&list, "alpha") == 0);
        CHECK(OLIBSzListPush(&list, "beta") == 1);
        CHECK(list->nItem == 2);
        CHECK(strcmp(SzOLIBSzListGet(list, 1), "beta") == 0);
        OLIBSzListFree(list);
    }

    POLIBSZHASH hash = PshOLIBSzHashAlloc(0);
    CHECK(hash != NULL);
    if (hash != NULL) {
        CHECK(OLIBSzHashSetValue(&hash, "key", "value") >= 0);
        CHECK(strcmp(SzOLIBSzHashGetValue(hash, "key"), "value") == 0);
        OLIBSzHashFree(hash);
    }

    char encoded[16];
    CHECK(OLIBStrEncodeColon("a:b", encoded, (int)sizeof encoded) == 4);
    CHECK(strcmp(encoded, "a;,b") == 0);

    char upper[16];
    CHECK(OLIBUnicodeUTF8StrUpper("abc", upper, (int)sizeof upper) == 3);
    CHECK(strcmp(upper, "ABC") == 0);

    /* Code page 437 through the converter table, which an installed library finds beside itself. */
    char dos[8];
    CHECK(OLIBUnicodeStrUTF8ToCP(1, "caf\xC3\xA9", dos, (int)sizeof dos) == 4);
    CHECK(strcmp(dos, "caf\x82") == 0);

    /* The user change takes an array of C records; a kind other than 1 is refused before any file is
     * read. The texts of records that only carry input are const: a caller's constant strings fill
     * them without a cast (with -Werror, a discarded qualifier would stop the build). */
    const char *someone = "someone";
    ORVAUSER request = {1, NULL, someone, "password", NULL, 0};
    CHECK(ORVAUserSet(2, &request, 1) == -1);
    CHECK(OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* The user deletion takes an array of names; quota limits are floats passed by pointer, and one
     * that the block count cannot hold is refused before any device is asked. */
    CHECK(ORVAUserDelete(NULL, 1) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    float limit = -1.0f;
    CHECK(ORVAUserQuotaSet("someone", "/dev/md2", &limit) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    float quota[2];
    CHECK(ORVAUserQuotaGet(NULL, "/dev/md2", quota) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* A group's name and members, as the management tools pass them, packed from C. */
    char *members[8];
    CHECK(GROUPParseCreateParam("staff:alice,bob", members, (int)sizeof members) == 1);
    CHECK(strcmp(members[0], "staff") == 0 && strcmp(members[2], "bob") == 0 && members[3] == NULL);
    /* A deletion with no names is refused before anything is locked. */
    CHECK(ORVAGroupDelete(members, 0) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAGroupDelete(NULL, 1) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* A share record from its parameter string, packed into a C buffer; share kinds by name. */
    union {
        ORVASHARE share;
        char bytes[256];
    } record;
    CHECK(ParseShareParam("photo::/volume1/photo::admin::SHARE_RW:1", &record.share, (int)sizeof record) ==
          1);
    CHECK(strcmp(record.share.szName, "photo") == 0 && strcmp(record.share.szWriteList, "admin") == 0);
    CHECK(record.share.szComment[0] == '\0' && record.share.nUsersRight == ORVA_SHARE_RW);
    CHECK(BlORVAShareIsUSBName("usbshare3") == 1 && BlORVAShareIsSATAName("satashare") == 1);
    CHECK(ORVAShareGet(2, "photo", NULL, 0, NULL) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAShareGetCaseLess("") == NULL && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    ORVAShareFree(NULL);
    CHECK(ORVAShareIsUnderValidPath(NULL, "/volume1") == -1);

    /* Volume calls whose arguments are refused before any file or tool is touched. */
    CHECK(ORVAVolGetIDByPath("/volume3/music") == 3);
    CHECK(ORVAVolAllVolumeScan("music") == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    ORVAVolInfoListFree(NULL);
    CHECK(ORVAVolGetMounted(NULL, NULL, NULL) == 1 && ORVAVolGetErr() == ORVA_VOL_ERR_ARGUMENT);
    ORVAVOLINFO volume;
    CHECK(ORVAVolMdInfoGet(4, &volume) == 1);
    CHECK(ORVAVolMdMkfsProgress(-1) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* The service record is filled from C; a kind other than 1 and a NULL record are refused before
     * any lock is taken. */
    ORVANETSERVICE services;
    memset(&services, 0, sizeof services);
    services.iSamba = ORVA_NETSERV_RELOAD;
    CHECK(ORVANetService(2, &services) == -1);
    CHECK(OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVANetService(1, NULL) == -1);
    CHECK(ErrServiceHupByMask(-1) == -1);
    CHECK(ORVANetBkpService(2) == -1);
    CHECK(OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVADownloadInfoGet(NULL) == -1);
    ORVADOWNLOADINFO download;
    memset(&download, 'x', sizeof download);
    CHECK(ORVADownloadInfoSet(&download) == -1); /* a time window without its NUL */
    CHECK(OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* Service settings from C: records passed by value, refused before any file is touched. */
    CHECK(ORVAHttpRedirectSet(2) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAPPPoEService(5) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    ORVAFTPCONF ftp;
    memset(&ftp, '2', sizeof ftp); /* a port without its NUL */
    CHECK(ORVAFTPConfSet(ftp) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    ORVAPPPOECONF pppoe;
    memset(&pppoe, 0, sizeof pppoe);
    strcpy(pppoe.szUser, "two words");
    CHECK(ORVAPPPoEConfSet(pppoe) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* Share writers from C, on input refused before any file is read: a reserved name, a list
     * without rights, names given twice, a move onto its own volume. */
    record.share.szName = "global";
    CHECK(ORVAShareSet(1, NULL, &record.share) == -1 && OLIBErrGet() == OLIB_ERR_BAD_SHARE_NAME);
    char rights[] = "alice - XX,";
    char *noAccess = NULL, *readWrite = NULL, *readOnly = NULL;
    CHECK(ORVAShareParseRightList(rights, &noAccess, &readWrite, &readOnly) == 0);
    CHECK(noAccess != NULL && readWrite != NULL && readOnly != NULL && strcmp(rights, "alice - XX") == 0);
    free(noAccess);
    free(readWrite);
    free(readOnly);
    char users[] = "alice,alice";
    CHECK(RemoveSameUsers(users) == 1 && strcmp(users, "alice") == 0);
    char newPath[64];
    CHECK(DirCp2NewVolTmp(1, 1, "photo", "photo", newPath, (int)sizeof newPath, "/tmp/progress") == -1);

    /* The services on volumes: a C record, names compared case-less, refusals before any file is
     * touched. */
    ORVASERVICE service;
    memset(&service, 0, sizeof service);
    CHECK(ORVAServiceGet(9, &service) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT && service.id == 9);
    CHECK(ORVAServiceGetIDByShare("Photo") == ORVA_SERVICE_PHOTO);
    CHECK(ORVAServiceGetIDByShare("download") == 0);
    CHECK(ORVAServiceRcAct(ORVA_SERVICE_RC_INDEXD, 3) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAServiceRestartfromVolumeNone(2) == -1);

    /* The schedule record from C; refusals before the crontab is opened. */
    ORVASCHEDULE schedule;
    memset(&schedule, 0, sizeof schedule);
    CHECK(ORVAScheduleGet(NULL, &schedule) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAScheduleGet("", &schedule) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVACrontabSetLine("", "0\t3\t*\t*\t*\troot\t/bin/true") == -1 &&
          OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVACrontabSetLine("job", "two\nlines") == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* A network-backup task packed from its parameter text into a C buffer; setters and the delete
     * refuse bad input before any file is touched. */
    union {
        ORVANETBKP task;
        char bytes[256];
    } task;
    int taskSize = (int)sizeof task;
    CHECK(ORVANetBackupSetParam("music:nas2::::0:1", &task.task, &taskSize) == 1);
    CHECK(strcmp(task.task.name, "music") == 0 && strcmp(task.task.bkp_server, "nas2") == 0);
    CHECK(task.task.bkp_ip == NULL && task.task.ssh == 1);
    task.task.name = "$(reboot)";
    CHECK(ORVANetBackupSet(NULL, &task.task, NETBKP_OPT_SKIP_SCHEDULE, NULL) == -1);
    CHECK(OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVANetBackupDelete(NULL, 1) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVANetBackupGet("music", NULL, 0, NULL, NETBKP_OPT_SKIP_SCHEDULE, NULL) == -1);
    CHECK(ORVANetBackupGetServerPasswd(NULL, 8) == -1);

    /* AppleTalk: each of these takes lock_apple and reads the appliance's files first, which this
     * program, run without a simulated root, must not touch; they are only linked. The volatile
     * stores keep the references, and so the link's need of the symbols, from being optimised away. */
    int (*volatile appleNetwork)(int, int, int) = ORVAAppleNetwork;
    int (*volatile appleSetNetwork)(int, int) = ORVAAppleSetNetwork;
    int (*volatile appleCheckZones)(void) = ORVAAppleCheckZones;
    (void)appleNetwork;
    (void)appleSetNetwork;
    (void)appleCheckZones;

    /* LAN settings: a card is a plain C record; what cannot be a host name or an MTU is refused
     * before anything is read or written. */
    ORVANETCARD card;
    memset(&card, 0, sizeof card);
    card.mode = ORVA_NETCARD_STATIC;
    strcpy(card.szName, "eth0");
    strcpy(card.szIP, "192.0.2.5");
    strcpy(card.szMask, "255.255.255.0");
    strcpy(card.szGateway, "10.0.0.256");
    CHECK(ORVANetSetCard1(&card) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ADDRESS);
    CHECK(ORVANetGetCard1(8, NULL, &card) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVALnxSetHostname("two words") == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVANetSaveMTUValue("9000;reboot") == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVANetGetEthInfo(NULL) == -1);

    /* Domain membership: the request is a plain C record; a list other than users or groups and a
     * leave without a configuration are refused. */
    ORVAWINJOIN join;
    memset(&join, 0, sizeof join);
    join.blDomain = 1;
    join.szAdminUser = someone;
    CHECK(ORVAWinGetDomainUG(2) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(IsDomainUG(NULL) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAWinDelMachineAcc(&join, NULL) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* Windows workgroup, WINS and domain accounts: a workgroup that is no NetBIOS name, a WINS
     * server that is no dotted address and a domain name without its backslash are refused before
     * anything is read, written or run. */
    ORVAWINCONF winConf;
    char sid[64];
    winConf.szWorkgroup = "OFFICE\n[x]";
    winConf.ulWinsServer = 0;
    CHECK(ORVAWinSetConf(1, &winConf) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAWinSetWINS("", "192.0.2.1;reboot", 0) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAGetDUserSid("bob", sid, sizeof sid) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAGetDUserUid(NULL) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* Date, time and time synchronisation: plain C records; a day number counts civil days, and a
     * date the clock cannot take, a time server that is no name and a power mode other than off or
     * reboot are refused before anything is set, written or run. */
    ORVADATETIME dateTime = {1970, 1, 2, 0, 0, 0};
    ORVANTPCONF ntp;
    int days = 0;
    CHECK(ORVATimeGet(&dateTime) == 0 && dateTime.nYear >= 2000);
    dateTime.nYear = 1970;
    dateTime.nMonth = 1;
    dateTime.nDay = 2;
    CHECK(ORVATimeDateToDays(&days, &dateTime) == 0 && days == 1);
    CHECK(ORVATimeDaysToDate(0, &dateTime) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    dateTime.nYear = 1999;
    CHECK(ORVATimeSet(&dateTime) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    memset(&ntp, 0, sizeof ntp);
    ntp.blRun = 1;
    strcpy(ntp.szPeriod, "daily");
    strcpy(ntp.szServer, "ntp.example;reboot");
    CHECK(ORVANTPConfSet(&ntp) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVASysShutdown(2) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* Notification mail: a recipient holding a line end is refused before any connection, and
     * the settings take only version 1. */
    const char *mailText = "Subject: test\nbody\n";
    ORVASMTPMAIL smtpMail = {"127.0.0.1",
                             "admin@example.com\r\nRCPT To: <x@example.com>",
                             "nas@example.com",
                             mailText,
                             "NAS",
                             NULL,
                             0,
                             NULL,
                             NULL};
    ORVAMAIL mailSettings;
    memset(&mailSettings, 0, sizeof mailSettings);
    CHECK(ORVASMTPSend(1, &smtpMail) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAMailSet(2, &mailSettings) == -1);
    CHECK(ORVAMailSendAsync(NULL, NULL) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* Configuration backup: no file named, nothing written or restored. */
    CHECK(ORVASysbkpExport(NULL, ORVA_SYSBKP_EXPORT_ALL) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVASysbkpImport(NULL, ORVA_SYSBKP_USER | ORVA_SYSBKP_SHARE, 0) == -1 &&
          OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* Time zone and code pages: an index outside the table and missing pointers are refused before
     * any lock is taken or file read. */
    CHECK(ORVACodepageSet(ORVA_CODEPAGE_SMB, 19) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVACodepageGet(ORVA_CODEPAGE_SMB, NULL) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVAZoneTableGet(NULL, NULL, 0, NULL) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ErrOLIBFileSetSectionKey("/nonexistent", "s", "a=b", "v", NULL) == -1 &&
          OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* Network-backup status and restore: NULL arguments are refused before anything runs. */
    CHECK(ORVANetBkpGetUiStatus(NULL) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(BlORVANetBkpServerReachable(NULL) == 0);
    CHECK(ORVANetBkpGenPassfile(NULL, "/etc/rsync_restore.pass") == -1 &&
          OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
    CHECK(ORVANetBkpRestoreConfig(NULL, "nas1", 0) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);

    /* Internal disks: bad arguments are refused before any file is read or command sent. */
    {
        unsigned int *devices = NULL;
        PORVAHDDEV dev = NULL;
        CHECK(ORVAHDEnum(2, &devices) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT && devices == NULL);
        CHECK(ORVAHDDevGet(0, 0x0300, &dev) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT && dev == NULL);
        CHECK(ORVAHDSleepTimeSet(22) == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
        CHECK(ORVAHDHealthSet(3, 1) == -1);
        CHECK(ORVAFstabLineAdd("/dev/md2", "/volume 1", "ext3") == -1 &&
              OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
        CHECK(sizeof(ORVAHDINFO) == 128 + 128 + 3 * 4);
    }

    /* Media hooks: no path, nothing to run. */
    ORVAThumbAdd(NULL);
    ORVAMediaIndexAdd(NULL);

    /* RAID arrays: bad arguments are refused with the module's own code, the library's untouched. */
    {
        ORVARAIDSTATUS raidStatus;
        int sectors = 0;
        memset(&raidStatus, 0, sizeof raidStatus);
        OLIBErrSet(0);
        CHECK(ORVARaidVolStatusGet(6, &raidStatus) == 1 && ORVARaidVolGetErr() == ORVA_RAIDVOL_ERR_ARGUMENT);
        CHECK(ORVARaidVolEnum(NULL, NULL, NULL) == 1 && OLIBErrGet() == 0);
        CHECK(ORVARaidVolSysAreaSize(&sectors) == 0 && sectors == ORVA_RAID_SYS_AREA_SECTORS);
    }

    /* RAID disks: indexes outside 0..3 and missing pointers are refused with the module's own
     * error code, nothing opened or run. */
    {
        ORVARAIDDISKINFO diskInfo;
        unsigned int sectors = 0;
        memset(&diskInfo, 0, sizeof diskInfo);
        CHECK(ORVARaidDiskInfoGet(4, &diskInfo) == 1 && ORVARaidDiskGetErr() == ORVA_RAIDDISK_ERR_ARGUMENT);
        CHECK(ORVARaidDiskSizeGet(0, 4, &sectors) == 1);
        CHECK(ORVARaidDiskDataSizeGet(0, &sectors) == 1);
        CHECK(ORVARaidDiskPartGet(0, "sda", NULL, NULL) == -1);
        CHECK(BlORVARaidDiskCheckPartitions(NULL) == 0);
        CHECK(ORVARaidDiskInit(-1, RAID_DISK_INIT_ALL) == 1);
    }

    if (failures == 0) printf("1 passed, 0 failed\n");
    return failures == 0 ? 0 : 1;
}
