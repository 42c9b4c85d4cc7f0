/*
 * Lists the scales a picture may be zoomed to and steps through them one at a time. zoomRange()
 * sets the lower end at the fit scale and the upper end at the largest fixed step whose scaled
 * longest side stays within the limit. stepsWithin() puts fit first, then the fixed steps above it
 * up to that largest step. zoomedIn() and zoomedOut() search that list for the nearest step past
 * the current scale.
 */
#include "zoom_steps.h"

#include "scaled_drawing.h"

#include <algorithm>
#include <vector>

namespace main_window::view {

namespace {

// Scales this close count as one: fit is a quotient, steps are written as
// fractions.
constexpr double kSameScale = 1e-9;

std::vector<double> stepsWithin(const ZoomRange& range)
{
    // A fixed step within kSameScale of fit is left out, so fit appears only once; with fit 0.5
    // the list runs 0.5, 2/3, 1, and on up to largest.
    std::vector<double> steps{range.fit};
    for (double step : kZoomSteps)
        if (step > range.fit * (1 + kSameScale) && step <= range.largest * (1 + kSameScale))
            steps.push_back(step);
    return steps;
}

} // namespace

ZoomRange zoomRange(int width, int height, int roomWidth, int roomHeight, int longestSide)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    ZoomRange range;
    // A 2000 x 1000 picture in an 800 x 600 room gives min(1, 0.4, 0.6) = 0.4.
    range.fit = std::min({1.0, double(std::max(roomWidth, 1)) / width, double(std::max(roomHeight, 1)) / height});
    // If no step from 1 upwards passes, largest keeps its default of 1.
    for (double step : kZoomSteps)
        if (step >= 1.0 && scaledLength(std::max(width, height), step) <= longestSide)
            range.largest = step;
    return range;
}

double zoomedIn(double scale, const ZoomRange& range)
{
    for (double step : stepsWithin(range))
        if (step > scale * (1 + kSameScale))
            return step;
    return scale;
}

double zoomedOut(double scale, const ZoomRange& range)
{
    const std::vector<double> steps = stepsWithin(range);
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        if (*step < scale * (1 - kSameScale))
            return *step;
    return scale;
}

} // namespace main_window::view
