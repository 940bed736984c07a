/*
 * Reads Ogg Vorbis files through libvorbisfile and writes them through libvorbisenc. A decoder
 * lives in a memory block supplied by the caller, with its FILE kept in a separate slot; ov_open_2
 * fills both and ov_clear_2 releases them. An encoder is a heap object: ov_create writes the
 * headers, ov_write feeds samples through analysis into pages, and ov_close writes the remainder
 * and frees it. A failed page write is remembered in the encoder and makes later writes and the
 * close fail.
 */
#include "oggvorbis.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace oggvorbis {

namespace {

struct Decoder {
    OggVorbis_File vf;
    StreamInfo info;
    // Format of the first link, which ov_read compares with the link it is reading.
    int firstChannels;
    long firstRate;
};
static_assert(sizeof(Decoder) <= kDecoderBlockSize, "the decoder state must fit the caller's block");

Decoder* D(void* block) { return static_cast<Decoder*>(block); }

size_t ReadCb(void* ptr, size_t size, size_t count, void* source) {
    return std::fread(ptr, size, count, static_cast<FILE*>(source));
}

int SeekCb(void* source, ogg_int64_t offset, int whence) {
    return ::fseeko(static_cast<FILE*>(source), off_t(offset), whence);
}

long TellCb(void* source) { return long(::ftello(static_cast<FILE*>(source))); }

// Damaged pages ("holes") are passed over, a bounded number of times per call.
constexpr int kHoleRetries = 64;
constexpr long kFramesPerBuffer = 1024;

struct Encoder {
    FILE* file = nullptr;
    int channels = 0;
    // Once false it stays false; nothing sets it back.
    bool ok = true;
    ogg_stream_state os;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
};

void WritePage(Encoder& e, const ogg_page& page) {
    if (std::fwrite(page.header, 1, size_t(page.header_len), e.file) != size_t(page.header_len)) e.ok = false;
    if (std::fwrite(page.body, 1, size_t(page.body_len), e.file) != size_t(page.body_len)) e.ok = false;
}

// Encodes every block the analysis has ready and writes the pages made.
void Drain(Encoder& e) {
    while (vorbis_analysis_blockout(&e.vd, &e.vb) == 1) {
        // No packet is taken here, because the bitrate manager receives the block next and hands
        // out the packets itself.
        vorbis_analysis(&e.vb, nullptr);
        vorbis_bitrate_addblock(&e.vb);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&e.vd, &packet)) {
            ogg_stream_packetin(&e.os, &packet);
            // Only pages that are full come out here; a partly filled one waits for more packets
            // or for the flush in ov_close.
            ogg_page page;
            while (ogg_stream_pageout(&e.os, &page)) WritePage(e, page);
        }
    }
}

// The info goes last because the analysis state refers to it. The file and the object itself are
// left to the caller.
void ClearEncoder(Encoder* e) {
    ogg_stream_clear(&e->os);
    vorbis_block_clear(&e->vb);
    vorbis_dsp_clear(&e->vd);
    vorbis_comment_clear(&e->vc);
    vorbis_info_clear(&e->vi);
}

// A stream serial number from the file name (any number is valid for a file
// holding one stream).
int Serial(const char* name) {
    // A hash of the name's bytes, so the same name gives the same serial number each time.
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
    // Dropping the top bit keeps the number from turning negative as an int.
    return int(h & 0x7FFFFFFF);
}

}  // namespace

int ov_open_2(void** fileSlot, const char* name, void* decoderBlock, const char* initial, long initialBytes) {
    *fileSlot = nullptr;
    FILE* file = std::fopen(name, "rbe");
    if (!file) return OV_EREAD;
    // Built in place in the caller's block, so it must never be passed to delete.
    Decoder* d = new (decoderBlock) Decoder{};
    // With no close callback, libvorbisfile leaves the FILE open, and this code must close it on
    // each path.
    ov_callbacks callbacks{ReadCb, SeekCb, nullptr, TellCb};
    int rc = ::ov_open_callbacks(file, &d->vf, initial, initialBytes, callbacks);
    vorbis_info* first = rc >= 0 ? ::ov_info(&d->vf, 0) : nullptr;
    if (rc >= 0 && !first) {
        ::ov_clear(&d->vf);
        rc = OV_EBADHEADER;
    }
    if (rc < 0) {
        std::fclose(file);
        return rc;
    }
    d->firstChannels = first->channels;
    d->firstRate = first->rate;
    *fileSlot = file;
    return rc;
}

const StreamInfo* ov_info(void* decoderBlock, int link) {
    Decoder* d = D(decoderBlock);
    vorbis_info* vi = ::ov_info(&d->vf, link);
    if (!vi) return nullptr;
    // The result points into the decoder block: the next call overwrites it, and it is gone once
    // the block is.
    d->info = StreamInfo{int32_t(vi->version), int32_t(vi->channels), int32_t(vi->rate)};
    return &d->info;
}

int64_t ov_pcm_total(void* decoderBlock, int link) { return ::ov_pcm_total(&D(decoderBlock)->vf, link); }

