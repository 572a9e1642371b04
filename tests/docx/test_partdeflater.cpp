#include "docx/PartDeflater.h"
#include "support/DocxBuilder.h"

#include <QtTest>

#include <zlib.h>

namespace {

// Inflates a raw deflate stream given in pieces; empty with *ok false if it is not one
// complete stream.
QByteArray inflatePieces(const std::vector<QByteArray>& pieces, qint64 expectedSize, bool* ok) {
    z_stream stream{};
    *ok = inflateInit2(&stream, -15) == Z_OK;
    QByteArray out(int(expectedSize) + 1, Qt::Uninitialized); // room to see a longer result
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    int result = Z_OK;
    for (size_t i = 0; *ok && i < pieces.size() && result != Z_STREAM_END; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pieces[i].constData()));
        stream.avail_in = uInt(pieces[i].size());
        result = inflate(&stream, Z_NO_FLUSH);
        *ok = result == Z_OK || result == Z_STREAM_END;
    }
    *ok = *ok && result == Z_STREAM_END && stream.avail_in == 0;
    out.resize(int(stream.total_out));
    inflateEnd(&stream);
    return out;
}

// Markup of runs made of words from a vocabulary of random words: like a document's text,
// it repeats at a distance, so a piece compresses well only with the text before it.
QByteArray markup(int size) {
    QRandomGenerator random(11);
    QVector<QByteArray> words(800);
    for (QByteArray& word : words)
        for (int n = 3 + random.bounded(8); n > 0; --n)
            word += char('a' + random.bounded(26));
    QByteArray text;
    while (text.size() < size) {
        text += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">";
        for (int n = 5 + random.bounded(20); n > 0; --n)
            text += words[random.bounded(words.size())] + ' ';
        text += "</w:t></w:r></w:p>";
    }
    text.truncate(size);
    return text;
}

} // namespace

class TestPartDeflater : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void sizeNearOnePass();
    void stop_data();
    void stop();
};

void TestPartDeflater::roundTrip_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("writeSize"); // how much each append hands over

    const int piece = PartDeflater::pieceBytes;
    QTest::newRow("empty") << QByteArray() << 1;
    QTest::newRow("one byte") << QByteArray("x") << 1;
    QTest::newRow("a piece less one") << markup(piece - 1) << 4096;
    QTest::newRow("exactly a piece") << markup(piece) << 4096;
    QTest::newRow("a piece and one byte") << markup(piece + 1) << 4096;
    QTest::newRow("many pieces, odd writes") << markup(9 * piece + 17) << 10007;
    QTest::newRow("one write of many pieces") << markup(5 * piece + 3) << 5 * piece + 3;
    QTest::newRow("incompressible") << DocxBuilder::randomBytes(3 * piece + 5, 7) << 65536;
}

void TestPartDeflater::roundTrip() {
    QFETCH(QByteArray, content);
    QFETCH(int, writeSize);

    PartDeflater deflater;
    for (int at = 0; at < content.size(); at += writeSize)
        QVERIFY(deflater.append(content.constData() + at,
                                size_t(qMin(writeSize, content.size() - at))));
    DeflatedPart part;
    QVERIFY(deflater.finish(&part));

    QCOMPARE(part.size, quint64(content.size()));
    QCOMPARE(part.crc, quint32(crc32(0, reinterpret_cast<const Bytef*>(content.constData()),
                                     uInt(content.size()))));
    quint64 deflated = 0;
    for (const QByteArray& p : part.pieces)
        deflated += quint64(p.size());
    QCOMPARE(part.deflatedSize, deflated);
    bool ok = false;
    const QByteArray inflated = inflatePieces(part.pieces, content.size(), &ok);
    QVERIFY(ok);
    QVERIFY(inflated == content);
}

// Priming each piece with the text before it keeps the stream as small as one zlib pass.
void TestPartDeflater::sizeNearOnePass() {
    const QByteArray content = markup(12 * PartDeflater::pieceBytes);
    PartDeflater deflater;
    QVERIFY(deflater.append(content.constData(), size_t(content.size())));
    DeflatedPart part;
    QVERIFY(deflater.finish(&part));

    QByteArray single(int(compressBound(uLong(content.size()))), Qt::Uninitialized);
    z_stream stream{};
    QCOMPARE(deflateInit2(&stream, PartDeflater::level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY),
             Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    stream.avail_in = uInt(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(single.data());
    stream.avail_out = uInt(single.size());
    QCOMPARE(deflate(&stream, Z_FINISH), Z_STREAM_END);
    const double onePass = double(stream.total_out);
    deflateEnd(&stream);
    QVERIFY2(double(part.deflatedSize) < onePass * 1.02,
             qPrintable(QStringLiteral("%1 bytes in pieces, %2 in one pass")
                            .arg(part.deflatedSize)
                            .arg(onePass)));
}

void TestPartDeflater::stop_data() {
    QTest::addColumn<int>("before"); // bytes appended before the stop
    QTest::newRow("before anything") << 0;
    QTest::newRow("with pieces in flight") << 6 * PartDeflater::pieceBytes + 100;
}

void TestPartDeflater::stop() {
    QFETCH(int, before);
    std::atomic_bool stop{false};
    PartDeflater deflater(&stop);
    const QByteArray content = markup(before);
    QVERIFY(deflater.append(content.constData(), size_t(content.size())));
    stop = true;
    QVERIFY(!deflater.append("<w:p/>", 6));
    DeflatedPart part;
    QVERIFY(!deflater.finish(&part));
    QVERIFY(deflater.stopped());
    QVERIFY(part.pieces.empty());
}

QTEST_GUILESS_MAIN(TestPartDeflater)
#include "test_partdeflater.moc"
