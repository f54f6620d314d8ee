// UTF-8 text and code-page conversion for the modules: the functions behind OLIBUnicodeUTF8StrUpper,
// OLIBUnicodeUTF8StrCaseCmp, OLIBUnicodeUTF8StrLen, OLIBUnicodeGetCPIndex and OLIBUnicodeStrUTF8ToCP,
// with the same results and the same library error codes.
#pragma once

namespace orva::unicode {

// The text in upper case into dst (size bytes): its length, or -1 with the code stored.
int upperCase(const char *src, char *dst, int size);
// -1, 0 or 1 as a comes before, equals or follows b without regard to case; -2 with the code stored.
int caseCompare(const char *a, const char *b);
// Whether caseCompare(a, b) is 0, with the code it stores on a failure. Two ASCII texts are compared
// as they are: their upper-case forms differ exactly where their ASCII letters do.
bool sameCaseless(const char *a, const char *b);
// The number of characters, or -1 with the code stored.
int characterCount(const char *src);

} // namespace orva::unicode

namespace orva::codepage {

enum class Direction { FromUtf8, ToUtf8 };

// The text converted between UTF-8 and the code page of a row of the code-page table into dst (size
// bytes): its length, or -1 with the code stored.
int convertEntry(Direction direction, int index, const char *src, char *dst, int size);
// The row of the code page that a setting (OLIB_CP_...) names into *index: 0, or -1 with the code
// stored.
int cpIndex(int selector, int *index);

} // namespace orva::codepage
