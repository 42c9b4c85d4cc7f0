// Picture decoding against its baselines, measured in one run:
//   JPEG: our decoder against a bare TurboJPEG decode of the same file into a
//         plain buffer (read the file, tjDecompress2 into fresh memory);
//   BMP:  our decoder against a plain read of the same file into memory;
//   both also against Qt's QImageReader on the same files.
// Only the ratios mean anything; absolute times depend on the machine and on
// its other load. Runs are interleaved, so a burst of load elsewhere touches
// all of them alike; both the fastest and the median run of each are shown
// (on a shared machine the fastest is the steadier figure). Files come from
// the page cache after the first untimed round.
//
//   decoding_bench [megapixels]            timing (default 24)
//   decoding_bench --write <dir> <mp>      writes picture.jpg and picture.bmp
//   decoding_bench --decode <file>         decodes once (for peak memory)
//   decoding_bench --idle                  loads the libraries only

#include "platform/decoding/picture_decoder.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Photograph-like content: smooth light with soft edges and a little sensor
// noise, so that the JPEG compresses to a realistic size (not noise, not flat).
std::vector<uchar> photoLikeRgb(int width, int height)
{
    std::vector<uchar> rgb(size_t(width) * size_t(height) * 3);
    quint32 noise = 2463534242u;
    for (int y = 0; y < height; ++y) {
        uchar* row = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int grain = int(noise & 31) - 15;
            const int shade = ((x / 97 + y / 61) % 3) * 40;
            row[3 * x + 0] = uchar(std::clamp(60 + x * 120 / width + shade + grain, 0, 255));
            row[3 * x + 1] = uchar(std::clamp(90 + y * 100 / height + shade / 2 + grain, 0, 255));
            row[3 * x + 2] = uchar(std::clamp(150 - x * 60 / width + y * 40 / height + grain, 0, 255));
        }
    }
    return rgb;
}

bool writeFile(const QString& path, const char* data, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data, size) == size;
}

bool writePictures(const QString& dir, int width, int height)
{
    const std::vector<uchar> rgb = photoLikeRgb(width, height);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const bool compressed = tjCompress2(compressor, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &jpegSize,
                                        TJSAMP_420, 90, 0) == 0;
    const bool jpegWritten = compressed && writeFile(dir + "/picture.jpg", reinterpret_cast<char*>(jpeg), qint64(jpegSize));
    tjFree(jpeg);
    tjDestroy(compressor);

    // A 24-bit BMP, bottom-up as most writers store it.
    const qint64 stride = (qint64(width) * 3 + 3) / 4 * 4;
    QByteArray bmp(54, '\0');
    const auto put32 = [&bmp](int at, quint32 v) { qToLittleEndian(v, bmp.data() + at); };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, quint32(54 + stride * height));
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    qToLittleEndian(quint16(1), bmp.data() + 26);
    qToLittleEndian(quint16(24), bmp.data() + 28);
    QFile file(dir + "/picture.bmp");
    if (!file.open(QIODevice::WriteOnly) || file.write(bmp) != bmp.size())
        return false;
    std::vector<uchar> row(size_t(stride), 0);
    for (int y = height - 1; y >= 0; --y) {
        const uchar* source = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            row[size_t(3 * x)] = source[3 * x + 2];
            row[size_t(3 * x + 1)] = source[3 * x + 1];
            row[size_t(3 * x + 2)] = source[3 * x];
        }
        if (file.write(reinterpret_cast<const char*>(row.data()), stride) != stride)
            return false;
    }
    return jpegWritten;
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}

// The bare decode: the file into memory, then TurboJPEG into a fresh plain
// buffer, as our decoder gets a fresh surface.
void bareTurboJpeg(const QString& path)
{
    const QByteArray jpeg = readWhole(path);
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.constData());
    if (tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                            &colourSpace)
        != 0)
        std::abort();
    std::unique_ptr<unsigned char[]> pixels(new unsigned char[size_t(width) * size_t(height) * 4]);
    if (tjDecompress2(handle, bytes, static_cast<unsigned long>(jpeg.size()), pixels.get(), width, 0, height,
                      TJPF_BGRA, 0)
        != 0)
        std::abort();
    tjDestroy(handle);
}

void ours(const QString& path)
{
    if (!platform::decodePictureFile(path).ok())
        std::abort();
}

void qtReader(const QString& path)
{
    QImageReader reader(path);
    if (reader.read().isNull())
        std::abort();
}

void plainRead(const QString& path)
{
    if (readWhole(path).isEmpty())
        std::abort();
}

struct Contender {
    const char* name;
    std::function<void()> run;
    std::vector<double> milliseconds;
};

double fastest(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void race(const char* title, std::vector<Contender> contenders, int rounds)
{
    for (Contender& c : contenders)
        c.run(); // warms the page cache and the libraries
    for (int round = 0; round < rounds; ++round)
        for (Contender& c : contenders) {
            QElapsedTimer timer;
            timer.start();
            c.run();
            c.milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    const double baselineFastest = fastest(contenders[0].milliseconds);
    const double baselineMedian = median(contenders[0].milliseconds);
    std::printf("%s                         fastest           median\n", title);
    for (const Contender& c : contenders)
        std::printf("  %-28s %8.1f ms  %5.2f  %8.1f ms  %5.2f\n", c.name, fastest(c.milliseconds),
                    fastest(c.milliseconds) / baselineFastest, median(c.milliseconds),
                    median(c.milliseconds) / baselineMedian);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's reader refuses pictures above 256 MB by default; the comparison
    // needs it to read what ours reads.
    QImageReader::setAllocationLimit(0);
    if (argc == 4 && std::string(argv[1]) == "--write") {
        const int megapixels = std::atoi(argv[3]);
        const int width = megapixels == 100 ? 10000 : 6000;
        const int height = megapixels * 1000000 / width;
        return writePictures(QString::fromLocal8Bit(argv[2]), width, height) ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--decode") {
        const platform::DecodedPicture picture = platform::decodePictureFile(QString::fromLocal8Bit(argv[2]));
        std::printf("%s %dx%d\n", picture.ok() ? "decoded" : qPrintable(picture.failure), picture.image.width(),
                    picture.image.height());
        return picture.ok() ? 0 : 1;
    }
    if (argc == 2 && std::string(argv[1]) == "--idle") {
        QImage tiny(1, 1, QImage::Format_RGB32); // loads what a decode loads, no more
        std::printf("idle %d\n", tiny.width());
        return 0;
    }
    const int megapixels = argc > 1 ? std::atoi(argv[1]) : 24;
    QTemporaryDir dir;
    if (!writePictures(dir.path(), 6000, megapixels * 1000000 / 6000))
        return 1;
    const QString jpeg = dir.filePath("picture.jpg");
    const QString bmp = dir.filePath("picture.bmp");
    std::printf("%d MP: JPEG %.1f MB, BMP %.1f MB\n", megapixels, double(QFileInfo(jpeg).size()) / 1e6,
                double(QFileInfo(bmp).size()) / 1e6);
    const int rounds = 15;
    race("JPEG",
         {{"bare TurboJPEG", [&] { bareTurboJpeg(jpeg); }, {}},
          {"ours", [&] { ours(jpeg); }, {}},
          {"QImageReader", [&] { qtReader(jpeg); }, {}}},
         rounds);
    race("BMP (24-bit)",
         {{"plain read of the file", [&] { plainRead(bmp); }, {}},
          {"ours", [&] { ours(bmp); }, {}},
          {"QImageReader", [&] { qtReader(bmp); }, {}}},
         rounds);
    return 0;
}
