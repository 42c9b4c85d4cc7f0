/*
 * Builds the colour-class model a run classifies with, either read from a classes file or taught
 * from --sample sources. Each sample is a CSV of R,G,B lines or a picture decoded through
 * SampleSink into the trainer. A taught model may be saved with --save-classes before use.
 * settleClasses is the entry point: it writes the model, the Class rules and the class counts into
 * the options, and changes nothing when a step fails or no classes are asked for.
 */
#include "class_settings.h"

#include "batch_options.h"
#include "picture_measurement/output_target.h"

#include "decoding/file_source.h"
#include "decoding/picture_decoder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <new>

namespace batch {

using picture_measurement::AtomicFile;
using picture_measurement::ClassesInUse;

namespace {

// A class model file is small: a few thousand cells a class.
constexpr qint64 kLargestModelFile = 64 << 20;
// 1 GiB.
constexpr qint64 kLargestSampleCsv = std::int64_t{1} << 30;

// Hands every decoded pixel to the trainer as a sample of one class.
class SampleSink final : public decoding::PictureSink {
public:
    SampleSink(measure::ClassTrainer& trainer, std::string name) : m_trainer(trainer), m_name(std::move(name)) {}

    std::string start(const decoding::PictureHeader& header) override
    {
        m_width = header.width;
        return {};
    }

    decoding::RowBand band(std::int64_t, std::int64_t count) override
    {
        try {
            // The buffer only grows and is reused for every band. m_width from start() is the row
            // stride, so start must have run before the first band.
            const std::size_t needed = std::size_t(count * m_width);
            if (needed > m_pixels.size())
                m_pixels.resize(needed);
        } catch (const std::bad_alloc&) {
            // An allocation failure is reported as an empty band instead of an exception escaping
            // into the decoder.
            return {};
        }
        return {m_pixels.data(), std::ptrdiff_t(m_width)};
    }

