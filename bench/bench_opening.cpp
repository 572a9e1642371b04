// What opening costs at the document limits: peak memory of hostile packages (each opened
// in a child process of its own), time to open and parse the largest main parts allowed,
// and how soon opening returns once a stop is requested.
#include "docx/DocxPackage.h"
#include "docx/WordDocument.h"
#include "docx/XmlParseBudget.h"
#include "hardening/HostileZip.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"
#include "support/SystemProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pugixml.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using SystemProbe::peakResidentKib;

namespace {

using Clock = std::chrono::steady_clock;

// Clock is steady_clock, so setting the system time during a run cannot bend a measurement.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// head and tail go inside the body, around the repeated unit, so tail has to close whatever head
// opens: the text case passes <w:p><w:r><w:t> as head and the three closing tags as tail.
QByteArray mainPart(const QByteArray& head, const QByteArray& unit, quint32 chunks,
                    const QByteArray& tail) {
    return HostileZip::repeatedPart("word/document.xml", DocxBuilder::documentHead() + head, unit,
                                    chunks, tail + DocxBuilder::documentTail());
}

// One package held as bytes: peakMemory writes it to disk for a child process, while the timing
// functions open it straight from memory. The name labels the printed row.
struct Case {
    const char* name;
    QByteArray package;
};

// main takes the largest tree as index 6 and the longest text as index 7 for the timings, so a
// case added or moved ahead of them shifts what gets timed.
std::vector<Case> hostileCases() {
    // Turns the tree limit into whole chunks: bytes divided by nodeBytes gives nodes, one for each
    // <w:p/>, and dividing by the units in a chunk gives chunks. Rounding down and dropping one
    // more chunk leaves room for the nodes around the paragraphs, so this case stays just under
    // the limit.
    const quint32 largestTree = quint32(WordDocument::maxTreeBytes / XmlParseBudget::nodeBytes /
                                        HostileZip::unitsPerChunk("<w:p/>")) -
                                1;
    return {
        {"255 MiB of <w:p/>", mainPart({}, "<w:p/>", 255, {})},
        {"255 MiB of attributes", mainPart({}, R"(<w:p a="" b="" c=""/>)", 255, {})},
        {"40 MiB of <w:p/>x (parser stops)", mainPart({}, "<w:p/>x", 40, {})},
        {"255 MiB _rels/.rels of <a/>", HostileZip::repeatedPart("_rels/.rels", "<Relationships>",
                                                                 "<a/>", 255, "</Relationships>")},
        {"255 MiB [Content_Types].xml of <a/>",
         HostileZip::repeatedPart("[Content_Types].xml", "<Types>", "<a/>", 255, "</Types>")},
        {"3 GiB of spaces", HostileZip::bomb(quint32(3072) * HostileZip::chunkSize)},
        {"largest tree allowed (8.2 M <w:p/>)", mainPart({}, "<w:p/>", largestTree, {})},
        {"250 MiB of text in one paragraph",
         mainPart("<w:p><w:r><w:t>", "a", 250, "</w:t></w:r></w:p>")},
    };
}

// The child: opens one document, reads every paragraph's text, prints the outcome.
int openChild(const char* path) {
    WordDocument document;
    QString error;
    QByteArray outcome;
    // A refusal is an outcome like any other: its message is printed in place of the counts and
    // the exit code stays 0.
    if (succeeded(document.open(QString::fromLocal8Bit(path)), &error)) {
        qint64 paragraphs = 0, bytes = 0;
        // Walking the paragraphs comes before the peak is read, so what reading them costs is part
        // of the figure.
        for (const Paragraph p : document.paragraphs()) {
            ++paragraphs;
            bytes += p.textBytes();
        }
        outcome = QByteArray::number(paragraphs) + " paragraphs, " + QByteArray::number(bytes) +
                  " bytes of text";
    } else {
        outcome = error.toUtf8();
    }
    // The tab separates the two fields because the outcome itself contains spaces; peakMemory
    // splits on it.
    std::printf("%ld\t%s\n", peakResidentKib(), outcome.constData());
    return 0;
}

bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    // write returns the number of bytes taken, or -1 on an error, so a short write fails here just
    // as a file that cannot be opened does.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

void peakMemory(const std::vector<Case>& cases, const QTemporaryDir& dir) {
    std::printf("peak resident memory of a process that opens the package and reads every "
                "paragraph\n%-40s %10s %9s  %s\n",
                "package", "zip KiB", "peak MiB", "outcome");
    // A process's peak never falls, so measuring two cases in one process would give the smaller
    // one the larger one's figure. Hence a new child for each case. They run one after another,
    // which lets them share one file name.
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("case.docx"));
        if (!writeFile(path, c.package))
            return;
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open"), path});
        child.waitForFinished(600000);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split('\t');
        // value() gives an empty array for a field that is not there, so a child that died without
        // printing shows as 0.0 MiB with a blank outcome, and the table goes on.
        std::printf("%-40s %10lld %9.1f  %s\n", c.name, qint64(c.package.size()) / 1024,
                    fields.value(0).toDouble() / 1024, fields.value(1).constData());
    }
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: for 1, 2,
// 3, 4 the index is 4 / 2 = 2 and the result 3. No values give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Times the stages of opening one by one on the same bytes, then the whole opening through
// WordDocument, so the last column can be set against the first three.
void openingTimes(const char* name, const QByteArray& package) {
    DocxPackage zip;
    QString error;
    std::vector<double> inflate, estimate, parse, open;
    for (int pass = 0; pass < 3; ++pass) {
        auto start = Clock::now();
        if (!succeeded(zip.openData(package), &error)) {
            std::printf("%s: %s\n", name, qPrintable(error));
            return;
        }
        inflate.push_back(msSince(start));
        QByteArray xml = zip.takeMainPart();
        start = Clock::now();
        // The estimate has to come before the parse: load_buffer_inplace writes into the buffer,
        // after which xml no longer holds the original text.
        XmlParseBudget::estimate(xml.constData(), size_t(xml.size()), nullptr);
        estimate.push_back(msSince(start));
        {
            // The tree points into xml, which must outlive it. The inner scope frees the tree
            // before the whole opening is timed, so two large trees are never held at once and
            // freeing this one enters no figure.
            pugi::xml_document tree;
            start = Clock::now();
            tree.load_buffer_inplace(xml.data(), size_t(xml.size()), WordDocument::parseOptions);
            parse.push_back(msSince(start));
        }
        WordDocument document;
        start = Clock::now();
        if (!succeeded(document.openData(package), &error))
            std::printf("%s: %s\n", name, qPrintable(error));
        open.push_back(msSince(start));
    }
    std::printf("%-40s %9.1f %9.1f %9.1f %9.1f\n", name, median(inflate), median(estimate),
                median(parse), median(open));
}

