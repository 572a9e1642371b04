#pragma once

#include "files/Failure.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

namespace pugi {
class xml_document;
} // namespace pugi

class PartSink;

// One XML part of a document, the main part as much as a header or a note: its entry name,
// the bytes its tree points into, the tree, and whether a write-back changed it. A part that
// is not changed is copied as it was read.
class XmlPart {
public:
    // What the part's tree may cost: limit is what is left of the document's budget, of
    // total; the parse gives up soon after *stop becomes true.
    struct Budget {
        qint64 limit;
        qint64 total;
        const std::atomic_bool* stop;
    };
    enum class Role { Main, Other }; // the main part's errors speak of the text itself

    XmlPart(QString name, QByteArray data, Role role = Role::Other);
    ~XmlPart();
    XmlPart(XmlPart&&) noexcept;
    XmlPart& operator=(XmlPart&&) noexcept;

    // Parses the data in place, within budget, refusing a DTD; the declaration is made to say
    // UTF-8, as the part is written. *used: what the tree costs.
    Result parse(const Budget& budget, qint64* used);

    const QString& name() const { return m_name; }
    qint64 size() const { return m_data.size(); }
    pugi::xml_document& xml() { return *m_xml; }
    const pugi::xml_document& xml() const { return *m_xml; }

    // Set by the write-backs of the paragraphs of this part.
    bool changed() const { return m_changed; }
    void setChanged(bool changed) { m_changed = changed; }

    // The tree as it now stands, as UTF-8, into out; false if out took no more.
    bool write(PartSink& out) const;

    // How pugixml parses a part.
    static const unsigned parseOptions;

private:
    QString m_name;
    QByteArray m_data; // what the tree points into: outlives it
    std::unique_ptr<pugi::xml_document> m_xml;
    Role m_role;
    bool m_changed = false;
};
