#include "docx/DocxPackage.h"

#include "docx/SaveTarget.h"
#include "docx/StopFlag.h"
#include "docx/ZipArchive.h"
#include "docx/ZipDirectoryCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <pugixml.hpp>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <cstring>

namespace {

const QString kDefaultMainPart = QStringLiteral("word/document.xml");

const char* const kOfficeDocumentRelationships[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
};

const char* const kMainPartContentTypes[] = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml",
    "application/vnd.ms-word.document.macroEnabled.main+xml",
    "application/vnd.ms-word.template.macroEnabledTemplate.main+xml",
};

using Archive = ZipArchive::Owner;
using StopFlag::isSet;
using ZipArchive::errorText;

using Kind = Failure::Kind;

// Password-protected Word files and legacy .doc files are OLE compound files.
bool isCompoundFile(const QByteArray& head) {
    return head.startsWith("\xD0\xCF\x11\xE0");
}

Failure openFailure(int zipError, const QByteArray& head) {
    if (isCompoundFile(head))
        return Failure(Kind::EncryptedOrLegacyDoc);
    switch (zipError) {
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_MEMORY:
        return Failure(Kind::FileUnreadable, {errorText(zipError)});
    default:
        return Failure(Kind::NotZip);
    }
}

enum class ReadStatus { Ok, TooLarge, Encrypted, Failed, Stopped };

bool isEncryptionError(int code) {
    return code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP;
}

// libzip does not enforce an entry's declared size, so the cap is checked both
// against the directory and against what actually comes out of the inflater.
ReadStatus readEntry(zip_t* archive, zip_uint64_t index, qint64 limit, const std::atomic_bool* stop,
                     QByteArray* out, QString* detail) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) {
        *detail = QString::fromUtf8(zip_strerror(archive));
        return ReadStatus::Failed;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return ReadStatus::Encrypted;
    if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(limit))
        return ReadStatus::TooLarge;

    if (isSet(stop))
        return ReadStatus::Stopped;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
        if (isEncryptionError(zip_error_code_zip(zip_get_error(archive))))
            return ReadStatus::Encrypted;
        *detail = QString::fromUtf8(zip_strerror(archive));
        return ReadStatus::Failed;
    }
    // Inflated straight into a buffer of the declared size; past it (a wrong directory),
    // through a slice, up to the cap.
    QByteArray data(int((st.valid & ZIP_STAT_SIZE) ? st.size : 0), Qt::Uninitialized);
    qint64 filled = 0;
    // In slices small enough that a stop is seen between two of them.
    constexpr qint64 slice = 64 * 1024;
    QByteArray overflow;
    for (;;) {
        if (isSet(stop)) {
            zip_fclose(file);
            return ReadStatus::Stopped;
        }
        const bool inPlace = filled < data.size();
        if (!inPlace && overflow.isEmpty())
            overflow.resize(int(slice));
        char* const into = inPlace ? data.data() + filled : overflow.data();
        const zip_int64_t n = zip_fread(
            file, into, zip_uint64_t(inPlace ? qMin(slice, data.size() - filled) : slice));
        if (n < 0) {
            *detail = QString::fromUtf8(zip_file_strerror(file));
            zip_fclose(file);
            return ReadStatus::Failed;
        }
        if (n == 0)
            break;
        if (filled + n > limit) {
            zip_fclose(file);
            return ReadStatus::TooLarge;
        }
        if (!inPlace)
            data.append(overflow.constData(), int(n));
        filled += n;
    }
    data.truncate(int(filled)); // shorter than declared
    // zip_fclose reports a CRC mismatch found at the end of the data.
    if (const int code = zip_fclose(file); code != 0) {
        *detail = errorText(code);
        return ReadStatus::Failed;
    }
    *out = std::move(data);
    return ReadStatus::Ok;
}

zip_int64_t locate(zip_t* archive, const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    const zip_int64_t exact = zip_name_locate(archive, utf8.constData(), 0);
    // Part names in a package compare case-insensitively.
    return exact >= 0 ? exact : zip_name_locate(archive, utf8.constData(), ZIP_FL_NOCASE);
}

// Parses a small package part: Ok with the tree, TooLarge or Stopped, or Failed when it
// is absent or broken. The size cap bounds the tree too: a few MiB of the tiniest
// elements parse into well under a hundred MiB.
ReadStatus loadXmlPart(zip_t* archive, const QString& name, const std::atomic_bool* stop,
                       QByteArray* xml, pugi::xml_document* doc) {
    const zip_int64_t index = locate(archive, name);
    if (index < 0)
        return ReadStatus::Failed;
    QString detail;
    const ReadStatus status =
        readEntry(archive, zip_uint64_t(index), DocxPackage::maxSmallPartSize, stop, xml, &detail);
    if (status != ReadStatus::Ok)
        return status;
    return doc->load_buffer_inplace(xml->data(), size_t(xml->size())) ? ReadStatus::Ok
                                                                      : ReadStatus::Failed;
}

