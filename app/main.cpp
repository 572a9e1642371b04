#include "ui/MainWindow.h"
#include "ui/MemoryCommandLine.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // The memory's import and export for scripts: no window, no display needed.
    if (MemoryCommandLine::wanted(argc, argv)) {
        QCoreApplication app(argc, argv);
        return MemoryCommandLine::run(app);
    }
    // Qt 5 draws at 1:1 on high-DPI screens unless asked; both attributes must be set before
    // the application object exists. The pixmap one keeps icons sharp at the larger scale.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
