// Writes the two pictures that are small files but huge surfaces, for
// measuring peak memory and the memory budget by hand:
//   build/bench/batch/hostile_pictures [folder]
// gives (default folder /tmp/skotula-hostile)
//   grey-32768.jpg  32768 x 32768 greyscale JPEG, every block "DC 0, EOB"
//                   (about 4 MB; 4 GiB as a 32-bit surface)
//   runs-30000.bmp  30000 x 30000 RLE8 BMP of runs of 255 pixels
//                   (about 7 MB; 3.4 GiB as a 32-bit surface)
// then e.g. /usr/bin/time -v skotula-measure grey-32768.jpg

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

bool writeConstantJpeg(const std::string& path, int side)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    jpeg_stdio_dest(&compress, file);
    compress.image_width = static_cast<JDIMENSION>(side);
    compress.image_height = static_cast<JDIMENSION>(side);
    compress.input_components = 1;
    compress.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&compress);
    jpeg_set_quality(&compress, 90, TRUE);
    jpeg_start_compress(&compress, TRUE);
    // Mid grey is 0 after the level shift: every block codes as DC 0, EOB.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(side), 128);
    JSAMPROW rows[1] = {row.data()};
    while (compress.next_scanline < compress.image_height)
        jpeg_write_scanlines(&compress, rows, 1);
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    return std::fclose(file) == 0;
}

void putLittle(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool writeRunsBmp(const std::string& path, int side)
{
    std::vector<std::uint8_t> data;
    for (int y = 0; y < side; ++y) {
        for (int left = side; left > 0; left -= 255) {
            data.push_back(static_cast<std::uint8_t>(left < 255 ? left : 255));
            data.push_back(0);
        }
        data.push_back(0);
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(1);

    std::vector<std::uint8_t> header;
    const std::uint32_t offset = 14 + 40 + 4;
    header.push_back('B');
    header.push_back('M');
    putLittle(header, offset + static_cast<std::uint32_t>(data.size()), 4);
    putLittle(header, 0, 4);
    putLittle(header, offset, 4);
    putLittle(header, 40, 4);
    putLittle(header, static_cast<std::uint32_t>(side), 4);
    putLittle(header, static_cast<std::uint32_t>(side), 4);
    putLittle(header, 1, 2);
    putLittle(header, 8, 2);
    putLittle(header, 1, 4); // BI_RLE8
    putLittle(header, static_cast<std::uint32_t>(data.size()), 4);
    putLittle(header, 2835, 4);
    putLittle(header, 2835, 4);
    putLittle(header, 1, 4);
    putLittle(header, 0, 4);
    putLittle(header, 0x00808080, 4);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size()
                         && std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && written;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/tmp/skotula-hostile";
    std::filesystem::create_directories(folder);
    const std::string jpeg = (folder / "grey-32768.jpg").string();
    const std::string bmp = (folder / "runs-30000.bmp").string();
    if (!writeConstantJpeg(jpeg, 32768) || !writeRunsBmp(bmp, 30000)) {
        std::fprintf(stderr, "hostile_pictures: cannot write into %s\n", folder.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", jpeg.c_str(), bmp.c_str());
    return 0;
}
