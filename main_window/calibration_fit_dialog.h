#pragma once

#include "platform/services.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace main_window {

class PictureFolder;

// Fits the calibration line to pictures of references of known area (printed
// squares, cut paper) scanned like the samples: the user adds the pictures,
// types each one's area, and sees the slope, the intercept, R2 and each
// reference's fitted area and residual, updated as the areas are typed. Each
// picture's dark pixels are counted at `limitText` by the same measurement as
// "Calculate area", on a decoded copy. A picture that does not decode stays
// listed as such and is left out of the fit once the user was told.
class CalibrationFitDialog : public QDialog {
    Q_OBJECT

public:
    // `folder` is where "Add pictures…" starts and what it remembers; it
    // must outlive the dialog.
    CalibrationFitDialog(const platform::Services& services, PictureFolder& folder, const QString& limitText,
                         QWidget* parent);

    // The fit's texts, with the user's decimal separator; empty while there
    // is no fit ("Use" is then disabled).
    QString slopeText() const { return m_slopeText; }
    QString interceptText() const { return m_interceptText; }
    // The limit colour text the dark pixels were counted at.
    QString limitText() const { return m_limitText; }

public slots:
    // Asks the open dialog for pictures, several at once, and measures each.
    void addPictures();
    void removeSelected();

private:
    struct Reference {
        QString path;
        std::optional<std::uint64_t> darkPixels; // nothing: not a picture
    };

    void refit();
    void showNoFit(const QString& reason);
    void focusCurrentArea();

protected:
    bool event(QEvent* event) override;

private:
    QString areaText(int row) const;

    platform::Services m_services;
    PictureFolder& m_folder;
    QString m_limitText;
    std::vector<Reference> m_references; // one per table row, in order
    bool m_areaWaitsForTyping = false; // until the dialog is next active
    bool m_filling = false;              // the table is being filled by the program
    QString m_slopeText;
    QString m_interceptText;

    QTableWidget* m_table = nullptr;
    QPushButton* m_removeButton = nullptr;
    QLabel* m_slopeLabel = nullptr;
    QLabel* m_interceptLabel = nullptr;
    QLabel* m_rSquaredLabel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_useButton = nullptr;
};

// Opens the dialog over `window`, modal to it, with the limit of `limit`;
// "Use" puts the fitted texts into `slope` and `intercept` (so the question
// on closing offers to save them), "Cancel" changes nothing. Returns at once;
// the dialog deletes itself when closed.
CalibrationFitDialog* openCalibrationFit(QWidget* window, const platform::Services& services,
                                         PictureFolder& folder, QLineEdit* limit, QLineEdit* slope,
                                         QLineEdit* intercept);

} // namespace main_window