QString localName(const pugi::xml_node& node) {
    const QString name = QString::fromUtf8(node.name());
    return name.mid(name.indexOf(QLatin1Char(':')) + 1);
}

// Relationship targets and part names are URIs relative to the package root.
QString partNameFromUri(const char* uri) {
    const QUrl resolved = QUrl(QStringLiteral("/")).resolved(QUrl(QString::fromUtf8(uri)));
    QString path = resolved.path(QUrl::FullyDecoded);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

template <size_t N> bool isOneOf(const char* value, const char* const (&choices)[N]) {
    for (const char* choice : choices)
        if (qstrcmp(value, choice) == 0)
            return true;
    return false;
}

const QString kRelationshipsPart = QStringLiteral("_rels/.rels");
const QString kContentTypesPart = QStringLiteral("[Content_Types].xml");

// The main part named by a small part; empty when it names none or cannot be read.
using MainPartPointer = QString (*)(const pugi::xml_document&);

QString mainPartFromRelationships(const pugi::xml_document& rels) {
    for (const pugi::xml_node rel : rels.document_element().children()) {
        if (localName(rel) == QLatin1String("Relationship") &&
            isOneOf(rel.attribute("Type").value(), kOfficeDocumentRelationships) &&
            qstrcmp(rel.attribute("TargetMode").value(), "External") != 0)
            return partNameFromUri(rel.attribute("Target").value());
    }
    return {};
}

QString mainPartFromContentTypes(const pugi::xml_document& types) {
    for (const pugi::xml_node entry : types.document_element().children()) {
        if (localName(entry) == QLatin1String("Override") &&
            isOneOf(entry.attribute("ContentType").value(), kMainPartContentTypes))
            return partNameFromUri(entry.attribute("PartName").value());
    }
    return {};
}

struct MainPart {
    QString name;
    QByteArray data;
};

const Failure openingStopped(Kind::OpeningStopped);

QString bytesText(qint64 bytes) {
    return QString::number(bytes);
}

Result loadMainPart(zip_t* archive, qint64 limit, const std::atomic_bool* stop, MainPart* part) {
    QStringList candidates;
    const struct {
        const QString& name;
        MainPartPointer pointer;
    } smallParts[] = {{kRelationshipsPart, &mainPartFromRelationships},
                      {kContentTypesPart, &mainPartFromContentTypes}};
    for (const auto& small : smallParts) {
        QByteArray xml;
        pugi::xml_document doc;
        switch (loadXmlPart(archive, small.name, stop, &xml, &doc)) {
        case ReadStatus::Ok:
            if (const QString name = small.pointer(doc); !name.isEmpty())
                candidates << name;
            break;
        case ReadStatus::TooLarge:
            return Failure(Kind::StructurePartTooLarge,
                           {small.name, bytesText(DocxPackage::maxSmallPartSize)});
        case ReadStatus::Stopped:
            return openingStopped;
        case ReadStatus::Encrypted:
        case ReadStatus::Failed:
            break; // absent or broken: the next source names the main part
        }
    }
    if (!candidates.contains(kDefaultMainPart))
        candidates << kDefaultMainPart;
    candidates.removeDuplicates();

    zip_int64_t index = -1;
    for (const QString& name : qAsConst(candidates))
        if ((index = locate(archive, name)) >= 0)
            break;
    if (index < 0)
        return Failure(Kind::MainPartMissing, {candidates.first()});

    part->name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(index), 0));
    QString detail;
    switch (readEntry(archive, zip_uint64_t(index), limit, stop, &part->data, &detail)) {
    case ReadStatus::Ok:
        break;
    case ReadStatus::TooLarge:
        return Failure(Kind::MainPartTooLarge, {bytesText(limit)});
    case ReadStatus::Encrypted:
        return Failure(Kind::Encrypted);
    case ReadStatus::Failed:
        return Failure(Kind::MainPartDamaged, {part->name, detail});
    case ReadStatus::Stopped:
        return openingStopped;
    }
    return {};
}

// Opens data read-only; null with the libzip error code on failure.
Archive openArchive(const QByteArray& data, int flags, int* code) {
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t* source =
        zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &zipError);
    Archive archive(source ? zip_open_from_source(source, flags | ZIP_RDONLY, &zipError) : nullptr);
    *code = zip_error_code_zip(&zipError);
    zip_error_fini(&zipError);
    if (!archive)
        zip_source_free(source);
    return archive;
}

// A package full of pictures is tens of MiB: huge pages spare the read most of its page
// faults. A hint only.
void adviseLargePages(QByteArray* data) {
#ifdef MADV_HUGEPAGE
    constexpr quintptr hugePage = 2 * 1024 * 1024;
    if (data->size() < int(4 * hugePage))
        return;
    const quintptr begin = (quintptr(data->data()) + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (quintptr(data->data()) + quintptr(data->size())) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint only
#else
    Q_UNUSED(data)
#endif
}

} // namespace

