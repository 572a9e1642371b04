#pragma once

#include "files/Failure.h"

#include <QString>

// Where a saved copy goes. Checked once before any paid work starts and again at the save,
// without creating anything, so that a copy that cannot be written is refused early and for
// its real reason.
class SaveTarget {
public:
    // Whether a copy can be written at path, and if not, the one reason why. With a sourcePath, a
    // path that is that same file (by a link) is refused too: the save would replace the document
    // being translated. A symbolic link at path is refused whatever it points to: the save would
    // write the file it points to.
    static Result check(const QString& path, const QString& sourcePath);

    // The save writes a temporary file beside the copy whose name is this many bytes longer
    // (QSaveFile's ".XXXXXX"), and renames it at the end.
    static constexpr int temporaryNameExtraBytes = 7;

    // Removes the temporary files that saves of this program to targetPath left beside it
    // when the process was killed half-way: only names this program makes for that copy
    // (QSaveFile's "<name>.XXXXXX", and ".<name>.<12 hex>.tmp" with libzip's
    // ".XXXXXX" of earlier versions), owned by this user, empty or a zip cut short. A name
    // that could be a person's (a word as the six letters, another copy's name) is left
    // alone. Only files older than leftoverAgeSeconds are taken, so that a save in progress
    // in another instance is never touched. Returns how many were removed.
    static int removeLeftovers(const QString& targetPath);
    static constexpr int leftoverAgeSeconds = 10 * 60;
};
