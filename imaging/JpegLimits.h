// What decoding one JPEG from outside may cost, the same for every decoder of
// ours: the memory the library sets aside for it, and the number of scans of
// a progressive picture. Each scan is a pass over all of the picture's
// coefficients, and a file of a kilobyte can hold a hundred of them.
#pragma once

#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE

#include <jpeglib.h>

namespace imaging {

// A picture that needs more fails, as a damaged one does.
inline constexpr long MaxJpegDecoderMemory = 64L << 20;
// Encoders write about a dozen (libjpeg's own progression: 10 for colour).
inline constexpr int MaxJpegScans = 20;

// The library's message for a picture past the scan limit, looked up as its
// own messages are (an add-on message table).
inline constexpr int JpegTooManyScans = 1000;
inline const char* const JpegLimitMessages[] = {"Progressive JPEG of more than %d scans: not decoded", nullptr};

// Puts the limits on a decompressor just made by jpeg_create_decompress, whose
// error manager is set. `progress` is the library's hook, which must live as
// long as the decompressor. Past the limits the library fails through the
// error manager's error_exit.
inline void LimitJpegDecoding(jpeg_decompress_struct& cinfo, jpeg_progress_mgr& progress) {
    cinfo.mem->max_memory_to_use = MaxJpegDecoderMemory;
    // Called at least once for every row of blocks of every scan it reads.
    progress.progress_monitor = [](j_common_ptr common) {
        if (!common->is_decompressor) return;
        if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number <= MaxJpegScans) return;
        common->err->msg_code = JpegTooManyScans;
        common->err->msg_parm.i[0] = MaxJpegScans;
        (*common->err->error_exit)(common);
    };
    cinfo.progress = &progress;
    cinfo.err->addon_message_table = JpegLimitMessages;
    cinfo.err->first_addon_message = JpegTooManyScans;
    cinfo.err->last_addon_message = JpegTooManyScans;
}

}  // namespace imaging