// Requests a stop delay after opening began; returns how long opening then took to return.
double stopLatency(const QByteArray& package, double delayMs, bool* stoppedInTime) {
    std::atomic_bool stop{false};
    Clock::time_point stoppedAt{};
    WordDocument document;
    document.setCancelFlag(&stop);
    const Clock::time_point start = Clock::now();
    std::thread stopper([&] {
        // The wait is counted from start, not from when the thread gets going, so the time taken
        // to create the thread does not push the stop later.
        std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(delayMs));
        // Noted before the flag is raised, so the latency covers all the time in which the opening
        // could have seen it. The plain variable is read only after join, which makes that read
        // free of a race.
        stoppedAt = Clock::now();
        stop = true;
    });
    QString error;
    const bool opened = succeeded(document.openData(package), &error);
    // Taken before join, or a stop that comes after the opening ended would add its remaining
    // sleep to the result. In that case the result is negative: returning at 90 ms with a stop at
    // 97 ms gives -7.
    const Clock::time_point returned = Clock::now();
    stopper.join();
    *stoppedInTime = !opened;
    // Any failure to open counts as stopped, so the package must be one that opens when left
    // alone.
    return std::chrono::duration<double, std::milli>(returned - stoppedAt).count();
}

void stopLatencies(const char* name, const QByteArray& package, double openMs) {
    std::vector<double> latencies;
    int finishedFirst = 0;
    // Steps through the opening in fortieths: for 400 ms the stops come at 0, 10, 20 and so on up
    // to 390 ms. Each one opens the package afresh. An opening that runs faster than openMs can
    // end before a late stop; that one is counted apart, since its latency means nothing.
    for (double delay = 0; delay < openMs; delay += openMs / 40) {
        bool stopped = false;
        const double latency = stopLatency(package, delay, &stopped);
        if (stopped)
            latencies.push_back(latency);
        else
            ++finishedFirst;
    }
    // max_element on an empty vector returns end(), which must not be dereferenced, hence the
    // test; median handles the empty case itself.
    std::printf("%-40s %6zu stops: median %6.2f ms, max %6.2f ms (%d came after opening)\n", name,
                latencies.size(), median(latencies),
                latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()),
                finishedFirst);
}

// The relationships part naming count headers, "word/header<i>.xml" with Id "rIdH<i>".
QByteArray headerRelationships(int count) {
    QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/)"
                     R"(relationships">)";
    // For i = 7 this gives Id rIdH7 and target header7.xml, which is relative to the main part and
    // so means word/header7.xml.
    for (int i = 0; i < count; ++i)
        xml += R"(<Relationship Id="rIdH)" + QByteArray::number(i) +
               R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)"
               R"(header" Target="header)" +
               QByteArray::number(i) + R"(.xml"/>)";
    return xml + "</Relationships>";
}

// relationships headers the package lacks, and references section references in the body that
// name none of them.
QByteArray referenceFlood(int relationships, int references) {
    QString body = QStringLiteral("<w:p><w:pPr><w:sectPr>");
    const QString reference = QStringLiteral(R"(<w:headerReference w:type="default" r:id="x"/>)");
    // One reference is 46 characters, so 2,000,000 of them make 92 million, about 184 MB as
    // UTF-16. Reserving once avoids copying that while it grows; the extra 64 covers the 25
    // characters of closing tags.
    body.reserve(body.size() + reference.size() * references + 64);
    for (int i = 0; i < references; ++i)
        body += reference;
    body += QStringLiteral("</w:sectPr></w:pPr></w:p>");
    return DocxBuilder::build(
        body, {{"word/_rels/document.xml.rels", headerRelationships(relationships)}});
}

