// What the LAN-settings tests share: an appliance with its network files, the waits of the module
// recorded instead of slept, and the files compared byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <orva/lock.h>
#include <orva/net.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "sdk/orvanet1/net1_internal.h"

namespace orva::test {

inline constexpr char kNetInfo[] = "pppoe_enable=\"no\"\nMTUValue=\"1500\"\n";
inline constexpr char kNetSmbConf[] =
    "[global]\n\tworkgroup = WORKGROUP\n\twins server = 192.0.2.9, 192.0.2.10\n";
inline constexpr char kNetAfpd[] =
    "orva:AFPServer@Lab -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n";
inline constexpr char kNetNetwork[] = "NETWORKING=yes\nHOSTNAME=orva\nGATEWAY=192.0.2.254\n";
inline constexpr char kNetIfcfg[] =
    "DEVICE=eth0\nIPADDR=192.0.2.1\nNETMASK=255.255.255.0\nBOOTPROTO=static\nONBOOT=yes\n";
inline constexpr char kNetResolv[] = "nameserver\t192.0.2.53\nsearch\t\tlab.example\n";
inline constexpr char kNetHosts[] = "127.0.0.1\tlocalhost\n192.0.2.1\torva\n";

class NetTest : public SandboxTest {
  protected:
    void SetUp() override {
        net1::setSleeper([this](int seconds) { waits.push_back(seconds); });
        sandbox.write("/etc/orvainfo.conf", kNetInfo);
        sandbox.write("/usr/orva/etc/smb.conf", kNetSmbConf);
        sandbox.write("/usr/orva/etc/afpd.conf", kNetAfpd);
        sandbox.write("/etc/sysconfig/network", kNetNetwork);
        sandbox.write("/etc/sysconfig/network-scripts/ifcfg-eth0", kNetIfcfg);
        sandbox.write("/etc/resolv.conf", kNetResolv);
        sandbox.write("/etc/hosts", kNetHosts);
        sandbox.write("/.platform/hostname", "orva");
    }
    void TearDown() override {
        OLIBFileLockCloseAll();
        net1::setSleeper(nullptr);
    }

    // The waits the module asked for, in seconds.
    std::vector<int> waits;
};

} // namespace orva::test
