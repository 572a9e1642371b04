#include "memory/MemoryKey.h"

#include <QCryptographicHash>
#include <QtEndian>

qint64 MemoryKey::digest() const {
    // One descent of the table's tree finds an entry by it, and no index holds the texts a
    // second time. Two keys sharing a digest would only replace one another; the fields are
    // compared on lookup.
    return qFromLittleEndian<qint64>(sha256().constData());
}

QByteArray MemoryKey::sha256() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(service.toUtf8());
    hash.addData("\0", 1);
    hash.addData(target.toUtf8());
    hash.addData("\0", 1);
    hash.addData(text.toUtf8());
    if (!options.isEmpty()) {
        hash.addData("\0", 1);
        hash.addData(options.toUtf8());
    }
    return hash.result();
}
