/* Shared declarations of the public C interface. */
#ifndef ORVA_COMMON_H
#define ORVA_COMMON_H

#if defined(__GNUC__)
#define ORVA_API __attribute__((visibility("default")))
#else
#define ORVA_API
#endif

/* Paths. A path that a function takes names a file of the appliance. With ORVA_ROOT naming a
 * simulated appliance (a directory that holds its whole file tree), a path inside that directory is
 * taken as it is, any other absolute path is the appliance's path under it, and a relative path is
 * taken from the working directory, which must lie inside it. A path that would lead out of it (a
 * ".." above its "/", or a relative path from a working directory outside it) is refused before
 * anything is done: the function stores OLIB_ERR_BAD_ARGUMENT (0x0D00), also where its header says
 * it stores no code, and returns its failure result; a module that keeps an error code of its own
 * stores its argument code there and leaves the library code as it was. Without ORVA_ROOT a path is
 * used as given. A device given by its path ("/dev/mtd7") is a path; a kernel name ("sdb") is not.
 * A build without the simulator (ORVA_SIMULATOR off) refuses ORVA_ROOT: with it set, every function
 * that needs the root stores OLIB_ERR_BAD_ARGUMENT and returns its failure result, the reason on
 * standard error and in the system log, and does nothing. */

#ifdef __cplusplus
#define ORVA_BEGIN_DECLS extern "C" {
#define ORVA_END_DECLS }
#else
#define ORVA_BEGIN_DECLS
#define ORVA_END_DECLS
#endif

#endif
