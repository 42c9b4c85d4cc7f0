#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace batch_test {

// skotula-measure as the build made it (the test target defines the path).
inline const QString kProgram = QStringLiteral(SKOTULA_MEASURE_PROGRAM);
inline const QString kDotLocale = QStringLiteral("en_US.UTF-8");

// What one run of a program gave.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the batch program as a user would, under `locale`. Every run has no
// display and no platform plugin named: the batch program must work on a
// server.
inline Run runProgram(const QStringList& arguments, const QString& locale = kDotLocale,
                      const QString& program = kProgram)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "LANG", "LANGUAGE", "LC_NUMERIC"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LC_ALL"), locale);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, QString(), QStringLiteral("did not finish normally: ") + process.errorString()};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace batch_test

// The status, and on a mismatch what the program said on stderr.
#define QVERIFY_STATUS(run, status)                                                                          \
    QVERIFY2((run).exitCode == (status),                                                                     \
             qPrintable(QStringLiteral("status %1, stderr: %2").arg((run).exitCode).arg((run).err)))
