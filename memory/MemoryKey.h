#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <utility>

// What an entry of the translation memory is found by. Everything that changes what the
// service answers for a text belongs here: the address it was sent to, the target, the text
// exactly as sent (SentText::of), and options for what else may later change a translation
// (a glossary's term-base switch, say). Empty options are the entries of today: their digest
// is that of the three fields alone, so giving the key a new option never changes an entry
// stored without it.
struct MemoryKey {
    QString service; // the address entries are filed under (ServiceSettings::memoryAddress)
    QString target;  // the service's code of the target language
    QString text;    // the text as sent
    QString options; // empty unless something else changed the translation

    MemoryKey() = default;
    MemoryKey(QString service_, QString target_, QString text_, QString options_ = {})
        : service(std::move(service_))
        , target(std::move(target_))
        , text(std::move(text_))
        , options(std::move(options_)) {}

    // The row id of the entry: the first 64 bits of sha256().
    qint64 digest() const;
    // SHA-256 of the fields, NUL between them, the options only when there are any.
    QByteArray sha256() const;

    // The same service, target and options for another text.
    MemoryKey withText(const QString& other) const { return {service, target, other, options}; }

    friend bool operator==(const MemoryKey& a, const MemoryKey& b) {
        return a.service == b.service && a.target == b.target && a.text == b.text &&
               a.options == b.options;
    }
    friend bool operator!=(const MemoryKey& a, const MemoryKey& b) { return !(a == b); }
};
