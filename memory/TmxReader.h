#pragma once

#include <QCoreApplication>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>

class QIODevice;

// Reads the units of a TMX file (1.4 or 1.4b) one after another, never the whole file at
// once. A unit's segments come as plain text: the inline codes bpt, ept, ph, it and ut are
// dropped with what they hold (markup of the original format), hi and sub give their text.
// A file whose DOCTYPE declares anything (entities above all), with another root than <tmx>,
// another version or a fault in its XML is refused, with the line and column of the fault. A
// DOCTYPE that only names the TMX DTD is taken; the DTD is never read.
class TmxReader {
    Q_DECLARE_TR_FUNCTIONS(TmxReader)
public:
    struct Variant {
        QString tag;  // xml:lang (or lang, as TMX 1.1 wrote it)
        QString text; // the segment's plain text, empty when it is too long
        bool tooLong = false;
    };
    // A segment longer than this is not held (no paragraph that long is ever sent).
    static constexpr int maxSegmentChars = 1 << 20;
    struct Unit {
        QString sourceTag; // the unit's srclang, else the header's ("*all*": any)
        QVector<Variant> variants;
        qint64 line = 0; // where the unit starts
    };
    // Called for every unit; reading goes on while it returns true.
    using Each = std::function<bool(const Unit&)>;

    // Reads device to its end. false when the file was refused or a call of each said stop;
    // errorString() then says why (empty for a stop).
    bool read(QIODevice* device, const Each& each);
    // Checked between units: reading ends when it is set.
    void setCancelFlag(const std::atomic_bool* cancel) { m_cancel = cancel; }
    bool cancelled() const { return m_cancelled; }

    QString errorString() const { return m_error; }
    // The header's srclang, once read.
    QString headerSourceTag() const { return m_headerSource; }

private:
    const std::atomic_bool* m_cancel = nullptr;
    bool m_cancelled = false;
    QString m_error;
    QString m_headerSource;
};
