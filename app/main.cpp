#include "main_window/classic_font.h"
#include "main_window/main_window.h"
#include "platform/app_facts.h"
#include "platform/qt_services.h"

#include <QApplication>
#include <QCommandLineParser>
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

    QCommandLineParser arguments;
    arguments.setApplicationDescription(QStringLiteral("Measures how much of a picture is dark."));
    arguments.addHelpOption();
    arguments.addVersionOption();
    arguments.addPositionalArgument(QStringLiteral("picture"),
                                    QStringLiteral("A picture file to open; of several, the first."),
                                    QStringLiteral("[picture...]"));
    arguments.process(application);

    platform::AppFacts facts;
    facts.directory = QCoreApplication::applicationDirPath();
    platform::QtServices services(facts);

    main_window::MainWindow window(services.services());
    window.show();
    // After show: a file that is no picture is reported over the window.
    if (const QStringList pictures = arguments.positionalArguments(); !pictures.isEmpty())
        window.loadPictureFile(pictures.front());
    return application.exec();
}
