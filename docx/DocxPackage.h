#pragma once

#include "docx/PackageWriter.h"
#include "docx/ZipArchive.h"

#include "files/Failure.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <atomic>
#include <optional>

// The zip package of a .docx: reads its main document part with size caps and writes a
// copy in which the parts given are replaced. Every other entry is copied byte for byte,
// and the copy appears under its final name only once complete.
class DocxPackage {
public:
    // Opening fails on a file that is not a zip, has no main document part, whose main
    // part inflates past partSizeLimit() or whose relationships or content types inflate
    // past maxSmallPartSize (checked while reading), and when a stop is requested.
    Result openFile(const QString& path);
    Result openData(const QByteArray& data);
    // Opening reads and inflates in slices and gives up soon after *stop becomes true.
    void setCancelFlag(const std::atomic_bool* stop) { m_stop = stop; }
    bool stopRequested() const { return m_stop && m_stop->load(); }

    const QString& mainPartName() const { return m_mainPartName; } // e.g. "word/document.xml"
    // Hands the main part over to a parser that keeps it, so it is not held twice.
    QByteArray takeMainPart() { return std::move(m_mainPart); }

    enum class PartRead { Ok, Missing, TooLarge, Failed };
    // Reads the part name, inflated, into *data and its entry's name into *entryName. Failed
    // when it is damaged or encrypted or on a stop, with the reason in *failure; TooLarge
    // past limit bytes, checked as for the main part. Every part is read from the archive
    // opened at opening, so not from two threads at once.
    PartRead readPart(const QString& name, qint64 limit, QByteArray* data, QString* entryName,
                      std::optional<Failure>* failure);

    // Writes the package to path with each of parts replaced by what its writer writes (see
    // SaveTarget for what is refused, checked first, PackageWriter for how it is written).
    // On failure nothing is left behind and an existing file at path is untouched; a set
    // *stop ends the save that way, as a Stopped failure.
    Result save(const QString& path, const QVector<PackageWriter::Part>& parts,
                const std::atomic_bool* stop = nullptr) const;

    // The default cap on the uncompressed size of a part we read.
    static constexpr qint64 maxPartSize = qint64(256) * 1024 * 1024;
    static constexpr qint64 maxPackageSize = qint64(1024) * 1024 * 1024;
    // The package's relationships and content types: a few KiB in real documents.
    static constexpr qint64 maxSmallPartSize = qint64(4) * 1024 * 1024;
    // Lets tests exercise the cap without inflating hundreds of MiB.
    void setPartSizeLimit(qint64 bytes) { m_partSizeLimit = bytes; }
    qint64 partSizeLimit() const { return m_partSizeLimit; }

    // The package exactly as read at opening: what the copy is made from.
    const QByteArray& bytes() const { return m_sourceData; }

private:
    void close();

    QByteArray m_sourceData;     // the whole package, kept for the save
    ZipArchive::Owner m_archive; // open on m_sourceData, for the parts read after opening
    QString m_mainPartName;
    QByteArray m_mainPart;
    qint64 m_partSizeLimit = maxPartSize;
    const std::atomic_bool* m_stop = nullptr;
};
