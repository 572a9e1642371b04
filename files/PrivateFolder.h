#pragma once

#include "files/Failure.h"

#include <QString>

// A folder of this program's that only this user can reach: where the translation memory and
// the locks of the copies being written live.
class PrivateFolder {
public:
    // Creates path 0700 if it is missing (the folders above it as usual) and takes it only
    // when it is a real folder, not a link, owned by this user; one with access for others is
    // made 0700 through a descriptor that is checked to be the folder seen. Otherwise the
    // failure says why.
    static Result prepare(const QString& path);

    // A file of such a folder, for the user alone: taken only when it is a regular file, no
    // link (symbolic or hard), owned by this user; one with access for others is made 0600
    // through a descriptor checked to be the file seen. Missing, it is created 0600 when
    // create is set (another process creating it at the same moment is no failure) and
    // otherwise fine as it is. The failure says why not.
    static Result prepareFile(const QString& path, bool create);

    // Whether path is a folder, no link, of this user's, that nobody else may write to: what
    // such a folder holds was put there by this user (the previous version's journals).
    static bool isUnwritableByOthers(const QString& path);
};
