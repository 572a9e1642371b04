// make-mode-examples: translates one small sample document in both modes against the
// local stand-in (with a phrasebook, so the result reads like a real translation) and
// leaves input.docx, bilingual.docx and single.docx in the given folder, for the
// pictures in the README. With the whole document ticked it also translates a report of
// three pages whose footer reads "Page X of Y" (report-bilingual.docx, report-single.docx)
// and each further .docx given, as <name>-bilingual.docx and <name>-single.docx.
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {
const QString heading = QStringLiteral("季度工作报告");
// sampleBody() cuts this sentence by position: characters 0 to 9 come before "v2.0", 10 to 13 are
// the version, and the rest starts at 14. A change of wording before the version must move those
// offsets too.
const QString first = QStringLiteral("本季度，团队完成了 v2.0 的开发与测试。");
const QString second = QStringLiteral("下一阶段，我们将重点提升产品的稳定性和用户体验。");

// properties is a complete w:rPr element, or empty for default formatting. The text is escaped for
// XML, and both values go in through one arg() call, so a "%1" inside the text is not taken for a
// placeholder.
QString run(const QString& text, const QString& properties) {
    return QStringLiteral("<w:r>%1<w:t xml:space=\"preserve\">%2</w:t></w:r>")
        .arg(properties, text.toHtmlEscaped());
}

// Three paragraphs: a centred bold heading at 18 pt (w:sz counts half-points, so 36), then first
// split into three runs, then second in a single run. The pieces of first must join to exactly
// that string, because the phrasebook in main() is keyed by it.
QString sampleBody() {
    return QStringLiteral("<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>%1</w:p>")
               .arg(run(heading, QStringLiteral("<w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr>"))) +
           // A version number in its own formatting, which the translation holds unchanged.
           QStringLiteral("<w:p>%1%2%3</w:p>")
               .arg(run(first.left(10), QString()),
                    run(QStringLiteral("v2.0"),
                        QStringLiteral("<w:rPr><w:b/><w:color w:val=\"1F4E79\"/></w:rPr>")),
                    run(first.mid(14), QString())) +
           QStringLiteral("<w:p>%1</w:p>").arg(run(second, QString()));
}

// A complex field takes five runs in fixed order: begin, instruction, separate, stored result,
// end. Unlike in run(), nothing is escaped here, so both arguments must already be valid as XML
// text.
QString field(const QString& instruction, const QString& result) {
    return QStringLiteral(
               "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
               "xml:space=\"preserve\"> %1 </w:instrText></w:r><w:r><w:fldChar "
               "w:fldCharType=\"separate\"/></w:r><w:r><w:t>%2</w:t></w:r><w:r><w:fldChar "
               "w:fldCharType=\"end\"/></w:r>")
        .arg(instruction, result);
}

// What the footer built in report() reads once its three text runs and the stored results 1 and 3
// are joined. It is a phrasebook key, so the spaces and both numbers must stay the same in the two
// places.
const QString footerText = QStringLiteral("第 1 页，共 3 页");

// Three pages, each ending in a page break, under a footer "第 {PAGE} 页，共 {NUMPAGES} 页"
// whose fields show the first page's numbers, as a saved document does.
QMap<QString, QByteArray> report() {
    QString body;
    for (int page = 1; page <= 3; ++page) {
        body += QStringLiteral("<w:p>%1</w:p>")
                    .arg(run(heading, QStringLiteral("<w:rPr><w:b/></w:rPr>")));
        body += QStringLiteral("<w:p>%1</w:p>").arg(run(first, QString()));
        // Only pages 1 and 2 get the second sentence and a break. Two breaks make three pages,
        // matching the stored NUMPAGES result; a break after the third would open an empty fourth.
        if (page < 3)
            body += QStringLiteral("<w:p>%1<w:r><w:br w:type=\"page\"/></w:r></w:p>")
                        .arg(run(second, QString()));
    }
    // The section properties must be the last child of the body. Their footer reference names the
    // relationship footer1, without which the page would show no footer. Page sizes are in
    // twentieths of a point, so a margin of 1440 is one inch.
    const QByteArray document =
        DocxBuilder::documentHead() + body.toUtf8() +
        R"(<w:sectPr><w:footerReference w:type="default" r:id="footer1"/>)"
        R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440")"
        R"( w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr></w:body></w:document>)";
    // A 9 pt footer, whose translation line must stay as small.
    const QString small = QStringLiteral("<w:rPr><w:sz w:val=\"18\"/></w:rPr>");
    const QString footer =
        QStringLiteral("<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>%1%2%3%4%5</w:p>")
            .arg(run(QStringLiteral("第 "), small),
                 field(QStringLiteral("PAGE"), QStringLiteral("1")),
                 run(QStringLiteral(" 页，共 "), small),
                 field(QStringLiteral("NUMPAGES"), QStringLiteral("3")),
                 run(QStringLiteral(" 页"), small));
    return {{QStringLiteral("word/document.xml"), document},
            {QStringLiteral("word/footer1.xml"),
             "<w:ftr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
                 footer.toUtf8() + "</w:ftr>"}};
}

// Translates input in both modes into out as <name>-bilingual.docx and <name>-single.docx.
bool translate(WorkThread& job, const QString& input, const QDir& out, const QString& name) {
    job.fpath = input;
    for (const auto& [mode, suffix] :
         {std::pair{1, "-bilingual.docx"}, std::pair{0, "-single.docx"}}) {
        job.modelindex = mode;
        QEventLoop loop;
        // The loop lives in this thread while finished is emitted from the worker, so quit arrives
        // as a queued event: a run that ends before exec() still ends the loop. The connection
        // goes away with the loop, so none pile up across runs.
        QObject::connect(&job, &QThread::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        const QString saved = job.savedPath();
        const QString target = out.absoluteFilePath(name + QLatin1String(suffix));
        // QFile::rename does not overwrite, so a copy left from an earlier run has to go first.
        QFile::remove(target);
        if (saved.isEmpty() || !QFile::rename(saved, target))
            return false;
    }
    return true;
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make-mode-examples <output folder> [document.docx...]\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());

    StandInService service(QStringLiteral("demo"), QStringLiteral("demo-key"));
    service.setPhrasebook({
        {heading, QStringLiteral("Quarterly Work Report")},
        {first, QStringLiteral("This quarter, the team completed the development and testing "
                               "of v2.0.")},
        {second, QStringLiteral("In the next stage, we will focus on improving the product's "
                                "stability and user experience.")},
        {footerText, QStringLiteral("Page 1 of 3")},
    });
    if (!service.start())
        return 1;
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .setValue(QStringLiteral("service/baseUrl"), service.baseUrl().toString());

    // Made absolute before setCurrent() below, since a relative name would afterwards be looked up
    // in the output folder.
    QStringList others;
    for (int i = 2; i < argc; ++i)
        others << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    const QString input = out.absoluteFilePath(QStringLiteral("input.docx"));
    if (!DocxBuilder::write(input, sampleBody()))
        return 1;
    // The translated copies are written to the working folder, so the renames below stay within
    // the output folder.
    if (!QDir::setCurrent(out.absolutePath()))
        return 1;

    WorkThread job;
    job.setPause(std::chrono::milliseconds(1));
    job.appid = QStringLiteral("demo");
    job.secretkey = QStringLiteral("demo-key");
    job.dstindex = 1; // English
    job.fpath = input;
    // One job serves both modes in turn; its fields are changed only between runs, after the loop
    // has seen the thread finish.
    for (const auto& [mode, name] : {std::pair{1, "bilingual.docx"}, std::pair{0, "single.docx"}}) {
        job.modelindex = mode;
        QEventLoop loop;
        QObject::connect(&job, &QThread::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        const QString saved = job.savedPath();
        if (saved.isEmpty())
            return 1;
        QFile::remove(out.absoluteFilePath(QString::fromLatin1(name)));
        if (!QFile::rename(saved, out.absoluteFilePath(QString::fromLatin1(name))))
            return 1;
    }

    // Set after the sample's two runs, so those go without it; it then holds for the report and
    // for every further document.
    job.wholeDocument = true;
    const QString reportInput = out.absoluteFilePath(QStringLiteral("report.docx"));
    if (!DocxBuilder::write(reportInput, QString(), report()) ||
        !translate(job, reportInput, out, QStringLiteral("report")))
        return 1;
    // completeBaseName() drops only the last suffix: "a.b.docx" gives "a.b-bilingual.docx" and
    // "a.b-single.docx". The first document that fails ends the program, leaving the files already
    // made.
    for (const QString& other : qAsConst(others))
        if (!translate(job, other, out, QFileInfo(other).completeBaseName()))
            return 1;
    return 0;
}
