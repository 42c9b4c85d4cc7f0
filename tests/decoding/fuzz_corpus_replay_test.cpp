// Replays every file of the fuzzing corpus (one folder per format) through
// the decoders: no crash, no breach of the sink contract, no pixel that is
// not opaque.

#include "picture_decoder_fuzz_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(FuzzCorpusReplay, EveryFileDecodesOrIsRefusedCleanly)
{
    const std::filesystem::path corpus = SKOTULA_FUZZ_CORPUS;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with('.'))
            continue;
        ++files;
        std::string problem;
        try {
            problem = decoding_test::checkDecodingOf(contentOf(entry.path()));
        } catch (const std::exception& breach) {
            problem = breach.what();
        }
        EXPECT_EQ(problem, "") << entry.path();
    }
    EXPECT_GT(files, 0) << "the corpus is empty";
}

} // namespace
