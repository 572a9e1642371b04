/*
 * Moves translations between the translation memory and TMX files from the command line, without
 * opening a window. A cheap scan of the raw arguments tells whether they ask for this mode; the
 * run then parses them properly and refuses bad combinations. Import and export both work on the
 * memory under the address derived from the configured service URL, so that setting has to be
 * readable first. Results and help go to stdout with exit code 0, refusals and failures to stderr
 * with 1.
 */
#include "ui/MemoryCommandLine.h"

#include "job/FailureText.h"
#include "job/TmxReport.h"
#include "memory/LanguageTags.h"
#include "memory/TmxExchange.h"
#include "memory/TranslationMemory.h"
#include "service/Languages.h"
#include "service/ServiceSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

#include <cstdio>
#include <cstring>

namespace {

// Writes UTF-8 whatever the locale. The flush gets the line out at once even when the stream is
// redirected and so buffered.
void say(std::FILE* stream, const QString& line) {
    std::fputs(line.toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Returns the exit code, so that a caller can report and leave in one statement.
int fail(const QString& reason) {
    say(stderr, reason);
    return 1;
}

// Built from the service's own table, so the help and both messages about --to list the same
// codes.
QString targetCodes() {
    QStringList codes;
    for (const char* code : DST)
        codes << QString::fromLatin1(code);
    return codes.join(QLatin1String(", "));
}

} // namespace

// Needs no QCoreApplication, only the raw arguments. --replace, --to or --from alone do not count.
bool MemoryCommandLine::wanted(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        for (const char* option : {"--import-tmx", "--export-tmx", "--help", "-h", "--help-all"}) {
            const size_t n = std::strlen(option);
            // An equal prefix means that a has at least n characters, so a[n] can be read. It must
            // end the name or start a value: "--import-tmx=a.tmx" matches, "--import-tmxx" does
            // not, and "--help-all" needs its own entry because "--help" is followed by "-" there.
            if (std::strncmp(a, option, n) == 0 && (a[n] == '\0' || a[n] == '='))
                return true;
        }
    }
    return false;
}

int MemoryCommandLine::run(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "MemoryCommandLine",
        "将 Word 文档通过百度翻译译成另一种语言。不带选项时打开窗口；以下选项不打开窗口，"
        "在翻译记忆与 TMX 文件之间交换译文。"));
    parser.addHelpOption();
    const QCommandLineOption importOption(
        QStringLiteral("import-tmx"),
        QCoreApplication::translate(
            "MemoryCommandLine",
            "将 TMX 文件 <FILE> 中的译文导入翻译记忆（归于当前的翻译服务地址）。"),
        QStringLiteral("FILE"));
    const QCommandLineOption replaceOption(
        QStringLiteral("replace"),
        QCoreApplication::translate("MemoryCommandLine",
                                    "导入时替换翻译记忆中与文件不同的译文（默认保持原样）。"));
    const QCommandLineOption exportOption(
        QStringLiteral("export-tmx"),
        QCoreApplication::translate("MemoryCommandLine",
                                    "将翻译记忆中译为 --to 所指语言的条目导出到 TMX 文件 <FILE>。"),
        QStringLiteral("FILE"));
    const QCommandLineOption toOption(
        QStringLiteral("to"),
        QCoreApplication::translate("MemoryCommandLine", "导出的目标语言，服务的代码之一：%1。")
            .arg(targetCodes()),
        QStringLiteral("CODE"));
    const QCommandLineOption fromOption(
        QStringLiteral("from"),
        QCoreApplication::translate(
            "MemoryCommandLine",
            "导出的源语言代码（如 en、jp）；默认为该目标语言的条目中最多的源语言。"),
        QStringLiteral("CODE"));
    parser.addOptions({importOption, replaceOption, exportOption, toOption, fromOption});
    // parse() only reports, where process() would itself print and exit; that is why errors and
    // help are handled here. An unknown option next to --help gives the error, not the help.
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        say(stdout, parser.helpText().trimmed());
        return 0;
    }
    const bool importing = parser.isSet(importOption);
    const bool exporting = parser.isSet(exportOption);
    // Equal means both or neither. Neither can happen although wanted() said yes: after a bare
    // "--" the parser takes "--import-tmx" as a positional argument.
    if (importing == exporting)
        return fail(QCoreApplication::translate("MemoryCommandLine",
                                                "请给出 --import-tmx 或 --export-tmx 之一。"));
    // Catches an unquoted path with a space: "--export-tmx my file.tmx" would otherwise write to
    // "my".
    if (!parser.positionalArguments().isEmpty())
        return fail(QCoreApplication::translate("MemoryCommandLine", "多余的参数：%1")
                        .arg(parser.positionalArguments().join(QLatin1Char(' '))));

    QUrl base;
    if (const Result read = ServiceSettings::readBaseUrl(&base); !read)
        return fail(FailureText::of(read));
    const QString service = ServiceSettings::memoryAddress(base);
    TranslationMemory memory;

    if (importing) {
        // Refused rather than ignored, so that nobody believes the import was limited to these
        // languages.
        if (parser.isSet(toOption) || parser.isSet(fromOption))
            return fail(QCoreApplication::translate("MemoryCommandLine",
                                                    "--to 和 --from 只用于 --export-tmx。"));
        const QString path = parser.value(importOption);
        const TmxExchange::Imported done =
            TmxExchange::importFile(memory, service, path, parser.isSet(replaceOption));
        if (!done.ok)
            return fail(TmxReport::line(done, path));
        say(stdout, TmxReport::line(done, path));
        return 0;
    }
    if (parser.isSet(replaceOption))
        return fail(
            QCoreApplication::translate("MemoryCommandLine", "--replace 只用于 --import-tmx。"));
    if (!parser.isSet(toOption))
        return fail(QCoreApplication::translate("MemoryCommandLine",
                                                "--export-tmx 需要 --to 给出目标语言（%1）。")
                        .arg(targetCodes()));
    const QString to = parser.value(toOption);
    // The two-argument arg() below fills both places in one pass, so a "%2" typed as the code is
    // shown as typed.
    if (!LanguageTags::isTarget(to))
        return fail(
            QCoreApplication::translate("MemoryCommandLine", "目标语言代码 %1 不是 %2 之一。")
                .arg(to, targetCodes()));
    // Empty when --from is not given; it is passed on as such and leaves the choice of source
    // language to the export.
    const QString from = parser.value(fromOption);
    if (!from.isEmpty() && LanguageTags::tagOf(from).isEmpty())
        return fail(
            QCoreApplication::translate("MemoryCommandLine", "不认识的源语言代码 %1。").arg(from));
    const QString path = parser.value(exportOption);
    const TmxExchange::Exported done = TmxExchange::exportFile(memory, service, to, from, path);
    if (!done.ok)
        return fail(TmxReport::line(done, path));
    say(stdout, TmxReport::line(done, path));
    return 0;
}
