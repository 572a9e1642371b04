#pragma once

#include <QCoreApplication>
#include <QString>

// A folder of this program's that only this user can reach: where the translation memory and
// the locks of the copies being written live.
class PrivateFolder {
    Q_DECLARE_TR_FUNCTIONS(PrivateFolder)
public:
    // Creates path 0700 if it is missing (the folders above it as usual) and takes it only
    // when it is a real folder, not a link, owned by this user; one with access for others is
    // made 0700 through a descriptor that is checked to be the folder seen. Otherwise false
    // with a short Chinese reason in *reason (if given).
    static bool prepare(const QString& path, QString* reason = nullptr);
};
