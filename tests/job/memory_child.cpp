// Opens the translation memory of a folder in a process of its own, for the tests that race two
// processes on one file. Arguments: folder text. Waits for a line on standard input before it
// opens, so that two children start together, then keeps "[en] text" for text under the
// test's service and prints the memory's notices to standard error. Exit status 0 when the
// memory opened and kept the entry, 1 otherwise.

#include "job/FailureText.h"
#include "memory/TranslationMemory.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: memory_child folder text\n");
        return 2;
    }
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 2;
    TranslationMemory memory(args[1]);
    const bool kept =
        memory.open() && memory.store({QStringLiteral("https://fanyi-api.baidu.com:443"),
                                       QStringLiteral("en"), args[2]},
                                      QStringLiteral("[en] ") + args[2]);
    for (const Failure& notice : memory.takeNotices())
        std::fprintf(stderr, "%s\n", FailureText::of(notice).toUtf8().constData());
    return kept ? 0 : 1;
}
