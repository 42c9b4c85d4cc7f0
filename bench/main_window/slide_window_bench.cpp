// The window on a whole slide of 60,000 x 60,000 pixels: the slide opened
// (an overview from a reduced level) and "Calculate area" counting level 0
// with the "Measuring the slide" dialog, in the real window, offscreen.
// Run by bench/main_window/slide_window_bench.py, which writes the slide
// once, runs this beside OpenSlide's own reading of level 0 in bands of
// 1024 rows and prints the ratio and both peaks:
//   slide_window_bench write SLIDE [SIDE]
//   slide_window_bench window SLIDE
// "write" makes a pyramidal tiled TIFF (levels by 4 x, 256 x 256 deflated
// tiles) of SIDE x SIDE (default 60,000), mostly the pale glass of a slide
// with a round section of stained-looking tiles in the middle: every tile
// is one of a few patterns deflated once and written raw, so the slide of
// 10.8 GB of pixels takes some 400 MB (the stain's noise deflates poorly)
// and seconds to write.
// "window" prints the seconds to open, the seconds to measure, the peak
// resident memory (VmHWM) after each and the dark pixels counted.
#include "main_window/picture_surface.h"
#include "tests/main_window/window_harness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kTile = 256;

// A tile's pixels: glass, or glass with a few stained discs (pink and
// brown) and a haze of light noise, as a section's tiles look.
std::vector<std::uint8_t> patternTile(int pattern)
{
    std::vector<std::uint8_t> tile(std::size_t(kTile) * kTile * 3);
    std::uint32_t seed = 2654435761u * std::uint32_t(pattern + 1);
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (std::size_t i = 0; i < tile.size(); i += 3) {
        tile[i] = 236;
        tile[i + 1] = 232;
        tile[i + 2] = 240;
    }
    if (pattern == 0)
        return tile;
    for (int disc = 0; disc < 6; ++disc) {
        const int cx = int(next() % kTile), cy = int(next() % kTile), r = 12 + int(next() % 40);
        const bool brown = disc % 3 == 0;
        for (int y = std::max(0, cy - r); y < std::min(kTile, cy + r); ++y)
            for (int x = std::max(0, cx - r); x < std::min(kTile, cx + r); ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) >= r * r)
                    continue;
                std::uint8_t* p = tile.data() + (std::size_t(y) * kTile + x) * 3;
                const int haze = int(next() % 24);
                p[0] = std::uint8_t(brown ? 120 + haze : 200 + haze / 2);
                p[1] = std::uint8_t(brown ? 80 + haze : 120 + haze);
                p[2] = std::uint8_t(brown ? 50 + haze : 180 + haze / 2);
            }
    }
    return tile;
}

bool writeSlide(const char* path, int side)
{
    constexpr int kPatterns = 8;
    std::vector<std::vector<Bytef>> deflated(kPatterns);
    for (int k = 0; k < kPatterns; ++k) {
        const std::vector<std::uint8_t> tile = patternTile(k);
        uLongf size = compressBound(uLong(tile.size()));
        deflated[std::size_t(k)].resize(size);
        if (compress2(deflated[std::size_t(k)].data(), &size, tile.data(), uLong(tile.size()), 6) != Z_OK)
            return false;
        deflated[std::size_t(k)].resize(size);
    }
    TIFF* tiff = TIFFOpen(path, "w8"); // BigTIFF: the offsets pass 4 GiB on larger sides
    if (tiff == nullptr)
        return false;
    for (int level = 0, levelSide = side; levelSide >= kTile; ++level, levelSide /= 4) {
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, level == 0 ? 0 : FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(levelSide));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(levelSide));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, std::uint32_t(kTile));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, std::uint32_t(kTile));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(20000.0 * levelSide / side));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(20000.0 * levelSide / side));
        const int across = (levelSide + kTile - 1) / kTile;
        const double centre = across / 2.0, radius = across * 0.35;
        for (int ty = 0; ty < across; ++ty)
            for (int tx = 0; tx < across; ++tx) {
                const double dx = tx + 0.5 - centre, dy = ty + 0.5 - centre;
                const bool section = dx * dx + dy * dy < radius * radius;
                const std::size_t k = section ? 1 + std::size_t(tx * 7 + ty * 3) % (kPatterns - 1) : 0;
                const std::uint32_t index =
                    TIFFComputeTile(tiff, std::uint32_t(tx * kTile), std::uint32_t(ty * kTile), 0, 0);
                if (TIFFWriteRawTile(tiff, index, deflated[k].data(), tmsize_t(deflated[k].size())) < 0) {
                    TIFFClose(tiff);
                    return false;
                }
            }
        if (!TIFFWriteDirectory(tiff)) {
            TIFFClose(tiff);
            return false;
        }
    }
    TIFFClose(tiff);
    return true;
}

// The peak resident memory so far, in KiB (VmHWM), or -1.
long peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int measureInWindow(int argc, char** argv, const QString& slide)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    WindowHarness h;
    h.window->show();
    QElapsedTimer clock;
    clock.start();
    h.load(slide);
    const double openSeconds = clock.nsecsElapsed() / 1e9;
    const long openPeak = peakKib();
    if (h.window->loadedFile() != slide) {
        std::fprintf(stderr, "the window did not open %s\n", qPrintable(slide));
        return 1;
    }
    const QSize shown = h.control<main_window::PictureSurface>("img")->picture().size();
    h.control<QLineEdit>("txtmez")->setText(QStringLiteral("200"));
    QString dialogTitle;
    QTimer::singleShot(0, h.window.get(), [&] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialogTitle = dialog->windowTitle();
    });
    clock.restart();
    h.calculate();
    const double measureSeconds = clock.nsecsElapsed() / 1e9;
    std::printf("shown %dx%d\nopen %.2f s, peak %ld KiB\nmeasure %.2f s (dialog \"%s\"), peak %ld KiB\n"
                "dark pixels %s\n",
                shown.width(), shown.height(), openSeconds, openPeak, measureSeconds, qPrintable(dialogTitle),
                peakKib(), qPrintable(h.text("lblpixs")));
    return dialogTitle == QLatin1String("Measuring the slide") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "write")
        return writeSlide(argv[2], argc > 3 ? std::atoi(argv[3]) : 60000) ? 0 : 1;
    if (mode == "window")
        return measureInWindow(argc, argv, QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: slide_window_bench write SLIDE [SIDE] | window SLIDE\n");
    return 2;
}
