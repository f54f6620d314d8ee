// Trimming, token splitting into string lists, and a realloc that never leaks.
#include <orva/strutil.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/status.h"
#include "base/text.h"
#include "lib/orvastr/tokens.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

// Pushes the tokens of a private copy of str; on a failed push the tokens this call already
// pushed are taken off again, so the caller's list is left as it was.
template <class NextToken> int pushTokens(const char *str, POLIBSZLIST *list, NextToken nextToken) {
    std::string copy(str);
    char *cursor = copy.data();
    int pushed = 0;
    for (char *token; (token = nextToken(&cursor)) != nullptr;) {
        if (OLIBSzListPush(list, token) < 0) {
            ErrorStateKeeper keep;
            for (; pushed > 0; --pushed)
                (void)SzOLIBSzListPop(*list);
            return -1;
        }
        ++pushed;
    }
    return pushed;
}

int trimSpace(char *str, char *out) {
    if (str == nullptr) return fail(err::BadArgument);
    std::string_view kept = text::trimSpace(str);
    char *target = out != nullptr ? out : str;
    // out may be str itself or overlap it.
    std::memmove(target, kept.data(), kept.size());
    target[kept.size()] = '\0';
    return static_cast<int>(kept.size());
}

} // namespace

// The next token that is not empty.
char *nextToken(char **cursor, const char *delimiters) {
    if (cursor == nullptr || *cursor == nullptr || delimiters == nullptr) return nullptr;
    for (;;) {
        char *token = ::strsep(cursor, delimiters);
        if (token == nullptr || *token != '\0') return token;
    }
}

namespace {

int separate(const char *str, const char *delimiters, POLIBSZLIST *list) {
    if (str == nullptr || delimiters == nullptr) return fail(err::BadArgument);
    return pushTokens(str, list, [delimiters](char **cursor) { return ::strsep(cursor, delimiters); });
}

int tokenize(const char *str, const char *delimiters, POLIBSZLIST *list) {
    if (str == nullptr || delimiters == nullptr) return fail(err::BadArgument);
    return pushTokens(str, list, [delimiters](char **cursor) { return nextToken(cursor, delimiters); });
}

} // namespace
} // namespace orva

extern "C" {

ORVA_API int OLIBStrTrimSpace(char *str, char *out) {
    return ORVA_C_EDGE(-1, orva::trimSpace(str, out));
}

ORVA_API char *OLIBIStrTok(char **cursor, const char *delimiters) {
    return ORVA_C_EDGE(static_cast<char *>(nullptr), orva::nextToken(cursor, delimiters));
}

ORVA_API int OLIBStrSep(const char *str, const char *delimiters, POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, orva::separate(str, delimiters, list));
}

ORVA_API int OLIBStrTok(const char *str, const char *delimiters, POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, orva::tokenize(str, delimiters, list));
}

ORVA_API void *reallocf(void *block, size_t size) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    if (block == nullptr) return std::malloc(size);
    void *grown = std::realloc(block, size);
    if (grown == nullptr) std::free(block);
    return grown;
}

} // extern "C"
