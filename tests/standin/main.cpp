// translation-standin: serves the local imitation of the translation API until interrupted,
// so the application can be tried by hand with service/baseUrl pointing at it.
#include "service/ServiceTier.h"
#include "standin/StandInService.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <pthread.h>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local stand-in of the general text translation API. Prints the base "
                       "URL it serves, then one line per request, until interrupted."));
    parser.addHelpOption();
    const QCommandLineOption appid(QStringLiteral("appid"), QStringLiteral("APPID to accept."),
                                   QStringLiteral("appid"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Secret key to sign with."),
                                 QStringLiteral("key"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (default: any free port)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("Misbehave on every request: %1.")
            .arg(StandInService::faultNames().join(QStringLiteral(", "))),
        QStringLiteral("name"), QStringLiteral("none"));
    const QCommandLineOption delay(
        QStringLiteral("delay"), QStringLiteral("Milliseconds for the delay and drip-slow faults."),
        QStringLiteral("ms"), QString::number(StandInService::defaultDelay));
    const QCommandLineOption tier(
        QStringLiteral("tier"),
        QStringLiteral("Refuse what a tier refuses: standard (1,000 characters a query, 1 query "
                       "a second), advanced (6,000, 10) or premium (6,000, 100)."),
        QStringLiteral("tier"));
    parser.addOptions({appid, key, port, fault, delay, tier});
    // Exits the process itself on --help or an unknown option, so the checks below only see known
    // ones.
    parser.process(app);

    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    bool delayOk = false;
    const int delayMsecs = parser.value(delay).toInt(&delayOk);
    const auto chosenFault = StandInService::faultFromName(parser.value(fault));
    // Paragraph doubles as "no tier given": --tier refuses it, and further down it means that no
    // limits are set.
    ServiceTier chosenTier = ServiceTier::Paragraph;
    const bool tierOk =
        !parser.isSet(tier) || (ServiceTiers::fromSettingsValue(parser.value(tier), &chosenTier) &&
                                chosenTier != ServiceTier::Paragraph);
    QString problem;
    // The first problem found wins. The range check must precede the quint16 cast at start(),
    // which would turn 70000 into 4464 without complaint.
    if (!parser.isSet(appid) || !parser.isSet(key))
        problem = QStringLiteral("--appid and --key are required");
    else if (!portOk || portNumber > 65535)
        problem = QStringLiteral("--port takes a number from 0 to 65535");
    else if (!delayOk || delayMsecs < 0)
        problem = QStringLiteral("--delay takes a number of milliseconds");
    else if (!chosenFault)
        problem = QStringLiteral("unknown fault \"%1\"").arg(parser.value(fault));
    else if (!tierOk)
        problem = QStringLiteral("--tier takes standard, advanced or premium");
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "translation-standin: %s\n\n%s", qPrintable(problem),
                     qPrintable(parser.helpText()));
        return 2;
    }

    // Block the stop signals before any server thread exists, so only sigwait() sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so this has to stay ahead of
    // start().
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    StandInService service(parser.value(appid), parser.value(key));
    // An unknown fault name has already returned 2, so chosenFault holds a value here.
    service.setFault(*chosenFault);
    service.setDelay(delayMsecs);
    if (chosenTier != ServiceTier::Paragraph)
        service.setLimits(ServiceTiers::charsPerQuery(chosenTier),
                          ServiceTiers::queriesPerSecond(chosenTier));
    // Set before start() so that even the first request is printed. It runs on a server thread and
    // captures nothing from main.
    service.setRequestObserver([](const StandInService::Record& r) {
        std::printf("%s -> %s%s: %s\n", qPrintable(r.from), qPrintable(r.to),
                    r.signatureValid ? "" : " (bad sign)", r.q.toUtf8().constData());
        // Output to a pipe is block buffered, so without the flush a reader would see requests
        // late.
        std::fflush(stdout);
    });
    QString startProblem;
    if (!service.start(quint16(portNumber), &startProblem)) {
        std::fprintf(stderr, "translation-standin: cannot listen on 127.0.0.1:%u: %s\n", portNumber,
                     qPrintable(startProblem));
        return 1;
    }
    // Must follow start(): with port 0 the real port is known only once listening has begun.
    std::printf("%s\n", qPrintable(service.baseUrl().toString()));
    std::fflush(stdout);

    int received = 0;
    // A signal that arrived during startup stays pending and is taken here at once. Waiting this
    // way lets stop() run as ordinary code, not inside a signal handler.
    sigwait(&stopSignals, &received);
    service.stop();
    return 0;
}