    std::string rowsDone(std::int64_t, std::int64_t count) override
    {
        // Every pixel of the finished rows is handed to the trainer under this sink's class name.
        m_trainer.addPixels(m_name, m_pixels.data(), std::size_t(count * m_width));
        return {};
    }

private:
    measure::ClassTrainer& m_trainer;
    std::string m_name;
    std::int64_t m_width = 0;
    std::vector<std::uint32_t> m_pixels;
};

QString quoted(const QString& file) { return QStringLiteral("'%1'").arg(file); }

// The samples of a CSV file: an optional header line of names, then one
// "R,G,B" a line, each a whole number 0 to 255 (spaces around allowed).
QString addCsvSamples(measure::ClassTrainer& trainer, const std::string& name, const QString& file)
{
    QFile csv(file);
    if (!csv.open(QIODevice::ReadOnly))
        return QStringLiteral("the sample file %1 cannot be read: %2").arg(quoted(file), csv.errorString());
    if (csv.size() > kLargestSampleCsv)
        return QStringLiteral("the sample file %1 is larger than 1 GiB").arg(quoted(file));
    int lineNumber = 0;
    while (!csv.atEnd()) {
        const QByteArray line = csv.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty())
            continue;
        // A line must split into exactly three parts. For example, "10, 20,30" is accepted as 10,
        // 20, 30.
        const QList<QByteArray> parts = line.split(',');
        int values[3] = {0, 0, 0};
        bool good = parts.size() == 3;
        for (int k = 0; good && k < 3; ++k) {
            const QByteArray part = parts[k].trimmed();
            values[k] = part.toInt(&good);
            // toInt alone would accept a sign, so an explicit leading '+' or '-' is rejected, as
            // is any value above 255. For example, "12,300,4" fails on 300.
            good = good && !part.isEmpty() && part.front() != '+' && part.front() != '-' && values[k] <= 255;
        }
        if (!good) {
            // A first line of names is a header.
            if (lineNumber == 1 && std::none_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            return QStringLiteral("the sample file %1, line %2: \"%3\" is not R,G,B (whole numbers 0 to 255)")
                .arg(quoted(file))
                .arg(lineNumber)
                .arg(QString::fromUtf8(line.left(60)));
        }
        trainer.addColour(name, values[0], values[1], values[2]);
    }
    // readLine stops early at a read error, so the device error is checked after the loop.
    if (csv.error() != QFileDevice::NoError)
        return QStringLiteral("the sample file %1 cannot be read: %2").arg(quoted(file), csv.errorString());
    return {};
}

QString addPictureSamples(measure::ClassTrainer& trainer, const std::string& name, const QString& file)
{
    decoding::FileSource source;
    if (std::string failure = source.open(QFile::encodeName(file).toStdString()); !failure.empty())
        return QStringLiteral("the sample picture %1: %2").arg(quoted(file), QString::fromStdString(failure));
    SampleSink sink(trainer, name);
    const decoding::DecodeResult decoded = decoding::decodePicture(source, sink, decoding::kStreamingLimits);
    if (!decoded.ok())
        return QStringLiteral("the sample picture %1 cannot be read: %2")
            .arg(quoted(file), QString::fromStdString(decoded.failure));
    return {};
}

bool isClassesFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first 64 bytes are read to look for the classes-file prefix.
    return file.readLine(64).startsWith("skotula-classes ");
}

QString saveModel(const QString& path, const std::string& text, bool overwrite, const std::vector<SampleSource>& samples)
{
    const QFileInfo info(path);
    // A sample is an input: never replaced, not even with --overwrite.
    for (const SampleSource& sample : samples) {
        const QFileInfo read(sample.file);
        // canonicalFilePath is empty for a missing file, so both files must exist before the paths
        // are compared.
        if (info.exists() && read.exists() && info.canonicalFilePath() == read.canonicalFilePath())
            return QStringLiteral("--save-classes %1: the run reads that file as a sample, so it is not replaced")
                .arg(quoted(path));
    }
    // A dangling symlink is not reported by exists() but is by isSymLink(). It then fails isFile()
    // and is refused.
    if (info.exists() || info.isSymLink()) {
        if (!info.isFile())
            return QStringLiteral("--save-classes %1: not a regular file, so it is not replaced").arg(quoted(path));
        // An empty file, or one that already starts like a classes file, may be replaced without
        // --overwrite.
        if (!overwrite && info.size() > 0 && !isClassesFile(path))
            return QStringLiteral("--save-classes %1: the file exists and is not a classes file (use --overwrite to "
                                  "replace it)")
                .arg(quoted(path));
    }
    // Open, write and commit run in turn, each only if the step before it succeeded, so the first
    // failure is the one reported.
    AtomicFile file(path);
    QString failure = file.open();
    if (failure.isEmpty() && !file.write(text.data(), text.size()))
        failure = file.failure();
    if (failure.isEmpty())
        failure = file.commit();
    if (!failure.isEmpty())
        return QStringLiteral("--save-classes %1: %2").arg(quoted(path), failure);
    return {};
}

} // namespace

std::variant<SampleSource, QString> sampleSourceFrom(const QString& text)
{
    // The first ':' and the first '=' split the text. Because a missing '=' gives -1, which is
    // less than any found colon, the second test also catches a missing '='. For example,
    // "leaf:spot=C:/a.csv" gives kind "leaf", name "spot" and file "C:/a.csv".
    const qsizetype colon = text.indexOf(u':');
    const qsizetype equals = text.indexOf(u'=');
    if (colon < 0 || equals < colon)
        return QStringLiteral("--sample takes KIND:NAME=FILE (KIND background, leaf or symptom), not '%1'.").arg(text);
    const auto kind = measure::kindFromName(text.left(colon).toStdString());
    if (!kind)
        return QStringLiteral("--sample: the kind '%1' is not background, leaf or symptom.").arg(text.left(colon));
    SampleSource source;
    source.kind = *kind;
    source.name = text.mid(colon + 1, equals - colon - 1);
    source.file = text.mid(equals + 1);
    if (!measure::isClassName(source.name.toStdString()))
        return QStringLiteral("--sample: a class name is 1 to 32 letters, digits, '_' or '-', not '%1'.")
            .arg(source.name);
    if (source.file.isEmpty())
        return QStringLiteral("--sample %1 names no file.").arg(text);
    return source;
}

