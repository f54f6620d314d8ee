// Debian's rsync daemon as the backup server of the network-backup tests: started on 127.0.0.1
// port 873 inside the network namespace of a test's child (tests/support/netns.h), serving the
// module "NetBackup" over a folder of the sandbox, with or without the root password, and stopped
// when the body is done. The daemon re-reads its configuration on every connection, so a test can
// switch the password on and off while it runs.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "netns.h"
#include "sandbox.h"

namespace orva::test {

inline bool loopbackAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Runs body in a child with a network namespace of its own (skipped without root), with Debian's
// rsync daemon listening there on the configuration at configPath (a host path), and stops the
// daemon after.
inline void serveRsyncDaemon(const std::string &configPath, const std::function<void()> &body) {
    const std::string config = "--config=" + configPath;
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        const pid_t daemon = ::fork();
        ASSERT_GE(daemon, 0);
        if (daemon == 0) {
            ::execlp("rsync", "rsync", "--daemon", "--no-detach", config.c_str(),
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        bool up = false;
        for (int i = 0; i < 600 && !up; ++i) {
            up = loopbackAccepts(873);
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(up) << "the rsync daemon did not start";
        if (up) body();
        ::kill(daemon, SIGTERM);
        int status = 0;
        ::waitpid(daemon, &status, 0);
    });
}

class RsyncDaemon {
  public:
    // The module serves the sandbox folder moduleFolder (an appliance path); with a password hash
    // the daemon lets in only "root" with it.
    RsyncDaemon(const Sandbox &sandbox, std::string moduleFolder)
        : sandbox_(sandbox), module_(std::move(moduleFolder)) {
        sandbox_.mkdir(module_);
        sandbox_.mkdir("/.rsyncd");
        requirePassword("");
    }
    // "" serves without authentication.
    void requirePassword(const std::string &hash) const {
        std::string conf = "uid = root\ngid = root\nuse chroot = no\nport = 873\naddress = 127.0.0.1\n"
                           "pid file = " +
                           sandbox_.path("/.rsyncd/rsyncd.pid") +
                           "\nlog file = " + sandbox_.path("/.rsyncd/rsyncd.log") +
                           "\n[NetBackup]\n\tpath = " + sandbox_.path(module_) + "\n\tread only = yes\n";
        if (!hash.empty()) {
            sandbox_.write("/.rsyncd/secrets", "root:" + hash + "\n", 0600);
            conf += "\tauth users = root\n\tsecrets file = " + sandbox_.path("/.rsyncd/secrets") + "\n";
        }
        sandbox_.write("/.rsyncd/daemon.conf", conf);
    }
    // Runs body in a child with a network namespace of its own (skipped without root), the daemon
    // listening there.
    void serve(const std::function<void()> &body) const {
        serveRsyncDaemon(sandbox_.path("/.rsyncd/daemon.conf"), body);
    }

  private:
    const Sandbox &sandbox_;
    std::string module_;
};

} // namespace orva::test
