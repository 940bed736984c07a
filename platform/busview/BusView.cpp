/*
 * Shows a small window whose list holds one fixed line, calling InstallQtAppSeams between creating
 * the application and the window, and exits with the event loop's result.
 */
#include <QApplication>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "QtAppSeams.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallQtAppSeams();
    QWidget window;
    window.setWindowTitle("Vandrel bus");
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QListWidget(&window);
    layout->addWidget(list);
    list->addItem("No ASPI layer yet");
    window.resize(480, 320);
    window.show();
    return app.exec();
}
