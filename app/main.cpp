#include "main_window/classic_font.h"
#include "main_window/main_window.h"
#include "platform/app_facts.h"
#include "platform/qt_services.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("skotula"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.skotula.Skotula"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/skotula.png")));
    // Message boxes and the About window share the main window's font.
    QApplication::setFont(main_window::classicFont());

    platform::AppFacts facts;
    facts.directory = QCoreApplication::applicationDirPath();
    platform::QtServices services(facts);

    main_window::MainWindow window(services.services());
    window.show();
    return application.exec();
}
