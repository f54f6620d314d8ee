// The PPPoE dial-up settings inside the library: the new copy of the secrets file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/status.h"

namespace orva::netserv {

// A new "pap-secrets" written beside the old one under a name of its own ("<target>.tmpXXXXXX").
// It holds a password in clear text, so it is created exclusively with mode 0600, whatever the umask
// and the old file's mode, and it is removed unless it has been renamed over the target.
class SecretsCopy {
  public:
    SecretsCopy() = default;
    SecretsCopy(const SecretsCopy &) = delete;
    SecretsCopy &operator=(const SecretsCopy &) = delete;
    ~SecretsCopy() { discard(); }

    // 0x0900 when the copy cannot be made (errno set).
    Status open(const std::string &target);
    FILE *stream() const { return file_.get(); }
    const std::string &path() const { return temp_; }
    // Closes the copy: false with errno when the close failed.
    bool close() { return file_.close(); }
    // Renames the copy, closed first, over the target: false with errno when that failed.
    bool commit();
    // Closes and removes the copy; the target stays as it was.
    void discard();

  private:
    std::string target_;
    std::string temp_;
    io::File file_;
};

// What ORVAPPPoEConfSet takes: a user without a control character, a blank, '*', a quote or a byte
// the shell acts on; a password without a control character.
bool isStorableUser(std::string_view user);
bool isStorablePassword(std::string_view pass);

} // namespace orva::netserv
