// The AFP server's name in its configuration line.
#include "sdk/orvaapple/server_name.h"

#include <orva/apple.h>
#include <orva/error.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "sdk/orvanet1/net1_internal.h"

namespace orva::apple {

namespace {

// The server line with a new name; none for a line that is no server line (no word, a comment).
std::optional<std::string> renamedLine(std::string_view line, std::string_view name) {
    const std::vector<std::string_view> words = net1::splitWords(line);
    if (words.empty() || words[0].front() == '#') return std::nullopt;
    std::string renamed(name);
    const size_t zone = words[0].find(":AFPServer");
    if (zone != std::string_view::npos) renamed += words[0].substr(zone);
    for (size_t i = 1; i < words.size(); ++i) {
        renamed += ' ';
        renamed += words[i];
    }
    return renamed + "\n";
}

} // namespace

int APPLEISetServName(const char *name) {
    if (name == nullptr) return fail(kNoServerName);
    const std::string_view wanted(name);
    // The name is the line's first word: a blank would split it, a line end add a line.
    if (wanted.empty() || wanted.find_first_of(" \t\r\n") != std::string_view::npos)
        return fail(err::BadArgument);
    const std::string file = hostPath(SZF_AFPD_CONF);
    io::File in;
    if (io::openExisting(file, "r", in) != io::Opened::Yes) return fail(err::OpenFailed);
    io::LineReader reader(in.get());
    std::string_view line;
    std::optional<std::string> renamed;
    while (!renamed && reader.read(line))
        renamed = renamedLine(line, wanted);
    if (reader.failed()) return fail(err::ReadFailed);
    if (!renamed) return fail(err::NotFound);
    in.close();

    io::SafeRewrite out;
    if (Status s = out.open(file); !s.ok()) return fail(s);
    if (Status s = out.write(*renamed); !s.ok()) return fail(s);
    return zeroOrFail(out.commit());
}

} // namespace orva::apple
