#include "calib/calibration_file.h"
#include "main_window/classic_font.h"
#include "main_window/main_window.h"
#include "platform/app_facts.h"
#include "platform/qt_services.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstring>
#include <optional>

namespace {

void describeCommandLine(QCommandLineParser& arguments)
{
    arguments.setApplicationDescription(
        QStringLiteral("Measures how much of a picture is dark.\n"
                       "Grey pixels count as dark when darker than the limit; for coloured ones blue decides "
                       "first, then green, then red, so at limit 100 pure yellow is dark and navy blue light.\n")
        + QStringLiteral("The calibration (slope and intercept) is read from %1 at start and, when edited, "
                         "saved there on closing if you agree.\n")
              .arg(calib::calibrationFilePlace())
        + QStringLiteral("\nIn the window:\n"
                         "  Right-click the picture (or Shift+F10, or the Menu key) for the rules (packed colour, "
                         "brightness, NGRDI, GLI, excess green, hue), a region to measure, the histogram with a "
                         "suggested limit, lesions inside leaves (severity), and the Objects window (one row per "
                         "leaf, sizes, shapes, CSV).\n"
                         "  Ctrl+Alt+Shift+G shows the calibration panel: slope, intercept, Fit from references, "
                         "and the scale (calibration line, the file's dpi, a reference object of known area, by its "
                         "pixels or a square's, rectangle's or disc's fitted outline, or four marks; the camera's "
                         "tilt corrected from the corners, the fitted quadrilateral drawn on the picture).\n"
                         "  Ctrl+0 shows the whole picture, Ctrl+1 its pixels at their size, Ctrl++ and Ctrl+- zoom; "
                         "F5 reloads it unmarked; Ctrl+Shift+C copies the results.\n"
                         "  Shift+F1 (or the picture's menu) lists everything the window can do and its keys; F1 "
                         "opens the user guide.\n"
                         "  New pictures open at the zoom last chosen; the window opens where it was left and the "
                         "Objects window at its last size, kept in skotula/skotula.conf under $XDG_CONFIG_HOME "
                         "(else ~/.config).\n"));
    arguments.addHelpOption();
    arguments.addVersionOption();
    arguments.addPositionalArgument(QStringLiteral("picture"),
                                    QStringLiteral("A picture file to open; of several, the first."),
                                    QStringLiteral("[picture...]"));
}

bool isOption(const char* argument)
{
    return argument[0] == '-' && argument[1] != '\0';
}

// Help and version are answered on the terminal and need no window system,
// so they are looked for before the application connects to a display.
bool asksForHelpOrVersion(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        for (const char* asking : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], asking) == 0)
                return true;
    }
    return false;
}

// The first picture named on the command line, as the bytes the system gave:
// a name that is not valid UTF-8 still opens the file it names. Qt's own
// options are gone from argv by now.
std::optional<QByteArray> firstPictureArgument(int argc, char* argv[])
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        if (!optionsEnded && std::strcmp(argv[i], "--") == 0)
            optionsEnded = true;
        else if (optionsEnded || !isOption(argv[i]))
            return QByteArray(argv[i]);
    }
    return std::nullopt;
}

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("skotula"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

} // namespace

int main(int argc, char* argv[])
{
    if (asksForHelpOrVersion(argc, argv)) {
        QCoreApplication terminal(argc, argv);
        nameApplication();
        QCommandLineParser arguments;
        describeCommandLine(arguments);
        // Prints help or version, or what is wrong with the line, and exits.
        arguments.process(terminal);
        return 0;
    }

    QApplication application(argc, argv);
    nameApplication();
    QApplication::setDesktopFileName(QStringLiteral("io.github.skotula.Skotula"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/skotula.png")));
    // Message boxes and the About window share the main window's font.
    QApplication::setFont(main_window::classicFont());

    QCommandLineParser arguments;
    describeCommandLine(arguments);
    arguments.process(application);

    platform::AppFacts facts;
    facts.directory = QCoreApplication::applicationDirPath();
    facts.guidePage = platform::guidePageBeside(facts.directory);
    platform::QtServices services(facts);

    main_window::MainWindow window(services.services());
    window.show();
    // After show: a file that is no picture is reported over the window.
    if (const std::optional<QByteArray> picture = firstPictureArgument(argc, argv))
        window.loadPictureFileBytes(*picture);
    return application.exec();
}