int64_t ov_pcm_seek(void* decoderBlock, int64_t position) {
    OggVorbis_File* vf = &D(decoderBlock)->vf;
    ogg_int64_t total = ::ov_pcm_total(vf, -1);
    if (total < 0) return total;
    // Positions count from 1 and frames from 0, and the result is held to 0..total. With a total
    // of 1000, position 1 gives frame 0, position 0 also gives 0, and 5000 gives 1000. The frame
    // is what the call returns.
    int64_t frame = std::clamp<int64_t>(position - 1, 0, total);
    int rc = ::ov_pcm_seek(vf, frame);
    return rc < 0 ? rc : frame;
}

long ov_read(void* decoderBlock, char* buffer, int length, int bigEndian, int word, int sgned, int* section) {
    Decoder* d = D(decoderBlock);
    // When every try meets a hole, the call returns 0, which the caller sees as the end of the
    // stream.
    for (int tries = 0; tries < kHoleRetries; ++tries) {
        long n = ::ov_read(&d->vf, buffer, length, bigEndian, word, sgned, section);
        if (n == OV_HOLE) continue;
        if (n > 0) {
            // A chained stream whose later link changes the format would be read
            // as the wrong sound: it ends here.
            vorbis_info* vi = ::ov_info(&d->vf, -1);
            if (!vi || vi->channels != d->firstChannels || vi->rate != d->firstRate) return 0;
        }
        return n;
    }
    return 0;
}

int ov_clear_2(void** fileSlot, void* decoderBlock) {
    int rc = 0;
    if (decoderBlock) {
        Decoder* d = D(decoderBlock);
        rc = ::ov_clear(&d->vf);
        // Only the destructor runs, since the memory belongs to the caller.
        d->~Decoder();
    }
    if (*fileSlot) std::fclose(static_cast<FILE*>(*fileSlot));
    *fileSlot = nullptr;
    return rc;
}

int ov_create(void** encoder, const char* name, long rate, int channels, double quality) {
    *encoder = nullptr;
    // The Vorbis header stores the channel count in one byte, hence the limit of 255.
    if (channels < 1 || channels > 255 || rate < 1) return 0;
    Encoder* e = new (std::nothrow) Encoder;
    if (!e) return 0;
    e->channels = channels;
    vorbis_info_init(&e->vi);
    if (vorbis_encode_init_vbr(&e->vi, channels, rate, float(quality)) != 0) {
        vorbis_info_clear(&e->vi);
        delete e;
        return 0;
    }
    // A new file only: never through a link, never over something else.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    e->file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!e->file) {
        // O_EXCL guarantees that this call created the file, so removing it cannot destroy an
        // older one.
        if (fd >= 0) {
            ::close(fd);
            ::unlink(name);
        }
        vorbis_info_clear(&e->vi);
        delete e;
        return 0;
    }
    vorbis_comment_init(&e->vc);
    vorbis_analysis_init(&e->vd, &e->vi);
    vorbis_block_init(&e->vd, &e->vb);
    ogg_stream_init(&e->os, Serial(name));
    ogg_packet header, comments, codebooks;
    // A decoder needs these three packets first and in this order: identification, comments,
    // codebooks.
    vorbis_analysis_headerout(&e->vd, &e->vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&e->os, &header);
    ogg_stream_packetin(&e->os, &comments);
    ogg_stream_packetin(&e->os, &codebooks);
    // The headers stand on pages of their own, before any sound.
    ogg_page page;
    while (ogg_stream_flush(&e->os, &page)) WritePage(*e, page);
    if (!e->ok) {
        std::fclose(e->file);
        ::unlink(name);
        ClearEncoder(e);
        delete e;
        return 0;
    }
    *encoder = e;
    return 1;
}

int ov_write(void* encoder, const void* samples, long bytes) {
    Encoder* e = static_cast<Encoder*>(encoder);
    if (!e || bytes < 0) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(samples);
    // Bytes beyond the last whole sample frame are ignored: 10 bytes of stereo make 2 frames and
    // leave 2 bytes unused.
    long frames = bytes / (2L * e->channels);
    for (long done = 0; done < frames && e->ok;) {
        // Long input is fed in pieces, which bounds the analysis buffer: 2500 frames go in as
        // 1024, 1024 and 452.
        long n = std::min(kFramesPerBuffer, frames - done);
        float** planes = vorbis_analysis_buffer(&e->vd, int(n));
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < e->channels; ++c) {
                const uint8_t* s = in + ((done + i) * e->channels + c) * 2;
                // Samples are put together from bytes as little-endian, whatever the machine's
                // order. The bytes 00 80 become -32768 and so -1.0.
                planes[c][i] = float(int16_t(uint16_t(s[0] | s[1] << 8))) / 32768.0f;
            }
        vorbis_analysis_wrote(&e->vd, int(n));
        Drain(*e);
        done += n;
    }
    return e->ok ? 1 : 0;
}

int ov_close(void* encoder) {
    Encoder* e = static_cast<Encoder*>(encoder);
    if (!e) return 0;
    // A count of 0 marks the end of the sound, so the Drain that follows also gets the last blocks
    // and the end-of-stream packet.
    vorbis_analysis_wrote(&e->vd, 0);
    Drain(*e);
    ogg_page page;
    while (ogg_stream_flush(&e->os, &page)) WritePage(*e, page);
    // Closing writes out what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(e->file) != 0) e->ok = false;
    bool ok = e->ok;
    ClearEncoder(e);
    delete e;
    return ok ? 1 : 0;
}

}  // namespace oggvorbis
