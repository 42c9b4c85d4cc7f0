#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace report {

// One named value of a picture's row, as the csv and json rows give it
// (numbers with "." as decimal point, empty when the picture failed).
struct Field {
    QString name;
    QString value;
};

// What the measuring pass gathers for a picture's card beyond its row, as
// the picture streams (see CardMaker).
struct CardExtras {
    // The marked picture, small, as an encoded file (JPEG, or SVG holding
    // the JPEG and the kept objects' numbers); empty when none was made.
    QByteArray thumbnail;
    QString thumbnailSuffix; // "jpg" or "svg"
    int thumbnailWidth = 0;  // pixels of the thumbnail as shown
    int thumbnailHeight = 0;
    // Kept objects reaching the edge of the picture or region (--objects).
    std::uint64_t objectsTouchingEdge = 0;
    // Each kept object's area in mm2 (slope × pixels), for the run's plot.
    std::vector<double> objectAreas;
    // Under a lesion rule, each kept leaf's lesion tallies (the first
    // kNumberedObjects leaves), for the table in the card's large view.
    struct Leaf {
        std::uint64_t number = 0;
        std::uint64_t pixels = 0;
        std::uint64_t lesionPixels = 0;
        std::uint64_t lesions = 0;
    };
    std::vector<Leaf> leaves;
    std::uint64_t leavesNotListed = 0; // past the first kNumberedObjects
    // Under a lesion rule, the kept leaves' kept lesions (the row gives
    // their pixels).
    std::uint64_t lesions = 0;
};

// One picture of a run as the report sees it: its row's fields, or why it
// failed, and what the measuring pass gathered beside.
struct Card {
    QString file;
    QString failure; // empty when measured
    std::vector<Field> fields;
    CardExtras extras;

    bool measured() const { return failure.isEmpty(); }
    // The field's text; empty when the row has no such field.
    QString text(const QString& name) const;
    // The field as a finite number; nothing when absent, empty or no number.
    std::optional<double> number(const QString& name) const;
};

} // namespace report
