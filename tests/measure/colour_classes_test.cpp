/*
 * Tests the colour-class scan, where a table of 32 levels per channel maps each RGB colour to a
 * class number. The scan writes that number into the pixel's top byte and counts it per class.
 * Both the vector loop and the plain loop are checked against a direct lookup, along with isDark's
 * Class rule on the written pixels. The file also checks SHA-256 hex digests of well-known texts.
 * It then checks that a model built with ClassTrainer, written by classModelText and read by
 * readClassModel, yields the same text and cell table, and that altered or cut text is refused.
 */
#include "measure/colour_classes.h"
#include "measure/dark_rule.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

// The scan's class numbers: the vector loop against a slow one written
// here, on every length up to a few steps and odd starts, with counts.
TEST(ColourClasses, ClassNumbersAreTheCellTablesByEveryLoop)
{
    std::mt19937 random(44);
    // The cells beyond kClassCells, kClassTablePadding of them, stay zero.
    std::vector<std::uint8_t> cells(measure::kClassCells + measure::kClassTablePadding, 0);
    const int classes = 5;
    for (int cell = 0; cell < measure::kClassCells; ++cell)
        cells[std::size_t(cell)] = std::uint8_t(random() % classes);
    for (int count : {0, 1, 7, 8, 9, 31, 64, 1001}) {
        // One extra pixel sits in front; the loops start at index 1, so pixel 0 is a guard checked
        // below and the row starts one element off.
        std::vector<std::uint32_t> pixels(std::size_t(count) + 1);
        for (std::uint32_t& pixel : pixels)
            pixel = 0xFF000000u | (random() & 0xFFFFFFu);
        std::vector<std::uint32_t> fast = pixels, plain = pixels;
        // The counts start at 3, not 0, so the check shows the loops add to the counts rather than
        // overwrite them.
        std::vector<std::uint64_t> fastCounts(classes, 3), plainCounts(classes, 3), slowCounts(classes, 3);
        measure::writeClassNumbers(cells.data(), fast.data() + 1, count, fastCounts.data(), classes);
        measure::writeClassNumbersPlain(cells.data(), plain.data() + 1, count, plainCounts.data(), classes);
        for (int x = 1; x <= count; ++x) {
            const std::uint32_t red = (pixels[std::size_t(x)] >> 16) & 0xFF, green = (pixels[std::size_t(x)] >> 8) & 0xFF,
                                blue = pixels[std::size_t(x)] & 0xFF;
            // For example, red 200, green 100, blue 30 give 25 * 1024 + 12 * 32 + 3 = 25984.
            const std::uint32_t number = cells[(red / 8) * 1024 + (green / 8) * 32 + blue / 8];
            ++slowCounts[number];
            // The colour bytes are kept and the alpha byte is replaced by the class number.
            const std::uint32_t want = (pixels[std::size_t(x)] & 0xFFFFFFu) | number << 24;
            ASSERT_EQ(fast[std::size_t(x)], want) << count << " at " << x;
            ASSERT_EQ(plain[std::size_t(x)], want) << count << " at " << x;
            // The Class rule is dark when the pixel's number is below the limit, so number + 1
            // darkens it and number itself does not.
            EXPECT_TRUE(measure::isDark(measure::DarkTest{measure::DarkRule::Class, std::int32_t(number) + 1, 1},
                                        want));
            EXPECT_FALSE(measure::isDark(measure::DarkTest{measure::DarkRule::Class, std::int32_t(number), 1}, want));
        }
        EXPECT_EQ(fast[0], pixels[0]) << "wrote before the pixels";
        EXPECT_EQ(fastCounts, slowCounts) << count;
        EXPECT_EQ(plainCounts, slowCounts) << count;
    }
}

TEST(ColourClasses, Sha256OfKnownTexts)
{
    EXPECT_EQ(measure::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(measure::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(measure::sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A model written and read back is the same model; one changed byte, one
// line less, or the hash of another text is refused.
TEST(ColourClasses, ModelTextReadsBackAndRefusesDamage)
{
    measure::ClassTrainer trainer;
    // addClass returns an empty string on success and a message otherwise.
    ASSERT_EQ(trainer.addClass(measure::ClassKind::Background, "paper"), "");
    ASSERT_EQ(trainer.addClass(measure::ClassKind::Leaf, "green"), "");
    ASSERT_EQ(trainer.addClass(measure::ClassKind::Symptom, "brown"), "");
    // A name already taken is refused even under another kind.
    EXPECT_NE(trainer.addClass(measure::ClassKind::Leaf, "brown"), "");
    EXPECT_NE(trainer.addClass(measure::ClassKind::Leaf, "two words"), "");
    trainer.addColour("paper", 240, 240, 230);
    trainer.addColour("green", 60, 140, 40);
    trainer.addColour("green", 70, 150, 50);
    trainer.addColour("brown", 120, 72, 36);
    auto taught = trainer.finish();
    ASSERT_TRUE(std::holds_alternative<measure::ClassModel>(taught));
    const measure::ClassModel& model = std::get<measure::ClassModel>(taught);
    ASSERT_EQ(model.classes.size(), 3u);
    // "brown" was added last, yet it comes first: finish orders the classes with the symptom class
    // ahead.
    EXPECT_EQ(model.classes[0].name, "brown");
    EXPECT_EQ(model.symptomClasses(), 1);
    EXPECT_EQ(model.leafClasses(), 2);
    const std::string text = measure::classModelText(model);
    auto read = measure::readClassModel(text);
    ASSERT_TRUE(std::holds_alternative<measure::ReadModel>(read)) << std::get<std::string>(read);
    EXPECT_EQ(measure::classModelText(std::get<measure::ReadModel>(read).model), text);
    EXPECT_EQ(measure::classCellTable(std::get<measure::ReadModel>(read).model), measure::classCellTable(model));

    std::string edited = text;
    // The prefix is 17 characters, so this flips the low bit of the first character after it.
    edited[edited.find("class leaf green ") + 17] ^= 1;
    EXPECT_TRUE(std::holds_alternative<std::string>(measure::readClassModel(edited)));
    EXPECT_TRUE(std::holds_alternative<std::string>(measure::readClassModel(text.substr(0, text.size() - 1))));
    EXPECT_TRUE(std::holds_alternative<std::string>(measure::readClassModel(text.substr(0, text.size() / 2))));
    EXPECT_TRUE(std::holds_alternative<std::string>(measure::readClassModel("")));
}

} // namespace
