#include "about_window.h"

#include "platform/app_facts.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace about_window {

namespace {

// Places are kept in twips, as the window was laid out; 15 twips make a pixel
// at 96 dots per inch.
constexpr int kTwipsPerPixel = 15;

int px(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

QRect twipRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

// No accessible name of its own: a screen reader reads the text the label
// shows, and hears of every change to it.
QLabel* addLabel(QWidget* window, const char* name, const QRect& place, const QString& text = {})
{
    auto* label = new QLabel(text, window);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(place);
    return label;
}

void drawInBlack(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
}

// A label laid out for one font can be too low for a taller one; it grows
// downwards rather than cutting its text off at the bottom.
void growToFit(QLabel* label)
{
    const int needed = label->sizeHint().height();
    if (label->height() < needed)
        label->resize(label->width(), needed);
}

// One stroke of the etched separator: a solid bar `thickness` pixels high that
// starts at `fromX` and ends just before `toX` (both in twips), like a line
// drawn from point to point.
QWidget* addLine(QWidget* window, const char* name, int fromX, int toX, int y,
                 int thickness, const QColor& colour)
{
    auto* line = new QWidget(window);
    line->setObjectName(QLatin1String(name));
    line->setAccessibleName(QStringLiteral("Separator"));
    line->setGeometry(px(fromX), px(y), px(toX) - px(fromX), thickness);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, colour);
    line->setPalette(palette);
    line->setAutoFillBackground(true);
    return line;
}

} // namespace

AboutWindow::AboutWindow(const platform::AppFacts& facts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("about"));
    setFixedSize(px(5730), px(2580));

    m_title = addLabel(this, "lblTitle", twipRect(1050, 240, 3885, 480));
    QFont titleFont = font();
    titleFont.setPointSizeF(17.25);
    titleFont.setBold(true);
    titleFont.setItalic(true);
    m_title->setFont(titleFont);
    drawInBlack(m_title);

    m_version = addLabel(this, "lblVersion", twipRect(1050, 780, 3885, 225));

    QLabel* description = addLabel(this, "lblDescription",
                                   twipRect(1050, 1125, 3885, 330),
                                   QStringLiteral("Determination of dark area."));
    drawInBlack(description);

    // White first, grey over it: the grey top row and the white row beneath
    // it read as a groove cut into the window.
    QWidget* light = addLine(this, "Line1_0", 120, 5669, 1560, 2, Qt::white);
    QWidget* shadow = addLine(this, "Line1_1", 120, 5684, 1560, 1, QColor(128, 128, 128));
    light->lower();
    shadow->raise();

    QLabel* disclaimer = addLabel(this, "lblDisclaimer",
                                  twipRect(255, 1680, 5070, 345));
    drawInBlack(disclaimer);

    QLabel* credit = addLabel(this, "Label1",
                              twipRect(240, 2160, 3885, 330),
                              QStringLiteral("Qt, libjpeg-turbo, libpng and libtiff."));
    drawInBlack(credit);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setGeometry(twipRect(4245, 2160, 1260, 345));
    m_ok->setDefault(true);
    // Esc already rejects a QDialog; OK accepts. Either way the window closes.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    m_ok->setFocus();

    fillIn(facts);
    for (QLabel* label : {m_title, m_version, description, disclaimer, credit})
        growToFit(label);
    centreOnScreen();
}

void AboutWindow::fillIn(const platform::AppFacts& facts)
{
    setWindowTitle(QStringLiteral("About ") + facts.title);
    m_version->setText(QStringLiteral("Version %1.%2.%3")
                           .arg(facts.major)
                           .arg(facts.minor)
                           .arg(facts.revision));
    m_title->setText(facts.title);
}

// Centred on the screen, not on the parent: the frame is not known before the
// window is shown, so the client area is what gets centred.
void AboutWindow::centreOnScreen()
{
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect place(QPoint(0, 0), size());
    place.moveCenter(screen->availableGeometry().center());
    move(place.topLeft());
}

} // namespace about_window
