// Conversions through UTF-16 shared by the case mapping, the comparison and the code pages. Each
// returns 0x8000 when ICU reports an error (invalid input above all); running out of memory
// throws std::bad_alloc for the C edge to report.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <unicode/utypes.h>

#include "base/status.h"

namespace orva::unicode {

using Utf16 = std::basic_string<UChar>;

// ICU counts in int32_t; a text too long for it cannot be converted in memory anyway.
inline int32_t icuLength(size_t length, size_t unitsPerByte) {
    if (length > static_cast<size_t>(INT32_MAX - 2) / unitsPerByte) throw std::bad_alloc();
    return static_cast<int32_t>(length);
}

// Runs an ICU call that fills a buffer of the given capacity and reports the length it needed;
// when ICU says the buffer was short, it is grown to that length and the call made once more.
template <class Text, class Call> Status fillBuffer(Text &out, int32_t capacity, Call call) {
    out.resize(static_cast<size_t>(capacity));
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = call(out.data(), capacity, status);
    if (status == U_BUFFER_OVERFLOW_ERROR && needed >= 0 && needed < INT32_MAX) {
        out.resize(static_cast<size_t>(needed) + 1);
        status = U_ZERO_ERROR;
        needed = call(out.data(), needed + 1, status);
    }
    if (U_FAILURE(status) || needed < 0 || needed > static_cast<int32_t>(out.size())) {
        out.clear();
        return err::ConversionFailed;
    }
    out.resize(static_cast<size_t>(needed));
    return Status::Ok();
}

Status utf8ToUtf16(std::string_view utf8, Utf16 &out);
Status utf16ToUtf8(const Utf16 &text, std::string &out);
// Upper case by the root locale's full case mapping (one character may become several).
Status upperCase(const Utf16 &text, Utf16 &out);
// UTF-8 text upper-cased, as UTF-8.
Status upperCaseUtf8(std::string_view utf8, std::string &out);

// Copies a result into a caller's buffer the way the conversion entry points do: the text and its
// NUL when the length is below size, else the empty string (size of 1 or more). Returns the length.
int deliverMeasured(std::string_view result, char *dst, int size);

} // namespace orva::unicode
