#include "jpeg_decoder.h"

#include "band_writer.h"
#include "cmyk_to_rgb.h"
#include "text_format.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace decoding {
namespace {

// The surface is 0xffRRGGBB in a native word. The alpha formats, not the X
// ones: libjpeg-turbo leaves the X byte undefined, and the surface needs it
// to be 0xff.
constexpr J_COLOR_SPACE kSurfaceColourSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// The compressed data is read in pieces of this size.
constexpr std::size_t kInputBlockBytes = 256 * 1024;

const JOCTET kFakeEndMarker[] = {0xFF, JPEG_EOI};

// Everything one decode needs, alive across libjpeg's longjmp: nothing the
// code between setjmp and a libjpeg call holds has a destructor to run.
struct Job {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr input{};
    jpeg_progress_mgr progress{};
    std::jmp_buf escape;

    ByteSource* source = nullptr;
    PictureSink* sink = nullptr;
    const DecodeLimits* limits = nullptr;
    std::vector<JOCTET> inputBlock;
    std::vector<JSAMPROW> rowPointers;

    const char* stage = "header";
    std::string failure; // set before every longjmp
    bool reachedEnd = false; // the data ended without an end marker
    bool absorbing = false; // jpeg_start_decompress reads a multi-scan file
    // Work counted as block visits of the scans read so far.
    std::uint64_t blockVisits = 0;
    std::uint64_t pictureBlocks = 0;
    int scanNumber = 0;
    std::uint64_t scanBlocksPerRow = 0;
    JDIMENSION scanRowsCounted = 0;
    unsigned componentsSeen = 0; // bit per component, for sequential multi-scan files
};

Job& jobOf(j_common_ptr info) { return *static_cast<Job*>(info->client_data); }

// Leaves the decode for the setjmp in runGuarded; job.failure holds the
// reason. Every text is built in a statement of its own before the jump, so
// no temporary is left behind on the frames the jump abandons.
[[noreturn]] void leave(Job& job) { std::longjmp(job.escape, 1); }

std::string libraryMessage(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, text);
    return text;
}

void onError(j_common_ptr info)
{
    Job& job = jobOf(info);
    if (info->err->msg_code == JERR_NO_IMAGE)
        job.failure = "The JPEG file holds no picture: it has no frame header (only tables, or it ends "
                      "before its first frame).";
    else if (info->err->msg_code == JERR_OUT_OF_MEMORY)
        job.failure = "There is not enough memory to decode the JPEG picture.";
    else
        job.failure = formatText("The JPEG file is damaged or incomplete (%1: %2).", job.stage, libraryMessage(info));
    leave(job);
}

// Warnings are where libjpeg fills in what the file does not give: each
// refuses the file, but for stray bytes before the end marker, which come
// after every scan's data and change no pixel.
void onMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    const jpeg_error_mgr& errors = *info->err;
    if (errors.msg_code == JWRN_EXTRANEOUS_DATA && errors.msg_parm.i[1] == JPEG_EOI)
        return;
    onError(info);
}

void startInput(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info)
{
    Job& job = jobOf(reinterpret_cast<j_common_ptr>(info));
    const std::int64_t got = job.source->read(job.inputBlock.data(), std::int64_t(job.inputBlock.size()));
    if (got < 0) {
        job.failure = "The file could not be read: " + job.source->errorText();
        leave(job);
    }
    if (got == 0) {
        // Like libjpeg's own sources, an end marker where the data stops;
        // whether pixels were lost is decided when decoding ends.
        job.reachedEnd = true;
        info->src->next_input_byte = kFakeEndMarker;
        info->src->bytes_in_buffer = sizeof kFakeEndMarker;
        return TRUE;
    }
    info->src->next_input_byte = job.inputBlock.data();
    info->src->bytes_in_buffer = std::size_t(got);
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count)
{
    jpeg_source_mgr& input = *info->src;
    while (count > long(input.bytes_in_buffer)) {
        count -= long(input.bytes_in_buffer);
        fillInput(info);
    }
    if (count > 0) {
        input.next_input_byte += count;
        input.bytes_in_buffer -= std::size_t(count);
    }
}

void endInput(j_decompress_ptr) {}

std::uint64_t blocksPerRowOfScan(const jpeg_decompress_struct& info)
{
    std::uint64_t blocks = 0;
    for (int i = 0; i < info.comps_in_scan; ++i)
        blocks += std::uint64_t(info.cur_comp_info[i]->width_in_blocks)
                  * std::uint64_t(info.cur_comp_info[i]->v_samp_factor);
    return blocks;
}

