#pragma once

#include "picture_paths.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace picture_measurement {

// --pages: which pages of a multi-page TIFF become rows, counted from 1.
// Every page of the file, or pages first to last (first = last for one).
struct PageChoice {
    bool all = false;
    std::int64_t first = 1;
    std::int64_t last = 1;
};

// The highest page --pages may name: libtiff walks a file's directories only
// this far.
inline constexpr std::int64_t kMaxPage = std::int64_t(1) << 20;

// "all", "N" or "N-M" (1 <= N <= M <= kMaxPage, whole numbers); nothing
// for any other text.
std::optional<PageChoice> parsePageChoice(const QString& text);

// The choice as the option takes it ("all", "3", "2-5").
QString pageChoiceText(const PageChoice& choice);

// The entries with each picture taken once per page `choice` names, in page
// order, each entry's page set. A file's pages are counted from its TIFF
// directories (no pixel is read). A file that is no TIFF (a BMP, JPEG, PNG),
// and a TIFF OpenSlide reads as a slide (one picture, its level 0), has
// one page. A page the choice names past the file's last is not passed
// over in silence: the first such page becomes an entry failed with how
// many pages the file has. A file that cannot be opened or read as a TIFF
// keeps one entry at the choice's first page, which fails when measured
// with the decoder's reason. Failed entries stay as they are.
std::vector<PictureEntry> entriesPerPage(const std::vector<PictureEntry>& entries, const PageChoice& choice);

// A picture's name with its page, as the table, the report and the
// messages show it when a run names pages: "stack.tif (page 2)".
QString nameWithPage(const QString& name, std::int64_t page);

} // namespace picture_measurement
