// Writes the density in thousandths of every colour under a stain rule, as
// the scans compute it, for the Python test that checks them with numpy:
//   stain_densities RULE           (hdab-dab, hdab-h, he-h, he-e)
//   stain_densities stain R G B R G B [R G B]   (a lab's own vectors)
// Output: 2^24 little-endian int32, colour 0xRRGGBB at index R*65536+G*256+B,
// as the scans' loops compute them (the products made once); exit status 4
// when a colour's density one by one differs from it.
#include "measure/dark_rule.h"
#include "measure/stain_rule.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    measure::StainWeights weights{};
    if (std::string(argv[1]) == "stain") {
        const int given = (argc - 2) / 3;
        if ((argc - 2) % 3 != 0 || (given != 2 && given != 3))
            return 2;
        std::array<std::array<double, 3>, 3> vectors{};
        for (int k = 0; k < 3 * given; ++k)
            vectors[std::size_t(k / 3)][std::size_t(k % 3)] = std::strtod(argv[k + 2], nullptr);
        const auto matrix = measure::stainMatrixOf({"a", "b", "c"}, vectors, given);
        if (!matrix)
            return 3;
        weights = matrix->weights[0];
    } else {
        const auto rule = measure::ruleFromName(argv[1]);
        if (!rule || !measure::isStainRule(*rule))
            return 2;
        weights = measure::publishedStainWeights(*rule);
    }
    const measure::StainProducts products = measure::stainProducts(weights);
    std::vector<std::int32_t> row(65536);
    for (std::uint32_t red = 0; red < 256; ++red) {
        for (std::uint32_t low = 0; low < 65536; ++low) {
            const std::uint32_t argb = 0xFF000000u | red << 16 | low;
            row[low] = measure::stainThousandths(products, argb);
            if (row[low] != measure::stainThousandths(weights, argb))
                return 4;
        }
        if (std::fwrite(row.data(), sizeof(std::int32_t), row.size(), stdout) != row.size())
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
