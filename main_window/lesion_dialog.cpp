/*
 * Builds the Lesions dialog and opens it beside the main window. LesionDialog holds a reference to
 * a MeasuringChoice and sends every edit of rule or limit through tryOut, which refreshes the
 * range line and hands the lesions read from the box to the choice as a preview. At construction
 * it records the lesions and preview state it found, so a rejected dialog (restore) puts both
 * back. OK (keep) refuses a chosen rule whose limit cannot be read, stores the typed text for that
 * rule and applies the final lesions. Combo item 0 is Off and item i picks kAllRules[i - 1], which
 * kRuleNames follows.
 */
#include "lesion_dialog.h"

#include "measuring_choice.h"

#include "measure/dark_rule.h"
#include "platform/message_boxes.h"
#include "window_placement/window_placement.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace main_window {

namespace {

// The rules' names as the rule menu gives them, in the order of kAllRules.
constexpr const char* kRuleNames[] = {"Packed colour", "Brightness", "NGRDI", "GLI", "Excess green", "Hue"};

// Colour-index rules take their bounds as text from ruleFacts; every other rule is described on
// the 0 to 255 scale.
QString rangeWords(measure::DarkRule rule)
{
    if (!measure::isColourIndex(rule))
        return QStringLiteral("0 to 255");
    const measure::RuleFacts& facts = measure::ruleFacts(rule);
    return QStringLiteral("%1 to %2").arg(QString::fromUtf8(facts.lowest), QString::fromUtf8(facts.highest));
}

QString titleOf(measure::DarkRule rule) { return QString::fromUtf8(measure::ruleFacts(rule).title); }

// What each rule compares with its limit, as the rule menu's tooltips say it.
QString valueWords(measure::DarkRule rule)
{
    // Every DarkRule enumerator has a case, so the empty string after the switch is reached only
    // by a value outside the enumeration.
    switch (rule) {
    case measure::DarkRule::Packed: return QStringLiteral("Packed colour R + 256 G + 65536 B, against the limit's grey");
    case measure::DarkRule::Brightness: return QStringLiteral("Brightness (299 R + 587 G + 114 B + 500) div 1000");
    case measure::DarkRule::Ngrdi: return QStringLiteral("NGRDI (G - R) / (G + R)");
    case measure::DarkRule::Gli: return QStringLiteral("GLI (2G - R - B) / (2G + R + B)");
    case measure::DarkRule::Exg: return QStringLiteral("Excess green 2G - R - B");
    case measure::DarkRule::Hue: return QStringLiteral("Hue angle (red 0, yellow 60, green 120; greys 0)");
    }
    return {};
}

class LesionDialog final : public QDialog {
public:
    LesionDialog(MeasuringChoice& choice, const platform::Services& services, QWidget* window)
        : QDialog(window), m_choice(choice), m_services(services), m_before(choice.lesions()),
          m_previewingBefore(choice.isPreviewing())
    {
        setObjectName(QStringLiteral("lesionDialog"));
        setWindowTitle(QStringLiteral("Lesions"));
        // The dialog deletes itself when closed, so the pointer openLesionDialog returns is good
        // only until then.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* form = new QFormLayout(this);
        auto* intro = new QLabel(
            QStringLiteral("A lesion pixel is a dark pixel that the lesion rule also finds below its limit.\n"
                           "The preview and the marking show lesion pixels in yellow."),
            this);
        intro->setObjectName(QStringLiteral("lblLesionIntro"));
        // Wrapped rather than cut off on a small screen.
        intro->setWordWrap(true);
        form->addRow(intro);

        m_rule = new QComboBox(this);
        m_rule->setObjectName(QStringLiteral("cboLesionRule"));
        // "Off" is item 0, so each rule's item sits one place after its kAllRules index;
        // chosenRule, ruleChosen and the constructor all rely on this offset.
        m_rule->addItem(QStringLiteral("Off"));
        for (const char* name : kRuleNames)
            m_rule->addItem(QString::fromLatin1(name));
        m_rule->setAccessibleName(QStringLiteral("Lesion rule"));
        m_rule->setAccessibleDescription(
            QStringLiteral("Off, or the rule that finds lesion pixels among the dark pixels"));
        form->addRow(QStringLiteral("Lesion &rule:"), m_rule);

        m_limit = new QLineEdit(this);
        m_limit->setObjectName(QStringLiteral("txtLesionLimit"));
        form->addRow(QStringLiteral("Lesion &limit:"), m_limit);
        m_range = new QLabel(this);
        m_range->setObjectName(QStringLiteral("lblLesionRange"));
        // Room for the longest of the rules' lines from the start, so no
        // choice cuts one off or makes the dialog jump.
        int widest = 0;
        // The widest line of every rule's range line, plus 4 pixels to spare; the height is two
        // line spacings because rangeLine always has exactly two lines.
        for (const measure::DarkRule rule : measure::kAllRules)
            for (const QString& line : rangeLine(rule).split(u'\n'))
                widest = std::max(widest, m_range->fontMetrics().horizontalAdvance(line));
        m_range->setMinimumSize(widest + 4, 2 * m_range->fontMetrics().lineSpacing());
        m_range->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        form->addRow(QString(), m_range);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        form->addRow(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &LesionDialog::keep);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(this, &QDialog::rejected, this, &LesionDialog::restore);

        if (const auto& lesions = m_choice.lesions()) {
            // The rule's enum value plus one is taken as its item, which holds only while the
            // enum's values count up from 0 in kAllRules order.
            m_rule->setCurrentIndex(static_cast<int>(lesions->rule) + 1);
            m_limit->setText(lesions->limitText);
        } else {
            m_rule->setCurrentIndex(0);
        }
        // m_shownRule names the rule whose text the limit box holds, so ruleChosen can store that
        // text under the old rule before switching.
        m_shownRule = m_rule->currentIndex();
        showRange();
        // Connected only after the first index and text are set, so filling the controls neither
        // previews nor stores a limit text.
        connect(m_rule, &QComboBox::currentIndexChanged, this, &LesionDialog::ruleChosen);
        // textEdited fires only on typing, not on setText, so the places that set the text
        // themselves call tryOut.
        connect(m_limit, &QLineEdit::textEdited, this, [this] { tryOut(true); });
        m_limit->installEventFilter(this);
    }

protected:
    // Up and Down step the lesion limit as they step the main one.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Up and Down step only while a rule is chosen; with Off they fall through. The key is
        // consumed, so the box does not also move its cursor.
        if (watched == m_limit && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const std::optional<measure::DarkRule> rule = chosenRule();
            if (rule && (key == Qt::Key_Up || key == Qt::Key_Down)) {
                // Up steps by +1 and Down by -1, in whatever steps steppedLimitText uses for the
                // rule.
                m_limit->setText(steppedLimitText(*rule, m_limit->text(), key == Qt::Key_Up ? 1 : -1));
                tryOut(true);
                return true;
            }
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    std::optional<measure::DarkRule> chosenRule() const
    {
        const int index = m_rule->currentIndex();
        // Index 0 is Off, and -1 (no current item) is treated as Off too.
        if (index <= 0)
            return std::nullopt;
        return measure::kAllRules[std::size_t(index - 1)];
    }

    // None when Off or when the text is no limit of the rule; otherwise the typed text is kept as
    // it stands, next to the test read from it.
    std::optional<MeasuringChoice::Lesions> chosenLesions() const
    {
        const std::optional<measure::DarkRule> rule = chosenRule();
        if (!rule)
            return std::nullopt;
        const std::optional<measure::DarkTest> test = measure::limitTestFor(*rule, m_limit->text().toStdString());
        if (!test)
            return std::nullopt;
        return MeasuringChoice::Lesions{*rule, m_limit->text(), *test};
    }

    // Each rule's limit comes back as it was last typed for it.
    void ruleChosen()
    {
        if (m_shownRule > 0)
            m_choice.keepLesionLimitText(measure::kAllRules[std::size_t(m_shownRule - 1)], m_limit->text());
        m_shownRule = m_rule->currentIndex();
        if (const std::optional<measure::DarkRule> rule = chosenRule())
            m_limit->setText(m_choice.lesionLimitTextFor(*rule));
        tryOut(chosenRule().has_value());
    }

    // An unreadable limit also reaches setLesions, as no lesions.
    void tryOut(bool preview)
    {
        showRange();
        m_choice.setLesions(chosenLesions(), preview);
    }

    static QString rangeLine(measure::DarkRule rule)
    {
        return QStringLiteral("%1,\nfrom %2; lesion pixels lie below the limit.").arg(valueWords(rule), rangeWords(rule));
    }

    // The line under the limit: its range, or why the text is none.
    void showRange()
    {
        const std::optional<measure::DarkRule> rule = chosenRule();
        // The limit box is disabled while the rule is Off, so it cannot be typed into then.
        m_limit->setEnabled(rule.has_value());
        if (!rule) {
            m_range->setText(QStringLiteral("Off: no lesions are counted or marked."));
            m_limit->setAccessibleName(QStringLiteral("Lesion limit"));
            m_limit->setAccessibleDescription(QString());
            return;
        }
        m_limit->setAccessibleName(QStringLiteral("Lesion limit, %1 from %2").arg(titleOf(*rule), rangeWords(*rule)));
        m_limit->setAccessibleDescription(
            QStringLiteral("A dark pixel is a lesion pixel when this value is below the limit: %1").arg(valueWords(*rule)));
        // chosenLesions reads the text again, so the line tells a readable limit from an
        // unreadable one.
        if (!chosenLesions())
            m_range->setText(QStringLiteral("Not a number from %1: no lesions in the preview.").arg(rangeWords(*rule)));
        else
            m_range->setText(rangeLine(*rule));
    }

    // With Off, the lesions are cleared and no preview is asked for; with a rule, its text is
    // stored first, so the rule's next opening shows it.
    void keep()
    {
        const std::optional<measure::DarkRule> rule = chosenRule();
        if (rule && !chosenLesions()) {
            m_services.messages.showMessage(
                this, QStringLiteral("The lesion limit \"%1\" is not a number from %2 for the %3 rule: type a number "
                                     "such as %4, with '.' or ',' as decimal point.")
                          .arg(m_limit->text().left(40), rangeWords(*rule), titleOf(*rule),
                               QString::fromUtf8(measure::ruleFacts(*rule).defaultLimit)));
            // The dialog stays open with the focus on the box, so the limit can be corrected at
            // once.
            m_limit->setFocus();
            return;
        }
        if (rule)
            m_choice.keepLesionLimitText(*rule, m_limit->text());
        m_choice.setLesions(chosenLesions(), rule.has_value());
        accept();
    }

    // Connected to rejected, so it runs on Cancel and on Esc. The previous lesions come back
    // without a preview, and the preview ends only if none was running when the dialog opened.
    void restore()
    {
        m_choice.setLesions(m_before, false);
        if (!m_previewingBefore)
            m_choice.endPreview();
    }

    MeasuringChoice& m_choice;
    platform::Services m_services;
    const std::optional<MeasuringChoice::Lesions> m_before;
    const bool m_previewingBefore;
    QComboBox* m_rule = nullptr;
    QLineEdit* m_limit = nullptr;
    QLabel* m_range = nullptr;
    // Item index, not rule, shown in the limit box; 0 means Off.
    int m_shownRule = 0;
};

} // namespace

QDialog* openLesionDialog(MeasuringChoice& choice, const platform::Services& services, QWidget* window,
                          const QRect& keepFree)
{
    auto* dialog = new LesionDialog(choice, services, window);
    // Beside the main window: the preview it updates stays in sight.
    dialog->adjustSize();
    window_placement::placeBeside(dialog, window, keepFree);
    // open() shows the dialog window-modal and returns at once, without waiting for it to close.
    dialog->open();
    return dialog;
}

} // namespace main_window
