/*
 * Reads a glossary from a comma- or tab-separated UTF-8 file into entries of term, translation and
 * optional target language. readFile() opens the file, read() collects its bytes up to a size
 * limit, and parse() decodes them, splits them into records and checks each one. Faulty records
 * are gathered as line errors rather than ending the parse at the first, but a single one is
 * enough to refuse the whole glossary. Each of the three stages clears the earlier entries and
 * line errors before it starts.
 */
#include "job/GlossaryReader.h"

#include "files/RegularFile.h"
#include "job/FailureText.h"
#include "service/Languages.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTextCodec>

#include <array>
#include <vector>

namespace {

// The targets as the window names them, in the order of DST.
constexpr std::array<const char*, 7> targetLabels = {
    QT_TRANSLATE_NOOP("translatorUI", "中文"),     QT_TRANSLATE_NOOP("translatorUI", "英文"),
    QT_TRANSLATE_NOOP("translatorUI", "日文"),     QT_TRANSLATE_NOOP("translatorUI", "文言文"),
    QT_TRANSLATE_NOOP("translatorUI", "俄语"),     QT_TRANSLATE_NOOP("translatorUI", "韩语"),
    QT_TRANSLATE_NOOP("translatorUI", "繁体中文"),
};

// The label and the code share an index, so targetLabels must keep the order of DST. A code not
// listed there is returned unchanged.
QString labelOf(const QString& code) {
    for (size_t i = 0; i < DST.size(); ++i)
        if (code == QLatin1String(DST[i]))
            return QString::fromUtf8(targetLabels[i]);
    return code;
}

// What a spreadsheet's first row calls its columns, so that it is not read as a term.
bool isHeader(const QStringList& fields) {
    static const QSet<QString> sources = {
        QStringLiteral("term"),
        QStringLiteral("terms"),
        QStringLiteral("source"),
        QStringLiteral("source term"),
        QStringLiteral("src"),
        QString::fromUtf8(QT_TRANSLATE_NOOP("GlossaryReader", "术语")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("GlossaryReader", "原文")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("GlossaryReader", "源术语")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("GlossaryReader", "原词")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("GlossaryReader", "词条")),
    };
    static const QSet<QString> translations = {
        QStringLiteral("translation"),
        QStringLiteral("target"),
        QStringLiteral("target term"),
        QStringLiteral("dst"),
        QString::fromUtf8(QT_TRANSLATE_NOOP("GlossaryReader", "译法")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("GlossaryReader", "译文")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("GlossaryReader", "译名")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("GlossaryReader", "目标术语")),
    };
    // Columns titled by their languages: "中文,英文", "zh,en", "English,Chinese".
    static const QSet<QString> languages = {
        QStringLiteral("english"), QStringLiteral("chinese"), QStringLiteral("japanese"),
        QStringLiteral("korean"),  QStringLiteral("russian"),
    };
    // A single column can't be recognised as a header; such a row goes on to the column count
    // check and is reported there.
    if (fields.size() < 2)
        return false;
    const QString first = fields[0].toLower();
    const QString second = fields[1].toLower();
    if (sources.contains(first) && translations.contains(second))
        return true;
    const auto isLanguage = [](const QString& name) {
        return languages.contains(name) || !GlossaryReader::targetCode(name).isEmpty();
    };
    // Both columns have to name a language, so a row with a language name on one side only is
    // still read as a term. For "zh,en" targetCode() knows both names, and the row is a header.
    return isLanguage(first) && isLanguage(second);
}

// The lines whose bytes are not UTF-8, numbered from 1.
QVector<int> badUtf8Lines(const QByteArray& bytes) {
    // Each line is decoded separately with a fresh state, so damage in one doesn't mark the next.
    // Splitting the bytes at '\n' is sound because in UTF-8 that byte never occurs inside a longer
    // sequence.
    QVector<int> lines;
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    int line = 1;
    int from = 0;
    while (from <= bytes.size()) {
        int end = bytes.indexOf('\n', from);
        if (end < 0)
            end = bytes.size();
        QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
        utf8->toUnicode(bytes.constData() + from, end - from, &state);
        // remainingChars catches a sequence cut short by the end of the line, which the decoder
        // would otherwise still be waiting to complete.
        if (state.invalidChars > 0 || state.remainingChars > 0)
            lines << line;
        ++line;
        from = end + 1;
    }
    return lines;
}

} // namespace

