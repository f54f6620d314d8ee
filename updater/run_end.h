// The steps that end a run, on both flash kinds: the new user-space archive, the closing lines of a
// successful update, the recovery after a failed one, and the removal of the saved images.
#pragma once

namespace orva::updater {

// Moves the new user-space archive "hda1.tgz" onto the volume as "OrvaUpgrade.tar.gz"; a failure is
// only logged.
void installUserArchive(const char *function);

// Stage 'R', its progress record and the closing lines of a successful update.
void announceCompletion(char &stage);

// After a failed write or migration: logs a failed rollback (rollbackResult is what the path's own
// rollback returned), puts the files the migration removed back once the old flash is back, and sets
// the reinstall flag. Returns true when the saved images must be kept because the old state could
// not be restored.
bool recoverAfterFailure(const char *function, int rollbackResult);

// Removes "b@ckup" at the end of a run, unless it must be kept.
void removeBackup(const char *function, bool keep);

} // namespace orva::updater