// Called by libjpeg between the pieces of input it reads: counts each scan's
// block visits as its rows come, and refuses once the file has asked for
// more work than any real file needs.
void onProgress(j_common_ptr common)
{
    Job& job = jobOf(common);
    if (!job.absorbing)
        return;
    const jpeg_decompress_struct& info = *reinterpret_cast<j_decompress_ptr>(common);
    if (info.input_scan_number != job.scanNumber) {
        // The previous scan was read to its end.
        job.blockVisits += std::uint64_t(info.total_iMCU_rows - job.scanRowsCounted) * job.scanBlocksPerRow;
        job.scanNumber = info.input_scan_number;
        job.scanBlocksPerRow = blocksPerRowOfScan(info);
        job.scanRowsCounted = 0;
        for (int i = 0; i < info.comps_in_scan; ++i)
            job.componentsSeen |= 1u << (info.cur_comp_info[i]->component_index & 31);
    }
    if (info.input_iMCU_row > job.scanRowsCounted && info.input_iMCU_row <= info.total_iMCU_rows) {
        job.blockVisits += std::uint64_t(info.input_iMCU_row - job.scanRowsCounted) * job.scanBlocksPerRow;
        job.scanRowsCounted = info.input_iMCU_row;
    }
    const std::uint64_t allowed = job.pictureBlocks * std::uint64_t(job.limits->maxProgressiveWorkFactor);
    if (job.blockVisits > allowed) {
        job.failure = formatText("The progressive JPEG file asks for more than %1 passes over its picture in "
                             "its %2 scans, far more work than any real picture needs: it is damaged or "
                             "made to stall.",
                             job.limits->maxProgressiveWorkFactor, info.input_scan_number);
        leave(job);
    }
}

