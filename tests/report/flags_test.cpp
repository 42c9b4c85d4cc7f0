// The flags against independent computations written here: the robust z of
// a run from a plain sorted-list median, and each picture flag at its
// thresholds.
#include "report/flags.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// Builds a measured card. The fraction is written with 17 significant digits, so the double reads
// back unchanged. Both dpi fields get the same text. The objects field is added only when a count
// is given, and the touching count goes into the extras.
report::Card measured(double fraction, std::optional<int> objects = std::nullopt, std::uint64_t touching = 0,
                      const QString& dpi = QStringLiteral("300"))
{
    report::Card card;
    card.file = QStringLiteral("a.png");
    card.fields = {{QStringLiteral("dark_fraction"), QString::number(fraction, 'g', 17)},
                   {QStringLiteral("dpi_x"), dpi},
                   {QStringLiteral("dpi_y"), dpi}};
    if (objects)
        card.fields.push_back({QStringLiteral("objects"), QString::number(*objects)});
    card.extras.objectsTouchingEdge = touching;
    return card;
}

// Takes the values by copy and sorts them. An odd count gives the middle value, and an even count
// gives the mean of the two middle ones: {1, 2, 3, 4} gives 2.5.
double sortedMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

class FlagsTest : public QObject {
    Q_OBJECT

private slots:
    // An objects value of -1 means the card carries no objects field at all.
    void pictureFlagsAtTheirThresholds_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("objects");
        QTest::addColumn<int>("touching");
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("ordinary") << 0.3 << -1 << 0 << QStringList();
        QTest::newRow("nothing") << 0.0 << -1 << 0 << QStringList{QStringLiteral("almost_none")};
        // The almost_none rule is strictly below 0.005, so 0.00499 is flagged and 0.005 is not.
        QTest::newRow("just under 0.5 %") << 0.00499 << -1 << 0 << QStringList{QStringLiteral("almost_none")};
        QTest::newRow("0.5 % is not under") << 0.005 << -1 << 0 << QStringList();
        QTest::newRow("95 % is not above") << 0.95 << -1 << 0 << QStringList();
        // The almost_all rule is strictly above 0.95.
        QTest::newRow("just above 95 %") << 0.9501 << -1 << 0 << QStringList{QStringLiteral("almost_all")};
        QTest::newRow("half at the edge") << 0.3 << 4 << 2 << QStringList();
        // The edge flag needs more than half the objects touching: 2 of 4 is not enough, 3 of 4
        // is.
        QTest::newRow("more than half") << 0.3 << 4 << 3 << QStringList{QStringLiteral("edge")};
        // Both flags together, in the order almost_all then edge.
        QTest::newRow("the only object") << 1.0 << 1 << 1
                                         << QStringList{QStringLiteral("almost_all"), QStringLiteral("edge")};
        // Zero objects with zero touching gives no edge flag.
        QTest::newRow("no objects") << 0.3 << 0 << 0 << QStringList();
    }

    void pictureFlagsAtTheirThresholds()
    {
        QFETCH(double, fraction);
        QFETCH(int, objects);
        QFETCH(int, touching);
        QFETCH(QStringList, flags);
        const report::Card card =
            measured(fraction, objects < 0 ? std::nullopt : std::optional<int>(objects), std::uint64_t(touching));
        QCOMPARE(report::pictureFlags(card), flags);
    }

    // Lesions mostly specks: ten or more, under four pixels each on average.
    void lesionSpecksAtTheirThresholds()
    {
        // Each case gives a lesion count, its lesion_pixels and whether the card is flagged. For
        // 10 lesions, 39 pixels is a mean of 3.9 and is flagged, while 40 is exactly 4 and is not.
        // 9 lesions is below the count of ten. 36 lesions over 200 pixels is about 5.6 a lesion.
        const struct {
            std::uint64_t lesions;
            std::uint64_t pixels;
            bool flagged;
        } cases[] = {{94, 94, true}, {10, 39, true}, {10, 40, false}, {9, 9, false}, {0, 0, false}, {36, 200, false}};
        for (const auto& c : cases) {
            report::Card card = measured(0.3);
            card.fields.push_back({QStringLiteral("lesion_pixels"), QString::number(c.pixels)});
            card.extras.lesions = c.lesions;
            QCOMPARE(report::pictureFlags(card).contains(QStringLiteral("lesion_specks")), c.flagged);
        }
        // Without a lesion rule, nothing to flag.
        report::Card plain = measured(0.3);
        // The card has fifty lesions but no lesion_pixels field, so the rule has nothing to apply
        // to.
        plain.extras.lesions = 50;
        QVERIFY(!report::pictureFlags(plain).contains(QStringLiteral("lesion_specks")));
    }

    void aFailedPictureHasNoFlags()
    {
        report::Card card;
        card.file = QStringLiteral("broken.png");
        card.failure = QStringLiteral("truncated");
        // A failed card with an empty dark_fraction field gives no flags, whether taken alone or
        // inside a run.
        card.fields = {{QStringLiteral("dark_fraction"), QString()}};
        QVERIFY(report::pictureFlags(card).isEmpty());
        const std::vector<QStringList> run = report::runFlags({card});
        QVERIFY(run[0].isEmpty());
    }

    void robustZAgainstTheDefinition()
    {
        // Eight values near 0.3 with two outliers, 0.9 and 0.0. The median is (0.30 + 0.31) / 2 =
        // 0.305.
        const std::vector<double> values{0.31, 0.28, 0.35, 0.30, 0.29, 0.33, 0.27, 0.32, 0.9, 0.0};
        std::vector<std::optional<double>> given(values.begin(), values.end());
        // The empty entry at index 3 must stay empty in the result, and the other entries must
        // keep their positions.
        given.insert(given.begin() + 3, std::nullopt); // a failed picture keeps its place
        const auto z = report::robustZ(given);
        const double median = sortedMedian(values);
        std::vector<double> deviations;
        for (double v : values)
            deviations.push_back(std::abs(v - median));
        // The median absolute deviation. Here the two middle deviations are both 0.025, so the MAD
        // is 0.025.
        const double mad = sortedMedian(deviations);
        QVERIFY(!z[3]);
        // i walks the given entries, gaps included, while v walks only the values.
        for (std::size_t i = 0, v = 0; i < given.size(); ++i) {
            if (!given[i])
                continue;
            QVERIFY(z[i]);
            // The 0.9 outlier gets 0.6745 × 0.595 / 0.025 ≈ 16.05.
            QCOMPARE(*z[i], 0.6745 * (values[v++] - median) / mad);
        }
    }

    void robustZNeedsEightValuesAndSpread_data()
    {
        QTest::addColumn<std::vector<double>>("values");
        // Seven values are one short of the eight needed, so no value gets a z, not even the 100.
        QTest::newRow("seven") << std::vector<double>{1, 2, 3, 4, 5, 6, 100};
        // Nine values equal the median of 5, so the MAD is 0 and no z can be formed.
        QTest::newRow("MAD 0") << std::vector<double>{5, 5, 5, 5, 5, 5, 5, 5, 5, 100};
    }

    void robustZNeedsEightValuesAndSpread()
    {
        QFETCH(std::vector<double>, values);
        const auto z = report::robustZ(std::vector<std::optional<double>>(values.begin(), values.end()));
        QVERIFY(std::none_of(z.begin(), z.end(), [](const auto& value) { return value.has_value(); }));
    }

    void runFlagsFindTheOddOnes()
    {
        std::vector<report::Card> cards;
        // Twelve ordinary cards, with fractions 0.30 to 0.34 and 4 to 6 objects, against which the
        // odd ones stand out.
        for (int i = 0; i < 12; ++i)
            cards.push_back(measured(0.30 + 0.01 * (i % 5), 4 + i % 3));
        cards.push_back(measured(0.31, 40));                              // 12: many objects
        cards.push_back(measured(0.80, 5));                               // 13: dark
        cards.push_back(measured(0.32, 5, 0, QStringLiteral("150")));     // 14: another resolution
        // A failed card counts toward no statistic and gets no flags.
        report::Card failed;
        failed.failure = QStringLiteral("no such file");
        cards.push_back(failed);
        const std::vector<QStringList> flags = report::runFlags(cards);
        for (int i = 0; i < 12; ++i)
            QVERIFY2(flags[std::size_t(i)].isEmpty(), qPrintable(flags[std::size_t(i)].join(u' ')));
        // Each odd card gets exactly the one flag for what sets it apart.
        QCOMPARE(flags[12], QStringList{QStringLiteral("objects_far")});
        QCOMPARE(flags[13], QStringList{QStringLiteral("dark_fraction_far")});
        QCOMPARE(flags[14], QStringList{QStringLiteral("resolution")});
        QVERIFY(flags[15].isEmpty());
    }

    void noResolutionFlagWithoutOneMostCommon()
    {
        // One card at 300 dpi and one at 150 is a tie, so neither is taken as the usual
        // resolution.
        std::vector<report::Card> cards{measured(0.3, std::nullopt, 0, QStringLiteral("300")),
                                        measured(0.3, std::nullopt, 0, QStringLiteral("150"))};
        for (const QStringList& flags : report::runFlags(cards))
            QVERIFY(flags.isEmpty());
    }
};

QTEST_GUILESS_MAIN(FlagsTest)
#include "flags_test.moc"
