#pragma once

namespace main_window::view {

// The zoom steps a user walks through: powers of two from 1/64 to 8 with 2/3
// between a half and the picture's own size. "Fit" (the whole picture inside
// the view) is a step of its own wherever it falls.
inline constexpr double kZoomSteps[] = {1.0 / 64, 1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2,
                                        2.0 / 3,  1.0,      2.0,      4.0,      8.0};

// Where zooming a picture of `width` x `height` pixels may go.
struct ZoomRange {
    double fit = 1.0;     // the largest scale, 1 at most, at which the whole picture fits the room
    double largest = 1.0; // the largest step at which the scaled picture stays within `longestSide`
};

// `roomWidth` x `roomHeight`: the space the scaled picture may take; `longestSide`: the longest
// scaled side allowed. Sizes are at least 1.
ZoomRange zoomRange(int width, int height, int roomWidth, int roomHeight, int longestSide);

// The next step in or out from `scale`, staying within `range`; `scale` itself where there is
// none.
double zoomedIn(double scale, const ZoomRange& range);
double zoomedOut(double scale, const ZoomRange& range);

} // namespace main_window::view