std::variant<measure::ClassModel, QString> trainClasses(const std::vector<SampleSource>& samples)
{
    measure::ClassTrainer trainer;
    for (const SampleSource& sample : samples) {
        const std::string name = sample.name.toStdString();
        // The trainer's own refusal, such as a class name given twice, is returned as its text.
        if (std::string reason = trainer.addClass(sample.kind, name); !reason.empty())
            return QString::fromStdString(reason);
        // A case-insensitive ".csv" ending selects the CSV reader; any other file is decoded as a
        // picture.
        const QString failure = sample.file.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)
                                    ? addCsvSamples(trainer, name, sample.file)
                                    : addPictureSamples(trainer, name, sample.file);
        if (!failure.isEmpty())
            return failure;
    }
    // finish() can still refuse the whole set of classes after all samples were added.
    auto finished = trainer.finish();
    if (auto* reason = std::get_if<std::string>(&finished))
        return QStringLiteral("cannot teach the classes: %1").arg(QString::fromStdString(*reason));
    return std::get<measure::ClassModel>(std::move(finished));
}

std::shared_ptr<const ClassesInUse> classesInUse(measure::ClassModel model, const QString& file)
{
    auto classes = std::make_shared<ClassesInUse>();
    const std::string text = measure::classModelText(model);
    // The digest is taken as the 64 characters just before the model text's final character.
    classes->sha256 = QString::fromLatin1(text.substr(text.size() - 65, 64));
    classes->cells = measure::classCellTable(model);
    classes->model = std::move(model);
    classes->file = file;
    return classes;
}

std::variant<std::shared_ptr<const ClassesInUse>, QString> readClassesFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the classes file %1 cannot be read: %2").arg(quoted(path), file.errorString());
    if (file.size() > kLargestModelFile)
        return QStringLiteral("the classes file %1 is larger than 64 MiB: not a classes file").arg(quoted(path));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("the classes file %1 cannot be read: %2").arg(quoted(path), file.errorString());
    auto read = measure::readClassModel(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (auto* reason = std::get_if<std::string>(&read))
        return QStringLiteral("the classes file %1: %2").arg(quoted(path), QString::fromStdString(*reason));
    auto classes = std::make_shared<ClassesInUse>();
    measure::ReadModel& model = std::get<measure::ReadModel>(read);
    classes->cells = measure::classCellTable(model.model);
    classes->model = std::move(model.model);
    classes->sha256 = QString::fromStdString(model.sha256);
    classes->file = path;
    return std::shared_ptr<const ClassesInUse>(std::move(classes));
}

QString settleClasses(BatchOptions& options)
{
    std::shared_ptr<const ClassesInUse> classes;
    // A classes file takes precedence, and any --sample options are then not trained.
    if (options.classesFile) {
        auto read = readClassesFile(*options.classesFile);
        if (auto* reason = std::get_if<QString>(&read))
            return *reason;
        classes = std::get<std::shared_ptr<const ClassesInUse>>(std::move(read));
    } else if (!options.samples.empty()) {
        auto taught = trainClasses(options.samples);
        if (auto* reason = std::get_if<QString>(&taught))
            return *reason;
        measure::ClassModel& model = std::get<measure::ClassModel>(taught);
        // The model is saved before the options are changed, so a failed save leaves the options
        // as they were.
        if (options.saveClasses) {
            if (QString failure =
                    saveModel(*options.saveClasses, measure::classModelText(model), options.overwrite, options.samples);
                !failure.isEmpty())
                return failure;
        }
        // A model that was taught but not saved records an empty file name.
        classes = classesInUse(std::move(model), options.saveClasses.value_or(QString()));
    } else {
        return {};
    }
    options.classes = classes;
    options.rule = measure::DarkRule::Class;
    // Class counts replace the limit texts, so the leaf and lesion limits name how many leaf and
    // symptom classes the model holds.
    options.limitText = QString::number(classes->model.leafClasses());
    options.lesionRule = measure::DarkRule::Class;
    options.lesionLimitText = QString::number(classes->model.symptomClasses());
    return {};
}

} // namespace batch
