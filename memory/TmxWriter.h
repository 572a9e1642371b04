#pragma once

#include <QCoreApplication>
#include <QString>
#include <QXmlStreamWriter>

class QIODevice;

// Writes one language pair of a translation memory as TMX 1.4b, the format CAT tools
// exchange: a header (creationtool, creationtoolversion, segtype "paragraph", o-tmf,
// adminlang, srclang, datatype "plaintext"), then one <tu> per unit with a <tuv xml:lang> per
// language in standard tags, its dates, and a machine translation marked as such
// (<prop type="x-origin">machine</prop>). UTF-8, the five predefined entities and nothing
// else: a unit with a character XML 1.0 does not allow is not written (write() says so).
class TmxWriter {
    Q_DECLARE_TR_FUNCTIONS(TmxWriter)
public:
    // Writes to device, open for writing; the device is the caller's.
    explicit TmxWriter(QIODevice* device);

    // The declaration, <tmx> and the header, for units from sourceTag to targetTag.
    bool begin(const QString& sourceTag, const QString& targetTag);

    struct Unit {
        QString source;
        QString target;
        qint64 created = 0;  // seconds since the epoch; 0: none written
        qint64 lastUsed = 0; // seconds since the epoch; 0: none written
        bool machine = true; // the service's translation, not the user's own
    };
    enum class Written { Yes, NotXml, Failed };
    // One unit. NotXml: it holds a character XML 1.0 cannot carry, and nothing was written.
    Written write(const Unit& unit);

    // Closes the body and the document.
    bool end();

    // Why the device took no more, once a call returned false or Failed.
    QString errorString() const { return m_error; }

    // Whether every character of text is allowed in XML 1.0.
    static bool isXmlText(const QString& text);
    // The TMX form of a time: 20260104T093000Z.
    static QString dateOf(qint64 secsSinceEpoch);

private:
    bool check();
    void writeText(const QString& text);

    QIODevice* m_device;
    QXmlStreamWriter m_xml;
    QString m_sourceTag;
    QString m_targetTag;
    QString m_error;
};
