#pragma once

#include "packed_color.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace measure {

// Colour classes taught by example. Every sample pixel of a class is counted
// in a histogram of 32 x 32 x 32 cells (8 levels a cell and component: the
// cell of R,G,B is (R div 8, G div 8, B div 8)); each class's counts n_c
// are smoothed by a binomial kernel 17 cells wide along each axis:
//   S_c(r,g,b) = sum over |i|,|j|,|k| <= 8 of w(i) w(j) w(k) n_c(r+i, g+j, b+k),
//   w(d) = C(16, d + 8) (1, 16, 120, ..., 12870, ..., 16, 1; sum 2^16),
// cells beyond the edge counting 0, so S_c is a whole number (a standard
// deviation of 2 cells, 16 levels of a component). A colour belongs to the class with the largest S_c of its
// cell: the Bayes rule on the smoothed sample histograms with the samples'
// own proportions as priors (a class taught from more pixels weighs more,
// as whole pictures teach it). A tie goes to the class listed first. A cell
// no class reaches (every S_c 0: more than 8 cells, 64 levels, from every
// sample) goes to the class whose mean colour (each component the mean of
// its samples rounded half up) lies nearest its centre (8 R' + 3.5, ...),
// by squared distance in R,G,B, a tie again to the class listed first.
// So a colour's class depends on its cell alone, and one table of 32768
// class numbers answers for every colour.

enum class ClassKind : std::uint8_t { Symptom, Leaf, Background };

inline constexpr int kClassLevels = 32;                // cells a component
inline constexpr int kClassCells = kClassLevels * kClassLevels * kClassLevels;
inline constexpr int kSmoothingReach = 8;               // cells each side
inline constexpr int kMostClasses = 6;
inline constexpr int kFewestClasses = 2;
// A class's samples and their sums are counted in 64 bits.
inline constexpr std::uint64_t kMostSamples = std::uint64_t{1} << 38;

// "symptom", "leaf", "background"; and back (nothing for another text).
std::string_view kindName(ClassKind kind);
std::optional<ClassKind> kindFromName(std::string_view name);

// The cell of a surface pixel (0xAARRGGBB): 1024 (R div 8) + 32 (G div 8) + B div 8.
constexpr int classCellOf(std::uint32_t argb)
{
    return static_cast<int>(((argb >> 9) & 0x7C00u) | ((argb >> 6) & 0x3E0u) | ((argb >> 3) & 0x1Fu));
}

struct ColourClass {
    std::string name; // letters, digits, '_' and '-', 1 to 32 of them
    ClassKind kind = ClassKind::Leaf;
    std::array<int, 3> colour{0, 0, 0}; // R, G, B it is painted and shown in
    std::uint64_t samples = 0;
    std::array<std::uint64_t, 3> sums{0, 0, 0}; // of R, G and B over the samples
    std::vector<std::uint64_t> cells;            // kClassCells counts

    // Each component of the samples' mean, rounded half up.
    std::array<int, 3> meanColour() const;
};

// A taught model: its classes with symptom classes first, then leaf, then
// background ones (each kind in the order taught), so a pixel's class
// number says at once whether it is lesion (number < symptomClasses()) and
// leaf (number < leafClasses()).
struct ClassModel {
    std::vector<ColourClass> classes;

    int symptomClasses() const;
    int leafClasses() const; // symptom and leaf classes together
};

// The class number of each cell (kClassCells of them), by the rule above.
std::vector<std::uint8_t> classCellTable(const ClassModel& model);

// Room the cell table needs beyond its kClassCells entries: the vector loop
// reads four bytes at a cell.
inline constexpr int kClassTablePadding = 4;

// Writes each pixel's class number (cells[classCellOf(pixel)]) into its
// alpha byte, pixels[0 .. count), and adds to counts[k] (k < classes) the
// pixels of class k. `cells` holds kClassCells + kClassTablePadding bytes,
// each below `classes`; classes <= kMostClasses. The fastest version this
// processor runs (AVX2 gathers, or plain C++).
void writeClassNumbers(const std::uint8_t* cells, std::uint32_t* pixels, int count, std::uint64_t* counts,
                       int classes);
// The plain version, for the tests.
void writeClassNumbersPlain(const std::uint8_t* cells, std::uint32_t* pixels, int count, std::uint64_t* counts,
                            int classes);

// A class name is 1 to 32 letters, digits, '_' or '-'.
bool isClassName(std::string_view name);

// Collects samples class by class; finish() checks them and gives the model.
class ClassTrainer {
public:
    // The class of that name, made on its first use; its kind must not
    // change. Empty on success, else the reason.
    std::string addClass(ClassKind kind, std::string_view name);
    // Adds count pixels (0xAARRGGBB) as samples of the class `name` (added
    // before). Counting only: never fails.
    void addPixels(std::string_view name, const std::uint32_t* pixels, std::size_t count);
    void addColour(std::string_view name, int red, int green, int blue);
    // Adds the samples a model's class holds (its cells, count and sums) to
    // the class `name`: a model read back taught further.
    void addCounts(std::string_view name, const ColourClass& counted);
    // The model, or why there is none: fewer than 2 or more than 6 classes,
    // a class without samples or with more than kMostSamples, every class
    // background, two classes with the same samples.
    std::variant<ClassModel, std::string> finish() const;

private:
    ColourClass* find(std::string_view name);
    std::vector<ColourClass> m_classes; // in the order first named
};

// The model as its file holds it: a first line "skotula-classes 1", the
// method line, one "class KIND NAME R,G,B SAMPLES SUMR,SUMG,SUMB CELLS"
// line a class followed by CELLS lines "CELL COUNT" (its non-empty cells,
// ascending), and a last line "sha256 HEX": the SHA-256 of every byte
// before that line. Lines end in "\n".
std::string classModelText(const ClassModel& model);

struct ReadModel {
    ClassModel model;
    std::string sha256; // the file's own hash line, 64 lower-case hex digits
};

// Reads a model file's text; the reason (without the file's name) when it
// is not one, is damaged, edited by hand (the hash does not match) or from
// a newer version.
std::variant<ReadModel, std::string> readClassModel(std::string_view text);

// The SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

// The method as --help, the README and the model file state it.
inline constexpr char kClassMethod[] = "method histogram-bayes cells 32 smoothing binomial-17 priors samples unseen nearest-mean";

} // namespace measure
