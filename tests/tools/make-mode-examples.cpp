// make-mode-examples: translates one small sample document in both modes against the
// local stand-in (with a phrasebook, so the result reads like a real translation) and
// leaves input.docx, bilingual.docx and single.docx in the given folder, for the
// pictures in the README.
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {
const QString heading = QStringLiteral("季度工作报告");
const QString first = QStringLiteral("本季度，团队完成了新版本的开发与测试。");
const QString second = QStringLiteral("下一阶段，我们将重点提升产品的稳定性和用户体验。");

QString run(const QString& text, const QString& properties) {
    return QStringLiteral("<w:r>%1<w:t xml:space=\"preserve\">%2</w:t></w:r>")
        .arg(properties, text.toHtmlEscaped());
}

QString sampleBody() {
    return QStringLiteral("<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>%1</w:p>")
               .arg(run(heading, QStringLiteral("<w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr>"))) +
           QStringLiteral("<w:p>%1%2</w:p>")
               .arg(run(QStringLiteral("本季度，"),
                        QStringLiteral("<w:rPr><w:b/><w:color w:val=\"1F4E79\"/></w:rPr>")),
                    run(first.mid(4), QString())) +
           QStringLiteral("<w:p>%1</w:p>").arg(run(second, QString()));
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-mode-examples <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());

    StandInService service(QStringLiteral("demo"), QStringLiteral("demo-key"));
    service.setPhrasebook({
        {heading, QStringLiteral("Quarterly Work Report")},
        {first, QStringLiteral("This quarter, the team completed the development and testing "
                               "of the new version.")},
        {second, QStringLiteral("In the next stage, we will focus on improving the product's "
                                "stability and user experience.")},
    });
    if (!service.start())
        return 1;
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .setValue(QStringLiteral("service/baseUrl"), service.baseUrl().toString());

    const QString input = out.absoluteFilePath(QStringLiteral("input.docx"));
    if (!DocxBuilder::write(input, sampleBody()))
        return 1;
    if (!QDir::setCurrent(out.absolutePath()))
        return 1;

    WorkThread job;
    job.setPause(std::chrono::milliseconds(1));
    job.appid = QStringLiteral("demo");
    job.secretkey = QStringLiteral("demo-key");
    job.dstindex = 1; // English
    job.fpath = input;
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
    return 0;
}
