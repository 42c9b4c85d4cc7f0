/*
 * Picks a file's decoder from its first bytes and runs it. decodePicture reads up to eight bytes
 * and formatOfSignature names the format. decoderFor maps that format to a function, and
 * ReplayingSource hands the read bytes back ahead of the rest so the chosen decoder starts at byte
 * 0. Empty, unreadable and unknown files, and a page past the first of a non-TIFF file, are
 * refused with a sentence beside the format.
 */
#include "picture_decoder.h"

#include "bmp_decoder.h"
#include "format_decoder.h"
#include "jpeg_decoder.h"
#include "png_decoder.h"
#include "tiff_decoder.h"

#include <algorithm>
#include <cstring>

namespace decoding {
namespace {

bool startsWith(std::string_view head, std::string_view signature) { return head.substr(0, signature.size()) == signature; }

// The decoder of each format, the one place it is chosen; nullptr for
// content of no known format.
FormatDecoder decoderFor(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Bmp:
        return decodeBmp;
    case PictureFormat::Jpeg:
        return decodeJpeg;
    case PictureFormat::Png:
        return decodePng;
    case PictureFormat::Tiff:
        return decodeTiff;
    case PictureFormat::Unknown:
        break;
    }
    // decodePicture returns on Unknown before asking, so this null is never called.
    return nullptr;
}

// Gives back the bytes read to learn the format before the source's own, so
// the format's decoder reads the file from its first byte.
class ReplayingSource final : public ByteSource {
public:
    ReplayingSource(ByteSource& source, std::string_view head) : m_source(source), m_head(head) {}

    std::int64_t read(void* into, std::int64_t n) override
    {
        // A replayed read returns early, so one call never mixes head bytes with source bytes; a
        // caller wanting more reads again.
        if (m_replayed < m_head.size() && n > 0) {
            const std::size_t count = std::min<std::size_t>(std::size_t(n), m_head.size() - m_replayed);
            std::memcpy(into, m_head.data() + m_replayed, count);
            m_replayed += count;
            return std::int64_t(count);
        }
        return m_source.read(into, n);
    }
    std::int64_t size() const override { return m_source.size(); }
    bool canReadAt() const override { return m_source.canReadAt(); }
    std::int64_t readAt(std::int64_t offset, void* into, std::int64_t n) override
    {
        return m_source.readAt(offset, into, n);
    }
    std::string errorText() const override { return m_source.errorText(); }

private:
    ByteSource& m_source;
    std::string_view m_head;
    std::size_t m_replayed = 0;
};

} // namespace

PictureFormat formatOfSignature(std::string_view head)
{
    using namespace std::string_view_literals;
    if (startsWith(head, "BM"sv))
        return PictureFormat::Bmp;
    if (startsWith(head, "\xFF\xD8\xFF"sv))
        return PictureFormat::Jpeg;
    if (startsWith(head, "\x89PNG\r\n\x1A\n"sv))
        return PictureFormat::Png;
    // Classic TIFF (42) and BigTIFF (43), either byte order.
    if (startsWith(head, "II*\0"sv) || startsWith(head, "MM\0*"sv) || startsWith(head, "II+\0"sv)
        || startsWith(head, "MM\0+"sv))
        return PictureFormat::Tiff;
    return PictureFormat::Unknown;
}

std::string missingPageText(std::int64_t pages, std::int64_t page)
{
    // With pages 1 and page 2 this gives "The file has 1 page; there is no page 2."
    return "The file has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + "; there is no page "
        + std::to_string(page) + ".";
}

DecodeResult decodePicture(ByteSource& source, PictureSink& sink, const DecodeLimits& limits)
{
    // The longest signature; a read may stop short of it only at the end.
    char head[8];
    std::int64_t got = 0;
    // One read may return fewer bytes than asked, so this loops until eight bytes or the end (0),
    // letting a short file still reach formatOfSignature.
    while (got < std::int64_t(sizeof head)) {
        const std::int64_t piece = source.read(head + got, std::int64_t(sizeof head) - got);
        if (piece < 0)
            return {PictureFormat::Unknown, "The file could not be read: " + source.errorText()};
        if (piece == 0)
            break;
        got += piece;
    }
    if (got == 0)
        return {PictureFormat::Unknown, "The file is empty."};
    const std::string_view bytes(head, std::size_t(got));
    const PictureFormat format = formatOfSignature(bytes);
    if (format == PictureFormat::Unknown)
        return {format, "The file is not a BMP, JPEG, PNG or TIFF picture."};
    // limits.page counts from 0 and the sentence from 1, so page 1 of a JPEG reports "no page 2".
    if (format != PictureFormat::Tiff && limits.page > 0)
        return {format, missingPageText(1, limits.page + 1)};
    const FormatDecoder decoder = decoderFor(format);
    // replaying borrows head, a local array, and must not outlive this call.
    ReplayingSource replaying(source, bytes);
    return {format, decoder(replaying, sink, limits)};
}

} // namespace decoding
