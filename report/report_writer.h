#pragma once

#include "card.h"
#include "flags.h"
#include "plots.h"

#include "measure/spill_file.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace report {

// A number a card shows, read from the row's field of that name when the
// row has it: a new number on the cards (and in the sorting) is one more
// entry in cardNumbers().
struct CardNumber {
    QString field;
    QString label;
    QString unit;         // after the value; empty for a count
    double scale = 1;     // the shown value is the field's × scale
    int decimals = -1;    // at most this many decimals; -1: any (with `significant`) or the field's own text
    int significant = 0;  // > 0: rounded to this many significant digits (see readableNumber)
    bool count = false;   // a whole number, shown exactly with its digits grouped
};
const std::vector<CardNumber>& cardNumbers();

// A number as a card shows it: rounded to `significant` significant digits
// and at most `maxDecimals` decimals (-1: no limit), never in exponent
// form, "." as decimal point and the whole part's digits in threes apart
// from five digits on (a narrow no-break space between): 151389100.04 at
// 7 and 2 gives "151 389 100", 0.0071684444 at 6 "0.00716844".
QString readableNumber(double value, int significant, int maxDecimals);
// A whole number's digits in threes from five digits on, as readableNumber.
QString groupedDigits(const QString& digits);

// How the run was made, for the top of the page.
struct RunFacts {
    QString program;     // "skotula-measure 1.0.0"
    QString version;     // "1.0.0"
    QString commandLine; // as typed, or the Python call
    QString limit;
    QString rule;
    QString region;      // empty: whole pictures
    QString slope;
    QString intercept;
    QString calibrationSource; // a file's path, "options" or "defaults"
    QString scale;       // how each picture's mm² per pixel was found; empty: the calibration
    QString objects;     // the objects' settings in words; empty without objects
    QString date;        // when the run ended, ISO 8601 UTC; empty: now
};

// The review report of a run: an HTML page FILE with its thumbnails in the
// folder FILE_files beside it (FILE's name without its extension, then
// "_files"). Thumbnails are written as the pictures come, into a hidden
// folder beside FILE; the page is written when the run ends, under a
// temporary name, and both are then put in place: a reader never sees
// half a report, and a run that fails or is interrupted leaves none.
// Each picture's card waits in a spill file (measure::SpillFile, in
// TMPDIR) until the end, never its thumbnail; memory holds of it only what
// the run's flags, plots and counts need (a few hundred bytes a picture).
// The page is then written a card at a time, its data block a picture at a
// time, read back from the spill file.
class ReportWriter {
public:
    // `target` the page's path. `replace`: an existing file that is not a
    // report of this program may be replaced.
    explicit ReportWriter(QString target, bool replace = false);
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // Checks the target and starts the thumbnails' folder: an empty text, or
    // why the report cannot be written there (nothing written then).
    QString open();
    // The next picture in input order; its thumbnail is written now. An
    // empty text, or why the thumbnail could not be written (the card
    // still comes, without it).
    QString add(Card card);
    // Writes the page and puts page and folder in place: an empty text, or
    // why not (nothing of this report stays then).
    QString finish(const RunFacts& facts);

    // The run flags, known once finish() ran: one line for standard error
    // without its line end, naming the flags and how many pictures have
    // each, and the pictures with a run flag (the first few).
    QString summary() const;
    // Each card's flags (picture flags, then run flags), after finish().
    const std::vector<QStringList>& flags() const { return m_flags; }

    // The thumbnails' folder for a page at `target`.
    static QString folderFor(const QString& target);
    // What a report page starts with, so that a rerun knows its own.
    static QByteArray signature();
    // Why the thumbnails' folder `folder` may not be replaced: it is not a
    // folder, holds no marker of ours, or holds anything an earlier report
    // did not write (a picture or notes put there, another output). Empty
    // when nothing is there or it is an earlier report's folder alone.
    static QString folderRefusal(const QString& folder);

private:
    // Writes the page to `out` a piece at a time; an empty text, or why not.
    QString writePage(QIODevice& out, const RunFacts& facts);
    QString cardHtml(const Card& card, std::size_t index) const;
    // The data block's run object, split where its pictures go.
    std::pair<QByteArray, QByteArray> dataBlockAround(const RunFacts& facts) const;
    QByteArray pictureJson(const Card& card, std::size_t index) const;
    // The card `index` as add() was given it, read back; nothing when the
    // spill file cannot be read.
    std::optional<Card> card(std::size_t index);
    QString placeFolder();

    QString m_target;
    QString m_folder;
    bool m_replace;
    QString m_partial; // the thumbnails' folder while it grows; empty once placed or when none
    // What memory holds of each card: its file, whether it was measured
    // and the fields the run's flags and plots read.
    std::vector<Card> m_cards;
    measure::SpillFile m_spill;         // each card whole, as add() was given it
    std::vector<std::uint64_t> m_spilledAt; // where each card starts in m_spill
    std::vector<bool> m_numberShown;    // per cardNumbers(): whether any card has it
    std::vector<QString> m_thumbnails;  // each card's thumbnail file name; empty for none
    std::vector<QStringList> m_flags;
    LogHistogram m_objectAreas;
    bool m_objects = false;
    int m_measured = 0;
    int m_failed = 0;
};

} // namespace report
