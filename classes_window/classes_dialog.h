#pragma once

#include "class_samples.h"

#include <QDialog>
#include <QImage>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace classes_window {

class SampleView;

// "Classes…": colour classes taught by example on the picture shown. A list
// of 2 to 6 classes ("lstClasses"), each with a name ("txtClassName", with
// "Add", "Rename", "Remove"), a kind ("cboClassKind": symptom, leaf or
// background) and a colour ("Colour…"); samples painted on the picture
// ("viewSamples": the mouse, or the arrow keys and Space) with the class
// chosen, a brush ("spnBrush", pixels each side), "Undo" (Ctrl+Z) taking back
// the last stroke; the classified preview ("chkPreview": each pixel in its
// class's colour) made again after every change; "Measure" counting the
// whole picture's pixels of each class and its severity as skotula-measure
// --classes counts them; "Save…" and "Open…" writing and reading the model
// file skotula-measure, Python and the cluster runner read. A line
// ("lblClassStatus") says whether the classes make a model, and why not.
// A picture larger than kMostShown pixels across is shown, and sampled,
// reduced by leaving pixels out, so every sample is a real pixel's colour.
class ClassesDialog final : public QDialog {
public:
    explicit ClassesDialog(const QImage& picture, QWidget* parent = nullptr);

    static constexpr int kMostShown = 1024;

    // Stand-ins for the file and colour dialogs (tests): a file name
    // (empty: cancelled) for `save` or open, a colour (invalid: cancelled).
    void setFileChooser(std::function<QString(bool save)> choose) { m_chooseFile = std::move(choose); }
    void setColourChooser(std::function<QColor(const QColor&)> choose) { m_chooseColour = std::move(choose); }

    const ClassSamples& samples() const { return m_samples; }
    SampleView* view() const { return m_view; }

protected:
    // Ctrl+Z wherever a control leaves it to the dialog (a text box keeps its own).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void addClass();
    void renameClass();
    void removeClass();
    void kindChosen();
    void chooseColour();
    void undo();
    void save();
    void open();
    void measure();
    // The list, status and shown picture after any change.
    void refresh(int select = -1);
    void say(const QString& words);
    int current() const;

    QImage m_full;
    ClassSamples m_samples;
    QListWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_kind = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_rename = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_colour = nullptr;
    QSpinBox* m_brush = nullptr;
    QCheckBox* m_preview = nullptr;
    QPushButton* m_undo = nullptr;
    QPushButton* m_measure = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_result = nullptr;
    SampleView* m_view = nullptr;
    std::function<QString(bool)> m_chooseFile;
    std::function<QColor(const QColor&)> m_chooseColour;
};

// Opens the dialog for `picture` beside `window`, not modal; it deletes itself when closed.
QDialog* openClassesDialog(const QImage& picture, QWidget* window);

} // namespace classes_window