// Whether the data, when it ended without an end marker, had given every
// coefficient: every scan a progressive file needs was read in full.
bool progressionComplete(const jpeg_decompress_struct& info, unsigned componentsSeen)
{
    if (info.progressive_mode) {
        for (int c = 0; c < info.num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (info.coef_bits[c][k] != 0)
                    return false;
        return true;
    }
    for (int c = 0; c < info.num_components; ++c)
        if (!(componentsSeen & (1u << (info.comp_info[c].component_index & 31))))
            return false;
    return true;
}

const char kCutShort[] = "The JPEG file ends before its last scan is complete: it is truncated.";

std::uint64_t coefficientBytes(const jpeg_decompress_struct& info)
{
    // libjpeg's whole-picture coefficient buffer: each component padded to
    // whole MCUs, 64 coefficients of 2 bytes a block.
    std::uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto roundUp = [](std::uint64_t v, std::uint64_t m) { return (v + m - 1) / m * m; };
        bytes += roundUp(component.width_in_blocks, std::uint64_t(component.h_samp_factor))
                 * roundUp(component.height_in_blocks, std::uint64_t(component.v_samp_factor))
                 * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

// The whole decode; returns normally with job.failure set or empty, or
// through longjmp from libjpeg with job.failure set.
void run(Job& job)
{
    jpeg_decompress_struct& info = job.info;
    jpeg_read_header(&info, TRUE);

    const std::int64_t width = info.image_width;
    const std::int64_t height = info.image_height;
    if (job.failure = checkPictureSize(width, height, *job.limits); !job.failure.empty())
        return;
    const bool isCmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = isCmyk ? JCS_CMYK : kSurfaceColourSpace;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    const bool multiScan = jpeg_has_multiple_scans(&info);
    for (int c = 0; c < info.num_components; ++c)
        job.pictureBlocks += std::uint64_t(info.comp_info[c].width_in_blocks) * info.comp_info[c].height_in_blocks;

    // A Huffman-coded block takes at least two bits (its DC difference and
    // its end of block), so a single-scan file too short for its blocks
    // cannot hold the picture it claims; refused before the sink is asked
    // for a surface of that size. Arithmetic coding and progressive files
    // (end-of-band runs) code blocks in less, so they are left to decode.
    const std::int64_t fileBytes = job.source->size();
    if (!multiScan && !info.arith_code && fileBytes >= 0 && job.pictureBlocks / 4 > std::uint64_t(fileBytes)) {
        job.failure = formatText("The JPEG file's %1 bytes cannot hold %2 × %3 pixels: it is truncated or damaged.",
                                 fileBytes, width, height);
        return;
    }

    PictureHeader header;
    header.width = width;
    header.height = height;
    header.wholePictureBytes = multiScan ? coefficientBytes(info) : 0;
    // JFIF density unit 1: dots per inch, 2: per centimetre, 0: an aspect only.
    if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0 && info.density_unit >= 1
        && info.density_unit <= 2) {
        const double perInch = info.density_unit == 2 ? kCentimetresPerInch : 1.0;
        header.dpiX = info.X_density * perInch;
        header.dpiY = info.Y_density * perInch;
        header.resolution = {info.density_unit == 2 ? Resolution::Unit::Centimetre : Resolution::Unit::Inch,
                             info.X_density, 1, info.Y_density, 1};
    } else if (info.saw_JFIF_marker && info.density_unit == 0) {
        header.resolution.unit = Resolution::Unit::Aspect;
    }
    if (job.failure = job.sink->start(header); !job.failure.empty())
        return;

    job.stage = "data";
    job.absorbing = multiScan;
    jpeg_start_decompress(&info);
    job.absorbing = false;
    if (multiScan && job.reachedEnd && !progressionComplete(info, job.componentsSeen)) {
        job.failure = kCutShort;
        return;
    }

    const std::int64_t bandRows = rowsPerBand(width, height);
    job.rowPointers.resize(std::size_t(bandRows));
    // Rows the sink does not want are entropy-decoded only, with no
    // inverse transform, upsampling or colour conversion.
    const std::int64_t skip = std::clamp<std::int64_t>(job.sink->firstRowWanted(), 0, height);
    while (std::int64_t(info.output_scanline) < skip) {
        if (jpeg_skip_scanlines(&info, JDIMENSION(skip - std::int64_t(info.output_scanline))) == 0)
            break;
    }
    while (info.output_scanline < info.output_height) {
        const std::int64_t first = info.output_scanline;
        const std::int64_t count = std::min<std::int64_t>(bandRows, height - first);
        const RowBand band = job.sink->band(first, count);
        if (band.pixels == nullptr) {
            job.failure = "There is not enough memory for the picture's rows.";
            return;
        }
        for (std::int64_t r = 0; r < count; ++r)
            job.rowPointers[std::size_t(r)] = reinterpret_cast<JSAMPROW>(band.pixels + r * band.stride);
        while (info.output_scanline < JDIMENSION(first + count))
            jpeg_read_scanlines(&info, job.rowPointers.data() + (info.output_scanline - first),
                                JDIMENSION(first + count) - info.output_scanline);
        if (isCmyk)
            for (std::int64_t r = 0; r < count; ++r)
                convertCmykRowInPlace(band.pixels + r * band.stride, width);
        if (job.failure = job.sink->rowsDone(first, count); !job.failure.empty())
            return;
    }
    // Reads on to the end marker, so that damage after the last row shows.
    jpeg_finish_decompress(&info);
}

bool runGuarded(Job& job)
{
    if (setjmp(job.escape) != 0)
        return false;
    run(job);
    return true;
}

} // namespace

std::string decodeJpeg(ByteSource& source, PictureSink& sink, const DecodeLimits& limits)
{
    const char* const kNoMemory = "There is not enough memory to decode the JPEG picture.";
    std::unique_ptr<Job> job;
    try {
        job = std::make_unique<Job>();
        job->inputBlock.resize(kInputBlockBytes);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    job->source = &source;
    job->sink = &sink;
    job->limits = &limits;

    jpeg_decompress_struct& info = job->info;
    info.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = onError;
    job->errors.emit_message = onMessage;
    info.client_data = job.get();
    // Destroys libjpeg's state however the decode ends, a sink's exception
    // included.
    struct Destroyer {
        jpeg_decompress_struct* info = nullptr;
        ~Destroyer()
        {
            if (info)
                jpeg_destroy_decompress(info);
        }
    } destroyer;
    if (setjmp(job->escape) != 0)
        return std::move(job->failure); // jpeg_create_decompress failed
    jpeg_create_decompress(&info);
    destroyer.info = &info;
    job->input.init_source = startInput;
    job->input.fill_input_buffer = fillInput;
    job->input.skip_input_data = skipInput;
    job->input.resync_to_restart = jpeg_resync_to_restart;
    job->input.term_source = endInput;
    info.src = &job->input;
    job->progress.progress_monitor = onProgress;
    info.progress = &job->progress;
    try {
        runGuarded(*job);
    } catch (const std::bad_alloc&) {
        job->failure = kNoMemory;
    }
    return std::move(job->failure);
}

} // namespace decoding
