// Lesions in "Calculate area": the lesion pixels found before the scan
// paints the dark ones, and what the window says of them after.

#include "main_window.h"

#include "lesion_pixels.h"
#include "measuring_choice.h"
#include "picture_surface.h"
#include "result_line.h"

#include "measure/dark_rule.h"
#include "objects_window/pixel_flags.h"
#include "platform/number_locale.h"

namespace main_window {

std::shared_ptr<const objects_window::PixelFlags> MainWindow::findLesions(const measure::DarkTest& test,
                                                                          std::uint64_t& lesionPixels)
{
    lesionPixels = 0;
    const auto& lesions = m_choice->lesions();
    if (!lesions || m_loadedFile.isEmpty() || !m_surface->hasPicture())
        return nullptr;
    LesionCounts counts;
    auto flags = std::make_shared<objects_window::PixelFlags>(
        findLesionPixels(m_surface->pixelRows(), m_choice->region(), test, lesions->test, counts));
    lesionPixels = counts.lesion;
    return flags;
}

QString MainWindow::keepLesionResults(std::uint64_t lesionPixels, std::uint64_t darkPixels, const QString& lesionArea)
{
    m_resultLesions.clear();
    const auto& lesions = m_choice->lesions();
    if (!lesions)
        return QString();
    const char separator = m_services.numbers.decimalSeparator();
    const QString severity = severityText(lesionPixels, darkPixels, separator);
    // The lesion limit as the calculation read it, as the limit's own field.
    const QString limit = measure::isColourIndex(lesions->rule) ? lineNumber(lesions->limitText, separator)
                                                                : lineLimit(lesions->limitText, separator);
    const std::string_view rule = measure::ruleName(lesions->rule);
    m_resultLesions = {QString::fromUtf8(rule.data(), qsizetype(rule.size())), limit, QString::number(lesionPixels),
                       lesionArea, severity};
    // The lesion rule and limit are in the caption.
    // Over every dark pixel (all leaves), as the row's severity without a
    // floor; the Objects window's is over the objects it keeps.
    return QStringLiteral("Lesions: %1 px, %2 mm2, severity %3 of all dark pixels")
        .arg(lesionPixels)
        .arg(lesionArea, severityPercentText(lesionPixels, darkPixels, separator));
}

} // namespace main_window
