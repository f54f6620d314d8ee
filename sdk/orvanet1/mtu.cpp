// eth0's MTU and link: the MTU applied when the link runs at a gigabit and stored for the next
// boot, and the link's speed and duplex.
#include "sdk/orvanet1/net1_internal.h"

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/process.h>

#include <cerrno>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"
#include "platform/netif.h"
#include "platform/syslog.h"

namespace orva::net1 {

namespace {

// Reads and changes the MTU of eth0, and reads its link speed and duplex, through interface
// ioctls, with ifconfig for the change itself. setMtuValue joins the pieces: it asks getEthInfo
// for the speed, applies the value through ifconfigMtu on a gigabit link, and stores it through
// saveMtuValue in either case. Trouble with the speed or with ifconfig is remembered but does not
// keep the value from being stored. The C functions at the end hand their arguments to these
// helpers.
constexpr char kEth0[] = "eth0";
constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6;
constexpr int kGigabit = 1000;
// A new MTU takes the link down and up; the caller gets it back once it runs again.
constexpr int kLinkSettleSeconds = 5;

ifreq eth0Request() {
    ifreq request{};
    // sizeof counts the NUL, so five bytes are copied and the name is terminated. The rest of the
    // request is zero.
    std::memcpy(request.ifr_name, kEth0, sizeof kEth0);
    return request;
}

} // namespace

int getMtu() {
    platform::InterfaceSocket socket;
    ifreq request = eth0Request();
    // 0 is free to mean failure, as getEthInfo relies on below. No error code is stored here.
    if (!socket.ok() || socket.query(SIOCGIFMTU, request) != 0) return 0;
    return request.ifr_mtu;
}

namespace {

int getEthInfo(ORVAETHINFO *info) {
    if (info == nullptr) return fail(err::BadArgument);
    platform::InterfaceSocket socket;
    if (!socket.ok()) return fail(err::SystemCallFailed);
    ethtool_cmd command{};
    command.cmd = ETHTOOL_GSET;
    ifreq request = eth0Request();
    // The ioctl writes its answer through this pointer, so command has to outlive the query.
    request.ifr_data = reinterpret_cast<char *>(&command);
    if (socket.query(SIOCETHTOOL, request) == 0) {
        const unsigned speed = ethtool_cmd_speed(&command);
        // ethtool_cmd_speed joins the two 16-bit halves of the speed, in Mb/s. Values outside 10,
        // 100 and 1000 become -1, the driver's "unknown" as well as 2500.
        info->speed = speed == 10 || speed == 100 || speed == 1000 ? static_cast<int>(speed) : -1;
        info->duplex = command.duplex == DUPLEX_HALF || command.duplex == DUPLEX_FULL ? command.duplex : -1;
    } else if (errno != EOPNOTSUPP) {
        return fail(err::SystemCallFailed);
    }
    info->mtu = getMtu();
    if (info->mtu > 0) return 0;
    // The record shows an unreadable MTU as -1, where getMtu gives 0. Speed and duplex filled in
    // above stay valid for the caller despite the failure.
    info->mtu = -1;
    return fail(err::SystemCallFailed);
}

int ifconfigMtu(const char *mtu) {
    if (!isMtuText(mtu)) return fail(err::BadArgument);
    // The arguments go to the tool as a list, so the text needs no shell quoting.
    if (orva::tool::execWait(hostPath("/sbin/ifconfig"), {kEth0, "mtu", mtu}) < 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to ifconfig MTU Value", "sdk/orvanet1", __LINE__);
        return -1;
    }
    return 0;
}

int saveMtuValue(const char *mtu) {
    if (!isMtuText(mtu)) return fail(err::BadArgument);
    // Held across the rewrite of the info file, so that another holder of this lock cannot change
    // the file at the same time.
    LockGuard lock(kInfoExclusive, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to lock orvainfo(%X)", "sdk/orvanet1", __LINE__, errorCode());
        return -1;
    }
    if (orva::setKeyValueChecked(hostPath(SZF_ORVAINFO), "MTUValue", mtu, "%s=\"%s\"\n") < 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to set MTU value(%X)", "sdk/orvanet1", __LINE__, errorCode());
        return -1;
    }
    // Released by hand so that a failure can be reported. The value is already in the file by
    // then, so -1 from here does not mean that it is unchanged.
    if (!lock.release().ok()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to unlock orvainfo(%X)", "sdk/orvanet1", __LINE__, errorCode());
        return -1;
    }
    return 0;
}

} // namespace

Status setMtuValue(const char *mtu) {
    if (!isMtuText(mtu)) return err::BadArgument;
    // The first failure's code is the one the caller sees, also when the value is stored after it.
    int failure = 0;
    ORVAETHINFO info{};
    int speed = 0;
    if (getEthInfo(&info) != 0) {
        failure = errorCode();
        ORVA_SYSLOG_ERR("%s(%d): Can not get EthInfo(%X).", "ORVANetSetMTUValue", __LINE__, failure);
        // Any speed other than 1000 would do: it skips the ifconfig step and still lets the value
        // be stored.
        speed = 100;
    } else if (info.speed == -1) {
        failure = err::NotFound;
        ORVA_SYSLOG_ERR("%s(%d): Speed is Unknown(%X).", "ORVANetSetMTUValue", __LINE__, errorCode());
        speed = 100;
    } else {
        speed = info.speed;
    }
    // Below a gigabit the switch may not pass larger frames: the value waits for the next boot.
    if (speed == kGigabit) {
        if (ifconfigMtu(mtu) != 0) {
            // Keeps an earlier code if there is one.
            if (failure == 0) failure = errorCode();
            ORVA_SYSLOG_ERR("%s (%d) Failed to ifconfig MTU Value(%X)", "sdk/orvanet1", __LINE__,
                            errorCode());
        }
        // Waits after a failed ifconfig too, so a call on a gigabit link takes at least these five
        // seconds unless a test has replaced the sleep.
        pause(kLinkSettleSeconds);
    }
    if (saveMtuValue(mtu) != 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to ifconfig MTU Value(%X)", "sdk/orvanet1", __LINE__, errorCode());
        return storedFailure();
    }
    return failure;
}

bool isMtuText(const char *text) {
    if (text == nullptr) return false;
    // Looks at no more than six bytes, enough to tell five digits from more. "1500" gives 4 and
    // passes, "123456" gives 6 and "" gives 0, and both are refused. Only the form is checked, not
    // the range: "0" and "99999" pass.
    const size_t length = strnlen(text, 6);
    return length >= 1 && length <= 5 && std::strspn(text, "0123456789") == length;
}

} // namespace orva::net1

extern "C" {

// setMtuValue returns a Status, which zeroOrFail turns into the C result; the helpers behind the
// other functions already return an int.
ORVA_API int ORVANetSetMTUValue(const char *mtu) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::net1::setMtuValue(mtu)));
}

ORVA_API int ORVANetIfconfigMTU(const char *mtu) {
    return ORVA_C_EDGE(-1, orva::net1::ifconfigMtu(mtu));
}

// Takes 0 where the others take -1, in line with getMtu's own value for failure.
ORVA_API int ORVANetGetMTU(void) {
    return ORVA_C_EDGE(0, orva::net1::getMtu());
}

ORVA_API int ORVANetSaveMTUValue(const char *mtu) {
    return ORVA_C_EDGE(-1, orva::net1::saveMtuValue(mtu));
}

ORVA_API int ORVANetGetEthInfo(PORVAETHINFO info) {
    return ORVA_C_EDGE(-1, orva::net1::getEthInfo(info));
}

} // extern "C"
