// The temporary files of a user change and the rewriters that produce them: users' lines dropped
// from the password files, and user names changed or removed in the member lists of "/etc/group"
// and the access lists of smb.conf.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <orva/strhash.h>

#include "base/fileio.h"
#include "base/status.h"

namespace orva::account {

// The files a user change rewrites, in the order their temporary files are committed.
enum class AccountFile { SmbConf, Smbpasswd, Group, Shadow, Passwd };
inline constexpr int kAccountFileCount = 5;

// Appliance paths of a file and of its temporary file ("/etc/passwd.tmp"), a fixed name that other
// tools of the appliance know.
const char *accountFilePath(AccountFile file);
const char *accountTempPath(AccountFile file);

// The temporary files one change writes. Each is made fresh at its fixed name with the mode and
// owner of its file, written and finished (fsync'ed and closed) by its rewriter, and then committed
// by SDKIRenameTmpFiles or removed when the set goes: a temporary file this change did not write is
// never renamed over a file.
class TempFiles {
  public:
    // 0x0900 when the temporary file cannot be made (one left behind is removed first by
    // SDKIRemoveTmpFiles).
    Status open(AccountFile file);
    // 0x0B00 on a failed write.
    Status write(AccountFile file, std::string_view data);
    // Flush, fsync, close; the copy waits for the commit (0x0B00, the copy removed).
    Status finish(AccountFile file);
    // Removes the temporary file: after a pass that changed nothing there is nothing to rename.
    void discard(AccountFile file);
    bool written(AccountFile file) const;
    io::SafeRewrite &at(AccountFile file) { return files_[static_cast<size_t>(file)]; }

  private:
    std::array<io::SafeRewrite, kAccountFileCount> files_;
};

// Removes the five temporary files wherever they exist (left over from a change killed before it
// was recorded), and the copies that other writers of the five files left when their process died:
// 0x0B00 when a temporary file could not be removed (the others are still removed). A change
// killed after its record never leaves them to this: the next holder of the locks has completed it
// before.
Status SDKIRemoveTmpFiles();
// Commits the temporary files the change wrote, and the finished rewrites of other files that
// belong to it (others, renamed last), as one change under lock_pw, lock_gr and lock_smb
// (lib/orvafile/change.h): a kill at any moment leaves all of them old or all new. The failure:
// 0x0B00 when the change could not be recorded (nothing committed, the temporary files removed),
// 0x2800 or 0x0B00 when a step failed after it was recorded (the next holder of the locks completes
// it; its temporary files stay for that, and the caller must not remove them).
Status SDKIRenameTmpFiles(TempFiles &files, std::initializer_list<io::SafeRewrite *> others = {});

// Copies the file into its temporary file without the lines whose first field (up to the first
// ':') names a user of the index: true when a line was dropped, false when none, or the failure
// (0x0900, 0x0A00, 0x0B00, 0x0D00 for a NULL index). The temporary file is finished in either case,
// for the caller to commit or remove.
Result<bool> SDKIDelUserEntry(POLIBSZHASH index, AccountFile file, TempFiles &files);
Result<bool> SDKIDelPasswd(POLIBSZHASH index, TempFiles &files);
Result<bool> SDKIDelShadow(POLIBSZHASH index, TempFiles &files);
Result<bool> SDKIDelSmbpasswd(POLIBSZHASH index, TempFiles &files);

// Edits a comma-separated user list: every element whose upper-case form is a key of the index is
// replaced by the key's value (a new name), or removed when the value is empty. The elements left
// are joined with ',' (empty ones dropped). True with newList set when an element was replaced,
// false when none was or when the list would become empty (it is then left as it was), or 0x0D00
// for a NULL index.
Result<bool> SDKIModUserInList(POLIBSZHASH index, std::string_view list, std::string &newList);

// The list rewriter on smb.conf (the "\twrite list=", "\tread list=", "\tvalid users=" and
// "\tinvalid users=" lines) and on "/etc/group" (the member field; the Windows tail stays): true
// when a list changed (the temporary file waits for the commit), false when none did (no temporary
// file is left), or the failure (0x0900, 0x0A00, 0x0B00, 0x0D00).
Result<bool> SDKIModifySmbConf(POLIBSZHASH index, TempFiles &files);
Result<bool> SDKIModifyGroup(POLIBSZHASH index, TempFiles &files);

// The line end of a line as read: "\n", "\r\n" or nothing.
std::string_view lineEnd(std::string_view line);

// One pass over an account file into its temporary file, line by line.
class FilePass {
  public:
    FilePass(AccountFile file, TempFiles &files) : file_(file), files_(files) {}
    // Opens the file (0x0900, also when it is missing) and makes its temporary file.
    Status open();
    // The next line with its line end; false at the end or after a read error.
    bool next(std::string_view &line) { return reader_->read(line); }
    Status write(std::string_view piece);
    // Ends an unterminated last line before something is appended after it.
    Status endOpenLine();
    // 0x0A00 when the input could not be read to its end; else the temporary file is finished.
    Status finish();

  private:
    AccountFile file_;
    TempFiles &files_;
    io::File in_;
    std::optional<io::LineReader> reader_;
    bool lineOpen_ = false;
};

} // namespace orva::account
