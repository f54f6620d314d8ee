// The mail settings and the senders: SendEventMail composes under lock_orvainfo and hands the mail
// to a background process, so that a slow or unreachable server never holds up the caller.
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/mail.h>
#include <orva/smtp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/child.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvamail/mail_internal.h"
#include "sdk/orvasmtp/smtp_internal.h"

namespace orva::mail {
namespace {

// mailGet and sendEventMail only read the settings and take the shared form; mailSet writes them
// and takes the exclusive one.
constexpr unsigned kInfoShared = OLIB_LOCK_ORVAINFO | 0x5;
constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6;
constexpr unsigned kEventTestMail = ORVA_EVENT_MAIL_TEST_SENT;
constexpr unsigned kEventSendFailed = ORVA_EVENT_MAIL_SEND_FAILED;
// One setting is one line, the key and then the value in double quotes: eventauth="yes".
constexpr char kLineFormat[] = "%s=\"%s\"\n";
constexpr int kValueSize = kSettingSize;
constexpr char kSeparator[] = "\n\n----------------------------------\n\n";

// Any negative value means no override. After setLockSeconds(0), lockSeconds(15) gives 0; after
// setLockSeconds(-1) it gives 15 again.
int g_lockSeconds = -1;
int lockSeconds(int usual) {
    return g_lockSeconds >= 0 ? g_lockSeconds : usual;
}

// The background process: a sender that nobody waits for, without the lock files, with /dev/null for
// its standard streams.
void letGoOfLocks() {
    (void)orva::zeroOrFail(orva::closeLockFiles(0));
}

// Ok means only that the process was started; what the work returns never reaches the caller. Both
// failures come back as SystemCallFailed, but only a failed fork has an errno worth logging.
template <class Work> Status runDetached(Work &&work) {
    // A forked child inherits unflushed stdio buffers, and the same text could then be written
    // twice, once by each process.
    std::fflush(nullptr);
    switch (child::runDetached(letGoOfLocks, work)) {
    case child::Detached::Started:
        return Status::Ok();
    case child::Detached::ForkFailed:
        ORVA_SYSLOG_ERR("orvamail: fork() failed: %s", std::strerror(errno));
        return err::SystemCallFailed;
    case child::Detached::NotStarted:
        break;
    }
    ORVA_SYSLOG_ERR("orvamail: the mail sender could not be started");
    return err::SystemCallFailed;
}

// ORVASMTPSend's answer: the SMTP result, or -1 with the code of a mail refused as it stands.
int smtpSend(const ORVASMTPMAIL &mail) {
    // The Result holds either the SMTP outcome, which may itself be non-zero, or a status for a
    // mail that was refused. Callers here treat everything but 0 as not sent.
    const Result<int> result = smtp::send(&mail);
    return result ? *result : fail(result.status());
}

// Needs szRcpt set, since both log entries name it. A failure to write the event is ignored: the
// system log still gets its line.
bool sendLogged(ORVASMTPMAIL &mail) {
    if (smtpSend(mail) == 0) return true;
    (void)eventlog::logSet(1, 3, kEventSendFailed, mail.szRcpt, "", "", "");
    ORVA_SYSLOG_ERR("ORVAMSG: Failed to send e-mail to %s.", mail.szRcpt);
    return false;
}

// Takes the mail by value because it changes recipient and sender between the two sends. The
// result is 0 even when both fail, so the logs of sendLogged are the only trace of a failure.
int sendBoth(ORVASMTPMAIL mail, const std::string &second) {
    // Starts as true so that, without a first recipient, the second mail keeps the sender it came
    // with.
    bool sent = true;
    if (mail.szRcpt != nullptr && mail.szRcpt[0] != '\0') sent = sendLogged(mail);
    if (!second.empty()) {
        mail.szRcpt = second.c_str();
        // The first mail failed, perhaps because of its sender address, so the second recipient's
        // own address is tried as the sender.
        if (!sent) mail.szFrom = second.c_str();
        (void)sendLogged(mail);
    }
    return 0;
}

Status sendAsync(const ORVASMTPMAIL *mail, const char *second) {
    if (mail == nullptr) return err::BadArgument;
    const std::string secondRecipient = second != nullptr ? second : "";
    // This copies the pointers, not the strings behind them. The forked child sees them in its own
    // copy of the memory, so the caller may free its strings once this returns.
    const ORVASMTPMAIL copy = *mail;
    return runDetached([&] { return sendBoth(copy, secondRecipient); });
}

// Owns every text the background sender needs. The three flags tell a null argument from an empty
// one: an empty note still causes a notice, a null one does not. The second sender needs no flag,
// as empty already means there is none.
struct Fallback {
    std::string server, recipient, text, fromName, first, second, note, logText, language;
    bool hasNote = false, hasLog = false, hasLanguage = false;
};

// Tries the mail from the first sender, then from the second. If neither gets through, it logs the
// given text and mails a notice to the senders themselves. The result is 255 only when the mail
// failed and there is no note; once notices are attempted it is 0, whether or not they arrive.
int sendFallback(Fallback &f) {
    ORVASMTPMAIL mail = {};
    mail.szHost = f.server.c_str();
    mail.szRcpt = f.recipient.c_str();
    mail.szFrom = f.first.c_str();
    mail.szContent = f.text.data();
    mail.szFromName = f.fromName.c_str();
    mail.szLang = f.hasLanguage ? f.language.c_str() : nullptr;
    if (smtpSend(mail) == 0) return 0;
    if (!f.second.empty()) {
        mail.szFrom = f.second.c_str();
        if (smtpSend(mail) == 0) return 0;
    }
    if (f.hasLog) ORVA_SYSLOG_ERR("%s", f.logText.c_str());
    if (!f.hasNote) return 255;
    // The notice carries the undelivered text between two separators, below the note. The string
    // has to outlive both sends, because the mail only points into it.
    std::string notice = f.note + kSeparator + f.text + kSeparator;
    mail.szContent = notice.data();
    mail.szRcpt = f.first.c_str();
    mail.szFrom = f.first.c_str();
    const bool sent = smtpSend(mail) == 0;
    if (!f.second.empty()) {
        mail.szRcpt = f.second.c_str();
        // The first address is used as sender again only if its own notice went through; otherwise
        // the second address writes to itself.
        mail.szFrom = sent ? f.first.c_str() : f.second.c_str();
        (void)smtpSend(mail);
    }
    return 0;
}

Status sendWithFallback(const char *server, const char *recipient, const char *text, const char *fromName,
                        const char *first, const char *second, const char *note, const char *logText,
                        const char *language) {
    // These five must be given, though they may be empty; the other three texts and the second
    // sender may be null.
    if (server == nullptr || recipient == nullptr || text == nullptr || first == nullptr ||
        fromName == nullptr)
        return err::BadArgument;
    // The initializers follow the order of the members in Fallback, so a member added in between
    // shifts all the later ones. Nulls are replaced first because a std::string must not be built
    // from a null pointer.
    Fallback f{server,
               recipient,
               text,
               fromName,
               first,
               second != nullptr ? second : "",
               note != nullptr ? note : "",
               logText != nullptr ? logText : "",
               language != nullptr ? language : "",
               note != nullptr,
               logText != nullptr,
               language != nullptr};
    // The SMTP client refuses these too, but only in the background, where nobody hears it: a
    // control character in an address or the server, a line end in the sender's name.
    for (const std::string *s : {&f.server, &f.recipient, &f.first, &f.second})
        if (text::hasControl(*s)) return err::BadArgument;
    if (text::hasLineEnd(f.fromName)) return err::BadArgument;
    return runDetached([&] { return sendFallback(f); });
}

} // namespace

// Composes before it looks at the settings, so a tag that cannot be composed is an error even
// where mail is not set up. The lock covers the composing and the reading of the settings, and is
// given back before the sender process starts.
Status sendEventMail(const char *tag, POLIBSZHASH hash) {
    if (tag == nullptr) return err::BadArgument;
    LockGuard lock(kInfoShared, lockSeconds(15));
    if (!lock.held()) return lock.status();
    char english[1024];
    // The English subject is composed without a body, for the system log only. If that fails the
    // bare tag is logged instead and the mail still goes ahead.
    if (ORVAMailCompose(tag, english, sizeof english, nullptr, 0, hash, 1) == 0)
        ORVAMailISyslog(english);
    else
        ORVAMailISyslog(tag);
    char subject[512];
    std::string content(4096, '\0');
    if (ORVAMailCompose(tag, subject, sizeof subject, content.data(), static_cast<int>(content.size()), hash,
                        0) != 0) {
        // The code is saved first, since the logging that follows could overwrite it.
        const int code = errorCode();
        ORVAMailISyslog(("SendEventMail tag:" + std::string(tag)).c_str());
        return code;
    }
    // Cuts the zero padding off the 4096 characters: a body of 300 characters leaves a string of
    // 300. The scan stays in bounds because a std::string keeps a NUL after its last character.
    content.resize(std::strlen(content.c_str()));
    char fromName[kValueSize];
    (void)ORVAMailGetFromName(fromName, sizeof fromName);
    Settings settings;
    if (Status s = ORVAMailIGetSettings(settings); !s.ok()) {
        // Mail that is not set up is not sent, and that is no failure of the caller's.
        if (s.code() == err::NotFound) {
            // The caller gets Ok, while the library code is set to NotFound for the missing
            // recipient or server.
            setErrorCode(s.code());
            return Status::Ok();
        }
        return s;
    }
    // Everything needed from the file is in local strings by now. A lock that cannot be released
    // ends the call before any mail is handed over.
    if (Status released = lock.release(); !released.ok()) return released;
    ORVASMTPMAIL mail = {};
    mail.szHost = settings.smtp.c_str();
    mail.szRcpt = settings.mail1.c_str();
    mail.szFrom = settings.mail1.c_str();
    mail.szContent = content.data();
    mail.szFromName = fromName;
    mail.szLang = settings.language.c_str();
    // Only the exact text "yes" turns authentication on; an empty or different value leaves it
    // off, though user and password are filled in either way.
    mail.blAuth = settings.auth == "yes" ? 1 : 0;
    mail.szAuthUser = settings.user.c_str();
    mail.szAuthPass = settings.pass.c_str();
    return sendAsync(&mail, settings.mail2.c_str());
}

namespace {

// An empty optional means the read failed, which callers keep apart from an empty value.
std::optional<std::string> infoValue(const char *key, int size) {
    auto value = keyfile::readValue(hostPath(SZF_ORVAINFO), key, size);
    if (!value) return std::nullopt;
    return value->value;
}

} // namespace

// Works in two calls: a null buffer with size 0 yields the size in needed, and a buffer of that
// size then gets the record. The lock is taken before the arguments are checked, so a lock failure
// is reported first.
Status mailGet(int version, void *buffer, int size, int *needed) {
    LockGuard lock(kInfoShared, lockSeconds(5));
    if (!lock.held()) return lock.status();
    if (version != 1 || needed == nullptr || (buffer != nullptr && size <= 0) ||
        (buffer == nullptr && size != 0))
        return err::BadArgument;
    auto smtp = infoValue("eventsmtp", kValueSize);
    // Each read depends on the one before, so after a failure no further read runs before
    // storedFailure is called.
    auto mail1 = smtp ? infoValue("eventmail1", kValueSize) : std::nullopt;
    auto mail2 = mail1 ? infoValue("eventmail2", kValueSize) : std::nullopt;
    if (!mail2) return storedFailure();
    auto test = infoValue("eventtest", kValueSize);
    // The three strings lie behind the record, each with its NUL. With lengths of 9, 5 and 0 that
    // is sizeof(ORVAMAIL) + 14 + 3.
    const size_t total = sizeof(ORVAMAIL) + smtp->size() + mail1->size() + mail2->size() + 3;
    *needed = static_cast<int>(total);
    if (buffer != nullptr) {
        // The size needed is already stored, so the caller can retry with a larger buffer.
        if (static_cast<size_t>(size) < total) return err::BufferTooSmall;
        std::memset(buffer, 0, total);
        auto *record = static_cast<ORVAMAIL *>(buffer);
        char *text = static_cast<char *>(buffer) + sizeof(ORVAMAIL);
        // The fields point into this same buffer, so the record is valid only while the buffer
        // stays where it is. Fields not filled here, such as szUser and szPass, stay zero from the
        // memset.
        for (auto [field, value] : {std::pair{&record->szSmtp, &*smtp}, std::pair{&record->szMail1, &*mail1},
                                    std::pair{&record->szMail2, &*mail2}}) {
            *field = text;
            std::memcpy(text, value->c_str(), value->size() + 1);
            text += value->size() + 1;
        }
        // Only a stored "off" gives 0. A value that cannot be read counts as on and, unlike the
        // three above, does not fail the call.
        record->blTest = test && *test == "off" ? 0 : 1;
    }
    if (Status released = lock.release(); !released.ok()) return released;
    return Status::Ok();
}

// A null string leaves that setting as it is, while an empty one is written and so clears it. The
// two flags have no such state and are written each time.
Status mailSet(int version, const ORVAMAIL *mail) {
    LockGuard lock(kInfoExclusive, lockSeconds(5));
    if (!lock.held()) return lock.status();
    if (version != 1 || mail == nullptr) return err::BadArgument;
    const std::pair<const char *, const char *> keys[] = {{"eventsmtp", mail->szSmtp},
                                                          {"eventauth", mail->blAuth != 0 ? "yes" : "no"},
                                                          {"eventuser", mail->szUser},
                                                          {"eventpass", mail->szPass},
                                                          {"eventmail1", mail->szMail1},
                                                          {"eventmail2", mail->szMail2},
                                                          {"eventtest", mail->blTest != 0 ? "on" : "off"}};
    // Every value is checked before the first is written: a bad one changes nothing.
    for (const auto &[key, value] : keys)
        if (value != nullptr && !isStorableSetting(value)) return err::BadArgument;
    const HostPath path = hostPath(SZF_ORVAINFO);
    // Stops at the first key that cannot be written; the keys before it in the list are already
    // stored.
    for (const auto &[key, value] : keys)
        if (value != nullptr && orva::setKeyValueChecked(path, key, value, kLineFormat) <= 0)
            return storedFailure();
    // The test depends on the values passed in, not on stored ones: a null server or first
    // recipient means no test mail. Its result does not change what this call returns.
    if (mail->blTest != 0 && mail->szSmtp != nullptr && mail->szSmtp[0] != '\0' && mail->szMail1 != nullptr &&
        mail->szMail1[0] != '\0') {
        (void)SendEventMail(ORVA_MAIL_TAG_TEST, nullptr);
        (void)eventlog::logSet(1, 1, kEventTestMail, "", "", "", "");
    }
    if (Status released = lock.release(); !released.ok()) return released;
    return Status::Ok();
}

void setLockSeconds(int seconds) {
    g_lockSeconds = seconds;
}

// An empty text passes, which lets a setting be cleared. A null pointer must be ruled out before
// the view is built, as mailSet does.
bool isStorableSetting(std::string_view value) {
    return !text::hasLineEnd(value);
}

// Takes no lock itself; sendEventMail holds the shared one around it. On a read failure the items
// read so far stay filled in.
Status ORVAMailIGetSettings(Settings &s) {
    struct Item {
        const char *key;
        int size;
        std::string *value;
    };
    // The sizes include the NUL, so the two short items have room for 7 characters, enough for
    // "enu" or "yes".
    const Item items[] = {{"maillang", 8, &s.language},
                          {"eventmail1", kValueSize, &s.mail1},
                          {"eventmail2", kValueSize, &s.mail2},
                          {"eventsmtp", kValueSize, &s.smtp},
                          {"eventauth", 8, &s.auth},
                          {"eventuser", kValueSize, &s.user},
                          {"eventpass", kValueSize, &s.pass}};
    for (const Item &item : items) {
        auto value = infoValue(item.key, item.size);
        if (!value) return storedFailure();
        *item.value = *value;
    }
    // An empty language is no failure, as it falls back to "enu"; only an empty first recipient or
    // server leads to NotFound.
    if (s.language.empty()) s.language = "enu";
    if (s.mail1.empty() || s.smtp.empty()) return err::NotFound;
    return Status::Ok();
}

} // namespace orva::mail

