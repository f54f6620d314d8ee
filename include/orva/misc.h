/* Hooks for files added to the media folders of a data volume: the thumbnail maker for the photo
 * folder and the media indexer for the photo, video and music folders. Each hook reads its feature
 * switch of "/etc.defaults/orvainfo.conf" once per process and keeps the answer.
 * Paths follow the rule of <orva/common.h>. */
#ifndef ORVA_MISC_H
#define ORVA_MISC_H

#include <orva/common.h>

ORVA_BEGIN_DECLS

#define SZF_THUMB_MAKER "/usr/orva/bin/orvamkthumb"
#define SZF_MEDIA_INDEXER "/usr/orva/bin/orvaindex"
#define SZK_SUPPORT_PHOTO "supportphoto"
#define SZK_SUPPORT_MEDIA "supportmediaservice"

/* Runs SZF_THUMB_MAKER -a path, through the shell, when "supportphoto" is "yes" (any case) and path
 * is a volume's photo folder or lies below it ("/volume1/photo", "/volume2/PHOTO/x"); waits for
 * it and ignores its result. */
ORVA_API void ORVAThumbAdd(const char *path);
/* Runs SZF_MEDIA_INDEXER -a path and waits for it when "supportmediaservice" is "yes" (any case)
 * and path lies below a volume's photo, video or music folder ("/volume1/music/a.mp3"). */
ORVA_API void ORVAMediaIndexAdd(const char *path);

/* Soft-resets the USB printer "/dev/usb/<device>" (LPIOC_SOFT_RESET; 9 opens a second apart while it is
 * busy): 0, or -1 (BAD_ARGUMENT for a device that is no kernel name). */
ORVA_API int ORVAResetPrinter(const char *device);

ORVA_END_DECLS

#endif
