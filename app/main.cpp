#include "ui/MainWindow.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    // Qt 5 draws at 1:1 on high-DPI screens unless asked; both attributes must be set before
    // the application object exists. The pixmap one keeps icons sharp at the larger scale.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
