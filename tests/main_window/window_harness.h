#pragma once

// A main window on scripted services, with pictures written to a temporary
// folder that the scripted open dialog then "chooses".

#include "main_window/main_window.h"
#include "tests/platform/fakes/scripted_services.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

struct WindowHarness {
    QTemporaryDir folder;
    platform_fakes::ScriptedServices fakes;
    std::unique_ptr<main_window::MainWindow> window;

    explicit WindowHarness(char decimalSeparator = ',')
    {
        fakes.facts.directory = folder.path();
        fakes.numbers.separator = decimalSeparator;
        window = std::make_unique<main_window::MainWindow>(fakes.services());
    }

    template <typename Control = QWidget>
    Control* control(const char* name) const
    {
        return window->findChild<Control*>(QString::fromLatin1(name));
    }

    QString text(const char* labelName) const { return control<QLabel>(labelName)->text(); }

    // Saves `picture` under `fileName` in the temporary folder; the format
    // comes from `format` ("BMP", "JPG") or else from the name.
    QString write(const QImage& picture, const QString& fileName, const char* format = nullptr) const
    {
        const QString path = folder.filePath(fileName);
        if (!picture.save(path, format, 100))
            return {};
        return path;
    }

    // Presses "Load picture" with the dialog answering `path`.
    void load(const QString& path)
    {
        fakes.openDialog.queueChoice(path);
        QTest::mouseClick(control("Command1"), Qt::LeftButton);
    }

    void calculate() { QTest::mouseClick(control("butgo"), Qt::LeftButton); }
};
