#pragma once

// A shown main window on scripted services with the Objects window opened by
// its key, on pictures drawn in the tests.

#include "main_window/picture_surface.h"
#include "objects_window/objects_model.h"
#include "objects_window/objects_window.h"
#include "tests/main_window/window_harness.h"
#include "tests/measure/flood_fill_objects.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

// Paints rectangles of black on white: the fixtures below are lists of them.
struct Box {
    int left, top, width, height;
};

inline QImage boxesPicture(int width, int height, std::initializer_list<Box> boxes)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (const Box& box : boxes)
        for (int y = box.top; y < box.top + box.height; ++y)
            for (int x = box.left; x < box.left + box.width; ++x)
                picture.setPixel(x, y, qRgb(0, 0, 0));
    return picture;
}

// A ring with an island in its hole, two squares meeting only at a corner,
// specks of one and two pixels, a block on the bottom-right edge and a
// plain block: 48 x 32.
inline QImage shapesPicture()
{
    QImage picture = boxesPicture(48, 32,
                                  {{2, 2, 12, 2}, {2, 12, 12, 2}, {2, 4, 2, 8}, {12, 4, 2, 8}, // ring
                                   {7, 7, 2, 2},                                                // island
                                   {20, 3, 3, 3}, {23, 6, 3, 3},                                 // corner
                                   {30, 20, 1, 1}, {40, 25, 1, 1}, {35, 10, 2, 1},              // specks
                                   {44, 29, 4, 3},                                              // on the edge
                                   {20, 20, 6, 5}});
    return picture;
}

// The dark pixels of `picture` by the designed rule at T = 225, as the
// reference labelling takes them.
inline object_reference::Mask darkMask(const QImage& picture, double limit = 225)
{
    object_reference::Mask mask;
    mask.width = picture.width();
    mask.height = picture.height();
    mask.dark.resize(std::size_t(mask.width) * std::size_t(mask.height));
    const double limitColor = limit + 256.0 * limit + 65536.0 * limit;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            const QRgb pixel = picture.pixel(x, y);
            const double packed = qRed(pixel) + 256.0 * qGreen(pixel) + 65536.0 * qBlue(pixel);
            mask.dark[std::size_t(y) * std::size_t(mask.width) + std::size_t(x)] = packed < limitColor ? 1 : 0;
        }
    return mask;
}

inline std::uint64_t darkCount(const object_reference::Mask& mask)
{
    return std::uint64_t(std::count(mask.dark.begin(), mask.dark.end(), std::uint8_t(1)));
}

// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ObjectsHarness : WindowHarness {
    ObjectsHarness()
    {
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Areas are then halves of the pixel counts, exact in any precision.
        control<QLineEdit>("txtsmer")->setText(QStringLiteral("0,5"));
        control<QLineEdit>("txtusek")->setText(QStringLiteral("0"));
    }

    // Loads `picture` and presses "Calculate area".
    void measure(const QImage& picture, const QString& name = QStringLiteral("shapes.png"))
    {
        picturePath = write(picture, name);
        load(picturePath);
        calculate();
    }

    // Ctrl+Shift+O in the main window, and waits for the objects of the
    // last calculation (if `calculated`).
    objects_window::ObjectsWindow* openObjects(bool calculated = true)
    {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_O,
                        Qt::ControlModifier | Qt::ShiftModifier);
        auto* objects = window->findChild<objects_window::ObjectsWindow*>(QStringLiteral("objects"));
        if (objects && calculated)
            waitForObjects(objects);
        return objects;
    }

    static void waitForObjects(objects_window::ObjectsWindow* objects)
    {
        QTRY_VERIFY(!objects->isFinding() && objects->model().found() != nullptr);
    }

    template <typename Control = QWidget>
    static Control* part(objects_window::ObjectsWindow* objects, const char* name)
    {
        return objects->findChild<Control*>(QString::fromLatin1(name));
    }

    // Presses "Save exports…" with `path` chosen in the save dialog: what
    // the window's message said, or an empty text when it showed none.
    QString saveExport(objects_window::ObjectsWindow* objects, const QString& path)
    {
        fakes.saveDialog.queueChoice(path);
        QTest::mouseClick(part<QPushButton>(objects, "butexports"), Qt::LeftButton);
        return fakes.messages.shown.empty() ? QString()
                                            : QStringLiteral("shown: ") + fakes.messages.shown.front().detail;
    }

    main_window::PictureSurface* surface() const { return control<main_window::PictureSurface>("img"); }

    QString picturePath;
};
