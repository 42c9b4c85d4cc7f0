// skotula-measure on one 24-megapixel JPEG by each rule, against the same
// run by the packed rule: the whole program (decoding, hashing, the scan,
// the row), one picture on one job, so the rule's share shows. Runs take
// turns rule by rule, round after round; each keeps its least processor time
// (user and system, the machine being shared) and its least wall time. The
// target: each colour index at most 1.1 times the packed rule's run.
//
// Run by hand, in a Release build: rule_run_bench [folder] [rounds]

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>
#include <turbojpeg.h>

#include "synthetic_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

double seconds(const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; }

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

QString preparePicture(const QString& folder)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("rules_24mp.jpg"));
    if (QFile::exists(path))
        return path;
    const std::vector<unsigned char> rgb = syntheticScan(kWidth, kHeight, 3);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(compressor, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0) != 0) {
        std::fprintf(stderr, "cannot compress: %s\n", tjGetErrorStr2(compressor));
        std::exit(1);
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(reinterpret_cast<const char*>(jpeg), qint64(size)) != qint64(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    tjFree(jpeg);
    tjDestroy(compressor);
    return path;
}

struct Cost {
    double wall = 1e9;
    double cpu = 1e9;
};

void runOnce(const QString& picture, const QString& rule, Cost& best)
{
    const double cpuBefore = childrenCpuSeconds();
    QProcess program;
    program.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(SKOTULA_MEASURE_PROGRAM),
                  {QStringLiteral("--jobs"), QStringLiteral("1"), QStringLiteral("--format"), QStringLiteral("csv"),
                   QStringLiteral("--rule"), rule, picture});
    program.waitForFinished(-1);
    const double wall = clock.elapsed() / 1000.0;
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0) {
        std::fprintf(stderr, "skotula-measure failed: %s\n", program.readAllStandardError().constData());
        std::exit(1);
    }
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, childrenCpuSeconds() - cpuBefore);
}

} // namespace

int main(int argc, char* argv[])
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/skotula-batch-bench");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString picture = preparePicture(folder);
    const QStringList rules{QStringLiteral("packed"), QStringLiteral("brightness"), QStringLiteral("ngrdi"),
                            QStringLiteral("gli"),    QStringLiteral("exg"),        QStringLiteral("hue")};
    std::vector<Cost> best(std::size_t(rules.size()));
    Cost unused;
    runOnce(picture, rules[0], unused); // the file into the page cache
    for (int round = 0; round < rounds; ++round)
        for (qsizetype k = 0; k < rules.size(); ++k)
            runOnce(picture, rules[k], best[std::size_t(k)]);
    std::printf("skotula-measure on one %dx%d JPEG, one job, best of %d rounds; ratio to --rule packed "
                "(processor time, and wall time):\n",
                kWidth, kHeight, rounds);
    for (qsizetype k = 0; k < rules.size(); ++k)
        std::printf("  --rule %-11s cpu %.3f s  %.3f   wall %.3f s  %.3f\n", qPrintable(rules[k]),
                    best[std::size_t(k)].cpu, best[std::size_t(k)].cpu / best[0].cpu, best[std::size_t(k)].wall,
                    best[std::size_t(k)].wall / best[0].wall);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("peak memory of a run: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
