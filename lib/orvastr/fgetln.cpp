// The public line reader. Its buffer is process-wide and shared by every stream; the library's own
// readers use io::LineReader instead, so a caller's line is never overwritten behind its back.
#include <orva/strutil.h>

#include <cstdio>
#include <cstdlib>

#include "base/status.h"
#include "lib/orvastr/tokens.h"
#include "platform/c_edge.h"

namespace {

constexpr size_t kStep = 256;

char *g_line = nullptr;
size_t g_capacity = 0;

void dropBuffer() {
    std::free(g_line);
    g_line = nullptr;
    g_capacity = 0;
}

} // namespace

namespace orva {

char *readLine(FILE *stream, size_t *length) {
    if (stream == nullptr || length == nullptr) {
        OLIBErrSet(orva::err::BadArgument);
        return nullptr;
    }
    if (std::feof(stream) || std::ferror(stream)) return nullptr;
    if (g_line == nullptr) {
        g_line = static_cast<char *>(std::malloc(kStep));
        if (g_line == nullptr) {
            OLIBErrSet(orva::err::NoMemory);
            return nullptr;
        }
        g_capacity = kStep;
    }

    size_t stored = 0;
    for (;;) {
        int c = std::getc(stream);
        if (c == EOF) break;
        if (stored == g_capacity) {
            void *grown = std::realloc(g_line, g_capacity + kStep);
            if (grown == nullptr) {
                dropBuffer();
                OLIBErrSet(orva::err::NoMemory);
                return nullptr;
            }
            g_line = static_cast<char *>(grown);
            g_capacity += kStep;
        }
        g_line[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    // A read error cuts the line short: handing out the part read would pass it off as whole.
    if (std::ferror(stream)) {
        OLIBErrSet(orva::err::ReadFailed);
        return nullptr;
    }
    if (stored == 0) return nullptr;
    *length = stored;
    return g_line;
}

} // namespace orva

extern "C" ORVA_API char *fgetln(FILE *stream, size_t *length) {
    return ORVA_C_EDGE(static_cast<char *>(nullptr), orva::readLine(stream, length));
}
