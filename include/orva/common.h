/* Shared declarations of the public C interface. */
#ifndef ORVA_COMMON_H
#define ORVA_COMMON_H

#if defined(__GNUC__)
#define ORVA_API __attribute__((visibility("default")))
#else
#define ORVA_API
#endif

#ifdef __cplusplus
#define ORVA_BEGIN_DECLS extern "C" {
#define ORVA_END_DECLS }
#else
#define ORVA_BEGIN_DECLS
#define ORVA_END_DECLS
#endif

#endif
