// skotula-measure against the floor it cannot go below: decoding the same
// JPEGs with TurboJPEG into plain buffers on as many threads, nothing else.
// Both sides read the files from the page cache; the program also hashes,
// scans, marks, counts and prints. Rounds alternate so that load from other
// processes hits both sides alike.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <sys/resource.h>
#include <turbojpeg.h>

#include "synthetic_scan.h"
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kPictures = 20;
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRounds = 7;

// Wall time and processor time (all threads, user and system) of one side.
struct Cost {
    double wall = 0.0;
    double cpu = 0.0;
};

double seconds(const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; }

double ownCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QStringList preparePictures(const QString& folder)
{
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < kPictures; ++i)
        files << QDir(folder).filePath(QStringLiteral("scan_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    tjhandle compressor = tjInitCompress();
    for (int i = 0; i < kPictures; ++i) {
        if (QFile::exists(files[i]))
            continue;
        std::fprintf(stderr, "writing %s\n", qPrintable(files[i]));
        const std::vector<unsigned char> rgb = syntheticScan(kWidth, kHeight, i);
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(compressor, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0) {
            std::fprintf(stderr, "cannot compress: %s\n", tjGetErrorStr2(compressor));
            std::exit(1);
        }
        QFile out(files[i]);
        if (!out.open(QIODevice::WriteOnly) || out.write(reinterpret_cast<const char*>(jpeg), qint64(size)) != qint64(size)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(files[i]));
            std::exit(1);
        }
        tjFree(jpeg);
    }
    tjDestroy(compressor);
    return files;
}

// Each thread takes the next file, reads it, decodes it into a fresh buffer
// of 32-bit pixels and frees it: what any program must do at the least.
Cost bareDecode(const QStringList& files, int threads)
{
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const double cpuBefore = ownCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            tjhandle decompressor = tjInitDecompress();
            for (int i = next++; i < files.size(); i = next++) {
                QFile file(files[i]);
                file.open(QIODevice::ReadOnly);
                const QByteArray jpeg = file.readAll();
                int width = 0, height = 0, subsampling = 0, colorspace = 0;
                const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
                tjDecompressHeader3(decompressor, data, jpeg.size(), &width, &height, &subsampling, &colorspace);
                std::unique_ptr<unsigned char[]> pixels(new unsigned char[std::size_t(width) * height * 4]);
                if (tjDecompress2(decompressor, data, jpeg.size(), pixels.get(), width, 0, height, TJPF_BGRX, 0) != 0)
                    failed = true;
            }
            tjDestroy(decompressor);
        });
    }
    for (auto& thread : pool)
        thread.join();
    if (failed) {
        std::fprintf(stderr, "a bare decode failed\n");
        std::exit(1);
    }
    return {clock.elapsed() / 1000.0, ownCpuSeconds() - cpuBefore};
}

Cost runProgram(const QString& folder, int threads)
{
    const double cpuBefore = childrenCpuSeconds();
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(SKOTULA_MEASURE_PROGRAM),
                  {QStringLiteral("--jobs"), QString::number(threads), QStringLiteral("--format"),
                   QStringLiteral("csv"), folder});
    program.waitForFinished(-1);
    const double wall = clock.elapsed() / 1000.0;
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
        // A program that gave up early would look fast: no ratio then.
        std::fprintf(stderr, "skotula-measure failed: %s\n", program.readAllStandardError().constData());
        std::exit(1);
    }
    return {wall, childrenCpuSeconds() - cpuBefore};
}

} // namespace

int main(int argc, char* argv[])
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/skotula-batch-bench");
    const QStringList files = preparePictures(folder);
    const int threads = std::max(QThread::idealThreadCount(), 1);

    bareDecode(files, threads); // warm the page cache
    Cost bestBare{1e9, 1e9};
    Cost bestProgram{1e9, 1e9};
    std::vector<double> roundRatios;
    for (int round = 0; round < kRounds; ++round) {
        const Cost bare = bareDecode(files, threads);
        const Cost program = runProgram(folder, threads);
        std::printf("round %d: bare decode %.3f s (cpu %.3f s), skotula-measure %.3f s (cpu %.3f s)\n", round + 1,
                    bare.wall, bare.cpu, program.wall, program.cpu);
        bestBare = {std::min(bestBare.wall, bare.wall), std::min(bestBare.cpu, bare.cpu)};
        bestProgram = {std::min(bestProgram.wall, program.wall), std::min(bestProgram.cpu, program.cpu)};
        roundRatios.push_back(program.wall / bare.wall);
    }
    // On a machine other work shares, the two sides of one round see much the
    // same load, so the median of the rounds' ratios is the steadiest wall
    // figure; processor time is steadier still.
    std::sort(roundRatios.begin(), roundRatios.end());
    std::printf("%d pictures of %dx%d on %d threads, skotula-measure / bare TurboJPEG decode: "
                "wall %.3f (median of rounds), %.3f (best of each); cpu %.3f (best of each); target <= 1.15\n",
                kPictures, kWidth, kHeight, threads, roundRatios[roundRatios.size() / 2],
                bestProgram.wall / bestBare.wall, bestProgram.cpu / bestBare.cpu);
    return 0;
}
