// The string tokenizer and the line reader behind OLIBIStrTok and fgetln, for the modules.
#pragma once

#include <cstddef>
#include <cstdio>

namespace orva {

// The next token of *cursor, ended in place at one of the delimiters and *cursor moved past it;
// NULL when no token is left (OLIBIStrTok).
char *nextToken(char **cursor, const char *delimiters);
// The next line of the stream in the process-wide buffer, *length its bytes; NULL at the end or on
// failure (fgetln).
char *readLine(FILE *stream, size_t *length);

} // namespace orva
