/* A first program: adds a user and a share, sets a key, logs an event and exports the event log and
 * the configuration backup, on the appliance that ORVA_ROOT names. */
#include <orva/orva.h>

#include <stdio.h>

static int failed(const char *call) {
    fprintf(stderr, "%s failed: library error 0x%04X (see $ORVA_ROOT/.platform/syslog)\n", call,
            OLIBErrGet());
    return 1;
}

int main(void) {
    ORVAUSER user = {1, NULL, "alice", "wonderland", "Alice", 0};
    if (ORVAUserSet(1, &user, 1) != 1) return failed("ORVAUserSet");

    ORVASHARE share = {"photo", "Holiday pictures", "/volume1/photo", "", "alice", "", ORVA_SHARE_RO, 1};
    if (ORVAShareSet(1, NULL, &share) != 1) return failed("ORVAShareSet");

    if (ORVAInfoSetKeyValue("workgroup", "HOME") != 0) return failed("ORVAInfoSetKeyValue");

    if (ORVALogSet(ORVA_LOG_CLASS_MANAGEMENT, ORVA_LOG_LEVEL_INFO, ORVA_EVENT_SHARE_CREATED, "photo", NULL,
                   NULL, NULL) != 0)
        return failed("ORVALogSet");
    if (ORVALogExport(ORVA_LOG_CLASS_MANAGEMENT, "/tmp/events.txt", "enu") != 0)
        return failed("ORVALogExport");

    if (ORVASysbkpExport("/tmp/configbackup.qbk", ORVA_SYSBKP_EXPORT_ALL) != 0)
        return failed("ORVASysbkpExport");

    puts("done: see /etc/passwd, /usr/orva/etc/smb.conf, /etc/orvainfo.conf, /tmp/events.txt and "
         "/tmp/configbackup.qbk under $ORVA_ROOT");
    return 0;
}