// parts small headers, each named by a relationship and present.
QByteArray partFlood(int parts) {
    QMap<QString, QByteArray> headers;
    for (int i = 0; i < parts; ++i)
        headers.insert(QStringLiteral("word/header%1.xml").arg(i),
                       R"(<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/)"
                       R"(2006/main"><w:p><w:r><w:t>Header )" +
                           QByteArray::number(i) + "</w:t></w:r></w:p></w:hdr>");
    return DocxBuilder::build(DocxBuilder::paragraph(QStringLiteral("Body")), headers);
}

// Opens the package and its stories; the outcome, and the milliseconds it took.
QByteArray openWhole(const QByteArray& package, const std::atomic_bool* stop, double* ms) {
    WordDocument document;
    // The flag is set before anything is opened so that it covers the main part and the stories
    // alike. A null pointer stands for a run that is not to be stopped.
    document.setCancelFlag(stop);
    QString error;
    QStringList missing;
    const Clock::time_point start = Clock::now();
    // The stories are opened only if the main part was, and error holds the message of whichever
    // step failed. The time is stored on failure too, because storyFloods derives its stop moment
    // from it.
    const bool opened = succeeded(document.openData(package), &error) &&
                        succeeded(document.openStories(&missing), &error);
    *ms = msSince(start);
    if (!opened)
        return error.toUtf8();
    return QByteArray::number(document.units().size()) + " units, " +
           QByteArray::number(missing.size()) + " parts missing";
}

void storyFloods(const QList<QByteArray>& which) {
    // Holds a function instead of the bytes, so a flood that is not selected is never built and
    // only one package is in memory at a time.
    struct Flood {
        QByteArray name;
        std::function<QByteArray()> make;
    };
    const std::vector<Flood> floods = {
        {"refs-2000x200000",
         [] {
             return referenceFlood(2000, 200000);
         }},
        {"refs-20000x2000000",
         [] {
             return referenceFlood(20000, 2000000);
         }},
        {"refs-10000x2000000",
         [] {
             return referenceFlood(10000, 2000000);
         }},
        {"parts-2000",
         [] {
             return partFlood(2000);
         }},
        {"parts-8000",
         [] {
             return partFlood(8000);
         }},
    };
    std::printf("%-24s %9s %10s %10s  %s\n", "package", "zip KiB", "open ms", "stop ms", "outcome");
    for (const Flood& flood : floods) {
        // An empty list selects every flood; a name that matches none of them is passed over
        // silently.
        if (!which.isEmpty() && !which.contains(flood.name))
            continue;
        const QByteArray package = flood.make();
        double ms = 0;
        const QByteArray outcome = openWhole(package, nullptr, &ms);
        // A stop halfway through the opening: how long until it returns.
        std::atomic_bool stop{false};
        Clock::time_point stoppedAt{};
        std::thread stopper([&] {
            // Half the time of the undisturbed run just made: after 800 ms the stop comes at 400
            // ms. If the second run ends before that, the stop column shows a negative number.
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms / 2));
            stoppedAt = Clock::now();
            stop = true;
        });
        double stoppedMs = 0;
        openWhole(package, &stop, &stoppedMs);
        const Clock::time_point returned = Clock::now();
        stopper.join();
        std::printf("%-24s %9lld %10.1f %10.1f  %s\n", flood.name.constData(),
                    qint64(package.size()) / 1024, ms,
                    std::chrono::duration<double, std::milli>(returned - stoppedAt).count(),
                    outcome.constData());
        // Output to a file or pipe is buffered in blocks; flushing shows each row as soon as its
        // flood is done.
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The program starts itself with --open for each case, so this test stands ahead of building
    // the packages: they would otherwise count towards the child's peak.
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0)
        return openChild(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "--stories") == 0) {
        QList<QByteArray> which;
        for (int i = 2; i < argc; ++i)
            which << argv[i];
        storyFloods(which);
        return 0;
    }
    QTemporaryDir dir;
    const std::vector<Case> cases = hostileCases();
    peakMemory(cases, dir);

    std::printf("\nmedian milliseconds of 3 passes\n%-40s %9s %9s %9s %9s\n", "main part",
                "inflate", "estimate", "parse", "open");
    const Case& largestTree = cases[6];
    const Case& longestText = cases[7];
    openingTimes(largestTree.name, largestTree.package);
    openingTimes(longestText.name, longestText.package);

    std::printf("\nstop requested at 40 moments spread over the opening; time until it returns\n");
    for (const Case* c : {&largestTree, &longestText}) {
        WordDocument document;
        QString error;
        const Clock::time_point start = Clock::now();
        // One undisturbed opening sets the span over which stopLatencies spreads its stops.
        succeeded(document.openData(c->package), &error);
        stopLatencies(c->name, c->package, msSince(start));
    }

    std::printf("\nthe whole document opened (the box ticked): floods of story references and "
                "parts, and a stop requested halfway\n");
    storyFloods({});
    return 0;
}