using namespace orva;

extern "C" ORVA_API int ORVAMailGet(int version, void *buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, oneOrFail(mail::mailGet(version, buffer, size, needed)));
}

extern "C" ORVA_API int ORVAMailSet(int version, PORVAMAIL mail) {
    return ORVA_C_EDGE(-1, oneOrFail(mail::mailSet(version, mail)));
}

// A result of 0 means the mail was handed to the background process or that mail is not set up,
// not that it was delivered.
extern "C" ORVA_API int SendEventMail(const char *tag, POLIBSZHASH hash) {
    return ORVA_C_EDGE(-1, zeroOrFail(mail::sendEventMail(tag, hash)));
}

// Takes no lock and reads no settings: server, sender and login are the ones in the caller's
// record.
extern "C" ORVA_API int ORVAMailSendAsync(PORVASMTPMAIL mail, const char *second) {
    return ORVA_C_EDGE(-1, zeroOrFail(mail::sendAsync(mail, second)));
}

// firstFrom and secondFrom are also the addresses that receive the notice when the mail cannot be
// delivered.
extern "C" ORVA_API int ORVAMailSendWithFallback(const char *server, const char *recipient, const char *text,
                                                 const char *fromName, const char *firstFrom,
                                                 const char *secondFrom, const char *note,
                                                 const char *logText, const char *language) {
    return ORVA_C_EDGE(-1, zeroOrFail(mail::sendWithFallback(server, recipient, text, fromName, firstFrom,
                                                             secondFrom, note, logText, language)));
}