void DocxPackage::close() {
    m_archive.reset(); // before the bytes it reads
    m_sourceData.clear();
    m_mainPartName.clear();
    m_mainPart.clear();
}

Result DocxPackage::openFile(const QString& path) {
    close();

    const QFileInfo info(path);
    if (!info.exists())
        return Failure(Kind::FileMissing, {path});
    if (info.isDir())
        return Failure(Kind::PathIsFolder, {path});
    if (!info.isFile())
        return Failure(Kind::PathNotRegular, {path});
    const auto tooLarge = [] {
        return Failure(Kind::FileTooLarge, {bytesText(maxPackageSize)});
    };
    QFile file(path);
    const auto unreadable = [&file] {
        return Failure(Kind::FileUnreadable, {file.errorString()});
    };
    // The package is held in memory until the save.
    if (info.size() > maxPackageSize)
        return tooLarge();
    if (!file.open(QIODevice::ReadOnly))
        return unreadable();
    // The whole package is read now, so the copy saved at the end does not depend on
    // the file staying as it was (a user may well save it from a word processor meanwhile).
    // In slices, so that a stop is seen while a large file comes off a slow disk; straight
    // into the buffer that keeps it.
    constexpr qint64 slice = 4 * 1024 * 1024;
    QByteArray data(int(info.size()), Qt::Uninitialized);
    adviseLargePages(&data);
    qint64 filled = 0;
    for (;;) {
        if (filled == data.size()) {
            char probe; // grown since it was measured?
            const qint64 n = file.read(&probe, 1);
            if (n < 0)
                return unreadable();
            if (n == 0)
                break;
            if (filled + 1 > maxPackageSize)
                return tooLarge();
            data.resize(int(qMin(maxPackageSize, filled + slice)));
            data[int(filled++)] = probe;
            continue;
        }
        const qint64 n = file.read(data.data() + filled, qMin(slice, data.size() - filled));
        if (n < 0)
            return unreadable();
        if (n == 0)
            break;
        filled += n;
        if (stopRequested())
            return openingStopped;
    }
    data.truncate(int(filled)); // shrunk since it was measured, or grew
    return openData(data);
}

Result DocxPackage::openData(const QByteArray& data) {
    close();

    if (data.isEmpty())
        return Failure(Kind::FileEmpty);
    if (stopRequested())
        return openingStopped;
    if (Result sized = ZipDirectoryCheck::sizeFault(data); !sized)
        return sized;
    int code = ZIP_ER_OK;
    // Without libzip's consistency check, which refuses valid packages (data descriptors,
    // zip -fz) and lets others through that readers read differently: ZipDirectoryCheck
    // decides instead, on the bytes libzip has just accepted.
    Archive archive = openArchive(data, 0, &code);
    if (!archive)
        return openFailure(code, data.left(8));
    if (Result oneReading = ZipDirectoryCheck::fault(data); !oneReading)
        return oneReading;
    MainPart part;
    if (Result loaded = loadMainPart(archive.get(), m_partSizeLimit, m_stop, &part); !loaded)
        return loaded;
    // The archive reads data's bytes, which m_sourceData now shares and never changes.
    m_sourceData = data;
    m_archive = std::move(archive);
    m_mainPartName = part.name;
    m_mainPart = std::move(part.data);
    return {};
}

DocxPackage::PartRead DocxPackage::readPart(const QString& name, qint64 limit, QByteArray* data,
                                            QString* entryName, std::optional<Failure>* failure) {
    if (!m_archive) {
        *failure = Failure(Kind::NotOpen);
        return PartRead::Failed;
    }
    const zip_int64_t index = locate(m_archive.get(), name);
    if (index < 0)
        return PartRead::Missing;
    *entryName = QString::fromUtf8(zip_get_name(m_archive.get(), zip_uint64_t(index), 0));
    QString detail;
    switch (readEntry(m_archive.get(), zip_uint64_t(index), limit, m_stop, data, &detail)) {
    case ReadStatus::Ok:
        return PartRead::Ok;
    case ReadStatus::TooLarge:
        return PartRead::TooLarge;
    case ReadStatus::Encrypted:
        *failure = Failure(Kind::Encrypted);
        break;
    case ReadStatus::Failed:
        *failure = Failure(Kind::PartDamaged, {*entryName, detail});
        break;
    case ReadStatus::Stopped:
        *failure = openingStopped;
        break;
    }
    return PartRead::Failed;
}

Result DocxPackage::save(const QString& path, const QVector<PackageWriter::Part>& parts,
                         const std::atomic_bool* stop) const {
    if (m_mainPartName.isEmpty())
        return Failure(Kind::NotOpen);
    if (Result writable = SaveTarget::check(path, QString()); !writable)
        return writable;
    SaveTarget::removeLeftovers(path);
    return PackageWriter::write(m_sourceData, parts, path, stop);
}