// Accepts a label as the window shows it or a service code in any case, and returns the code as
// DST spells it. An empty result means that the name is no known target, which isHeader() and
// parse() both rely on.
QString GlossaryReader::targetCode(const QString& name) {
    const QString trimmed = name.trimmed();
    for (size_t i = 0; i < DST.size(); ++i) {
        if (trimmed == QString::fromUtf8(targetLabels[i]) ||
            trimmed.compare(QLatin1String(DST[i]), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(DST[i]);
    }
    return QString();
}

// Counts every error but stores only the first maxLineErrors, so messages about the total must use
// m_lineErrorCount and not the size of the list.
void GlossaryReader::addError(int line, const QString& message) {
    ++m_lineErrorCount;
    if (m_lineErrors.size() < maxLineErrors)
        m_lineErrors << LineError{line, message};
}

bool GlossaryReader::readFile(const QString& path) {
    // Cleared before the file is opened, so that a failure to open it leaves nothing from an
    // earlier read.
    m_entries.clear();
    m_lineErrors.clear();
    m_lineErrorCount = 0;
    QFile file;
    const Result opened = RegularFile::openForReading(file, path);
    if (opened)
        return read(file);
    // A glossary's own words for what stands at the name; the system's reason as it is.
    switch (opened.failure().kind) {
    case Failure::Kind::NameMissing:
        m_error = QCoreApplication::translate("GlossaryReader", "找不到这个文件");
        break;
    case Failure::Kind::NameIsFolder:
        m_error = QCoreApplication::translate("GlossaryReader", "这是一个文件夹，不是文件");
        break;
    case Failure::Kind::NameNotRegular:
        m_error = QCoreApplication::translate("GlossaryReader", "这不是普通文件");
        break;
    case Failure::Kind::NameForeignLink:
    case Failure::Kind::NameForeign:
        m_error = QCoreApplication::translate("GlossaryReader", "文件属于其他用户，没有读取");
        break;
    default:
        m_error = FailureText::of(opened.failure());
        break;
    }
    return false;
}

bool GlossaryReader::read(QIODevice& device) {
    m_entries.clear();
    m_lineErrors.clear();
    m_lineErrorCount = 0;
    if (!device.isReadable()) {
        m_error = QCoreApplication::translate("GlossaryReader", "无法读取文件");
        return false;
    }
    // In pieces, since only a piece's own read tells a failure from the end.
    QByteArray bytes;
    std::vector<char> piece(64 * 1024);
    for (;;) {
        const qint64 n = device.read(piece.data(), qint64(piece.size()));
        if (n < 0) {
            m_error = device.errorString();
            return false;
        }
        if (n == 0)
            break;
        bytes.append(piece.data(), int(n));
        // Checked after each piece, so an endless or huge device is given up at most 64 KiB past
        // the limit. A file of exactly maxFileBytes is accepted.
        if (bytes.size() > maxFileBytes) {
            m_error = QCoreApplication::translate("GlossaryReader", "文件过大（超过 %1 MiB）")
                          .arg(maxFileBytes / (1024 * 1024));
            return false;
        }
    }
    return parse(bytes);
}

// Works in two steps: the bytes must decode as UTF-8 without a flaw, then one pass over the text
// splits it into records and checks them. pos and line move together through that pass, including
// through newlines inside quotes, so that reported line numbers match the file.
bool GlossaryReader::parse(const QByteArray& input) {
    m_entries.clear();
    m_lineErrors.clear();
    m_lineErrorCount = 0;
    m_error.clear();

    // Spreadsheet programs put a byte order mark before UTF-8 text.
    const QByteArray bom("\xEF\xBB\xBF");
    // Left in place, the mark would become part of the first field, and a header or first term
    // would not be recognised.
    const QByteArray bytes = input.startsWith(bom) ? input.mid(bom.size()) : input;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        // The decoding of the whole text tells only that something is wrong; the bytes are gone
        // through again to find the lines.
        for (const int line : badUtf8Lines(bytes))
            addError(line, QCoreApplication::translate(
                               "GlossaryReader",
                               "不是 UTF-8 编码的文字（在表格程序中另存为“CSV UTF-8”即可）"));
        m_error =
            QCoreApplication::translate("GlossaryReader", "%n 行有误", nullptr, m_lineErrorCount);
        return false;
    }

    const int size = text.size();
    const QChar* chars = text.constData();
    const QChar quote(QLatin1Char('"'));
    const QChar newline(QLatin1Char('\n'));
    QChar delimiter; // told by the first line that holds anything
    bool headerChecked = false;
    QHash<QString, QVector<int>> byTerm; // entries of one term, for the clashes
    byTerm.reserve(1024);

    int pos = 0;
    int line = 1;
    while (pos < size) {
        // A quoted field can move line on, so errors and entries use the line where the record
        // began.
        const int recordLine = line;
        int lineEnd = text.indexOf(newline, pos);
        if (lineEnd < 0)
            lineEnd = size;
        const QStringRef whole = text.midRef(pos, lineEnd - pos).trimmed();
        // Tested only where a record starts: a blank line or a "#" inside a quoted field is part
        // of that field. Spaces before the "#" don't matter.
        if (whole.isEmpty() || whole.startsWith(QLatin1Char('#'))) {
            pos = lineEnd + 1;
            ++line;
            continue;
        }
        // Decided once for the whole file, and a tab wins over commas: if the first line is "a,
        // b", a tab, then "c", its fields are "a, b" and "c".
        if (delimiter.isNull())
            delimiter = whole.contains(QLatin1Char('\t')) ? QChar(QLatin1Char('\t'))
                                                          : QChar(QLatin1Char(','));

        // One record, which a quoted field may carry over several lines.
        QStringList fields;
        QString field;
        bool quoted = false;   // the field began with a quote
        bool inQuotes = false; // inside that quote now
        bool atFieldStart = true;
        bool atEnd = false; // the text ended inside the record
        for (;;) {
            if (pos >= size) {
                atEnd = true;
                break;
            }
            const QChar c = chars[pos++];
            if (inQuotes) {
                // A doubled quote inside quotes stands for one quote, so the field "a ""b""" ends
                // with a quote character of its own and reads a "b". A quote not followed by
                // another closes the quoted part.
                if (c == quote && pos < size && chars[pos] == quote) {
                    field += quote;
                    ++pos;
                } else if (c == quote) {
                    inQuotes = false;
                } else {
                    // Without this count, the lines after a multi-line field would be reported
                    // with numbers too low.
                    if (c == newline)
                        ++line;
                    field += c;
                }
                continue;
            }
            // Drops the carriage return of a Windows line ending, or one at the very end of the
            // text. Inside quotes it is kept, as that branch has already gone on to the next
            // character.
            if (c == QLatin1Char('\r') && (pos >= size || chars[pos] == newline))
                continue;
            if (c == delimiter || c == newline) {
                // Quotes protect spaces at the edges of a field; an unquoted field loses them.
                fields << (quoted ? field : field.trimmed());
                field.clear();
                quoted = false;
                atFieldStart = true;
                if (c == newline) {
                    ++line;
                    break;
                }
                continue;
            }
            // Only a quote that comes first in its field, spaces aside, opens quoting. In a field
            // like 5" disk it is an ordinary character.
            if (atFieldStart && c == quote) {
                quoted = inQuotes = true;
                field.clear(); // spaces before the quote are not the field's
            } else if (!quoted || !c.isSpace()) {
                // After a closing quote only spaces are expected; anything else is kept.
                field += c;
            }
            if (!c.isSpace())
                atFieldStart = false;
        }
        // The last line may lack a newline, and its final field is then still unsaved. A record
        // that ended at a newline has already stored its last field.
        if (atEnd)
            fields << (quoted ? field : field.trimmed());
        // The open quote has swallowed the rest of the text, so no record is left to go on with.
        if (inQuotes) {
            addError(recordLine,
                     QCoreApplication::translate("GlossaryReader",
                                                 "引号没有配对：从这一行起的引号一直没有结束"));
            break;
        }
        // Spreadsheets pad every row to the widest one.
        while (fields.size() > 2 && fields.last().isEmpty())
            fields.removeLast();

        // Only the first record that is neither blank nor a comment can be a header; the same
        // words further down are read as a term.
        if (!headerChecked) {
            headerChecked = true;
            if (isHeader(fields))
                continue;
        }
        // Padding is cut down to two fields and no further: "a,b,,," passes as two columns, while
        // "a,,," keeps an empty second field and gets the message about a missing translation
        // below.
        if (fields.size() < 2 || fields.size() > 3) {
            addError(recordLine, QCoreApplication::translate(
                                     "GlossaryReader",
                                     "应有两列或三列（术语、译法和可选的目标语言），这一行有 %n 列",
                                     nullptr, int(fields.size())));
            continue;
        }
        GlossaryEntry entry;
        entry.term = fields[0];
        entry.translation = fields[1];
        entry.line = recordLine;
        if (entry.term.isEmpty()) {
            addError(recordLine, QCoreApplication::translate("GlossaryReader", "术语为空"));
            continue;
        }
        if (entry.translation.isEmpty()) {
            addError(recordLine, QCoreApplication::translate("GlossaryReader", "术语“%1”的译法为空")
                                     .arg(entry.term));
            continue;
        }
        // Quoting lets a field hold a newline, but terms and translations have to fit on one line.
        if (entry.term.contains(newline) || entry.translation.contains(newline)) {
            addError(recordLine,
                     QCoreApplication::translate("GlossaryReader", "术语或译法中有换行"));
            continue;
        }
        // An empty third column leaves entry.target empty, which makes the entry apply to every
        // target.
        if (fields.size() == 3 && !fields[2].isEmpty()) {
            entry.target = targetCode(fields[2]);
            if (entry.target.isEmpty()) {
                addError(recordLine, QCoreApplication::translate(
                                         "GlossaryReader",
                                         "第三列“%1”不是可选的目标语言（中文、英文、日文、文言文、"
                                         "俄语、韩语、繁体中文，或 zh、en、jp、wyw、ru、kor、cht）")
                                         .arg(fields[2]));
                continue;
            }
        }
        // Holds the indices of the entries kept so far for exactly this term, so clashes are
        // sought among those alone.
        QVector<int>& same = byTerm[entry.term];
        bool keep = true;
        for (const int j : qAsConst(same)) {
            const GlossaryEntry& earlier = m_entries[j];
            const bool sameTarget = earlier.target == entry.target;
            // Two different named targets never clash: "net" may be translated one way for "en"
            // and another for "jp". An entry without a target meets all of them and has to be
            // compared.
            if (!sameTarget && !earlier.target.isEmpty() && !entry.target.isEmpty())
                continue;
            if (earlier.translation == entry.translation) {
                keep = !sameTarget; // a repeat changes nothing
                continue;
            }
            const QString target = !entry.target.isEmpty() ? entry.target : earlier.target;
            addError(
                recordLine,
                target.isEmpty()
                    ? QCoreApplication::translate("GlossaryReader",
                                                  "术语“%1”在第 %2 行已译为“%3”，这里又译为“%4”")
                          .arg(entry.term)
                          .arg(earlier.line)
                          .arg(earlier.translation, entry.translation)
                    : QCoreApplication::translate(
                          "GlossaryReader", "术语“%1”译成%2时在第 %3 行已译为“%4”，这里又译为“%5”")
                          .arg(entry.term, labelOf(target))
                          .arg(earlier.line)
                          .arg(earlier.translation, entry.translation));
            keep = false;
            break;
        }
        if (!keep)
            continue;
        // Taken before the append, when the size is still the index the new entry will get.
        same << int(m_entries.size());
        m_entries << entry;
    }
    if (m_lineErrorCount > 0) {
        // All or nothing: the caller gets no partial glossary, while the line errors stay to be
        // shown.
        m_entries.clear();
        m_error =
            QCoreApplication::translate("GlossaryReader", "%n 行有误", nullptr, m_lineErrorCount);
        return false;
    }
    // A text with only blank lines, comments or a header also ends here, as a success without
    // entries.
    return true;
}
