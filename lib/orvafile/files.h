// The key=value, section and line file functions for the modules: each does what the exported
// function named beside it does, on a host path (hostPath() of an appliance path), with the same
// result and the same library error code.
#pragma once

#include <orva/strhash.h>
#include <orva/strlist.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/root.h"
#include "base/status.h"

namespace orva {

// OLIBFileGetKeyValue
int getKeyValue(const HostPath &path, const char *key, char *buffer, int size, int flags);
// OLIBFileSetKeyValue and OLIBFileSetOrAddKeyValue
int setKeyValueChecked(const HostPath &path, const char *key, const char *value, const char *format);
// OLIBFileRemoveKey
int removeKey(const HostPath &path, const char *key);
// ORVAInfoSetKeyValue
int infoSetKeyValue(const char *key, const char *value);

// The pairs of the first section of that name, in file order, up to the next line that begins with
// '['; a later pair of a key stands after the earlier one. BAD_ARGUMENT for NULL, OPEN when the file
// cannot be opened.
using SectionPairs = std::vector<std::pair<std::string, std::string>>;
Status readSection(const HostPath &path, const char *section, SectionPairs &pairs);
// The value of the key among the pairs as the section's string hash holds it: that of its last pair;
// NULL without one.
const std::string *sectionValue(const SectionPairs &pairs, std::string_view key);
// The number of keys among the pairs, as the section's string hash counts them.
int sectionKeyCount(const SectionPairs &pairs);
// The names of every section in file order.
Status readSectionNames(const HostPath &path, std::vector<std::string> &names);
// OLIBFileGetSection
int getSection(const HostPath &path, const char *section, POLIBSZHASH *hash);
// OLIBFileEnumSection
int enumSection(const HostPath &path, POLIBSZLIST *list);
// ErrOLIBFileAddSection
int addSection(const HostPath &path, const char *section, POLIBSZHASH hash, const char *format);
// ErrOLIBIFileModifySection; ErrOLIBFileRemoveSection with newName, hash and format NULL and flags 0
int modifySection(const HostPath &path, const char *section, const char *newName, POLIBSZHASH hash, int flags,
                  const char *format);
// ErrOLIBFileSetSection
int setSection(const HostPath &path, const char *section, const char *new_name, POLIBSZHASH hash,
               const char *format);

// OLIBFileGetLine
int copyDecidingLine(const HostPath &path, const char *pattern, char *buffer, int size, int flags);
// OLIBFileSetLine
int setLineChecked(const HostPath &path, const char *pattern, const char *line, int flags);
// OLIBFileAppendLine
int appendLineChecked(const HostPath &path, const char *text);
// OLIBFileGetLines
int listLines(const HostPath &path, POLIBSZLIST *list);
// OLIBFileReplaceSubStr
int replaceSubstringsChecked(const HostPath &path, const char *old, const char *replacement);
// OLIBFileReplaceLineByFields
int replaceLinesByFields(const HostPath &path, POLIBSZLIST fields, const char *newLine,
                         const char *delimiters);
// OLIBFileInsertLineByFields
int insertLineByFields(const HostPath &path, POLIBSZLIST fields, const char *text, int flags,
                       const char *delimiters);

// OLIBSysSystem: the command run through the shell, its exit status judged as the exported function
// judges it.
int sysSystem(const char *command);

} // namespace orva
