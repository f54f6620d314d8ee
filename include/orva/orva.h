/* Every public header of the library. */
#ifndef ORVA_ORVA_H
#define ORVA_ORVA_H

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/section.h>
#include <orva/strhash.h>
#include <orva/strlist.h>
#include <orva/strutil.h>
#include <orva/unicode.h>

#endif
