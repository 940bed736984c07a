/*
 * Finds the song texts by trying the ID3v2.3 tag at the start of the file, then the fixed 128-byte
 * ID3v1 block at its end. Both readers share one open handle and one array of five outputs in the
 * order title, artist, album, year, comment, so the index of a frame name is also the index of its
 * output. The first reader leaves the handle wherever it stopped; the second seeks for itself.
 * Every stored text passes through TrimTagText, and FormatId3Summary adds the catalogue's labels.
 */
#include "Lib_mp3tag.h"

#include "Lib_global.h"
#include "Soundpress_fileread.h"
#include "Stringtable.h"
#include "Utf8.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int kValueBufferSize = 128;
constexpr int kId3v1Size = 128;



// A UTF-16 value (encoding byte 1) with its byte-order mark, as UTF-8 up to
// the first zero character; without a mark the bytes are taken as little-endian.
std::string DecodeUtf16(const unsigned char* p, size_t size) {
    bool bigEndian = false;
    if (size >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        bigEndian = true;
        p += 2;
        size -= 2;
    } else if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        p += 2;
        size -= 2;
    }
    std::string out;
    // The bound i + 1 < size leaves an odd last byte unread, as it cannot form a unit.
    for (size_t i = 0; i + 1 < size; i += 2) {
        char32_t unit = bigEndian ? char32_t(p[i] << 8 | p[i + 1]) : char32_t(p[i + 1] << 8 | p[i]);
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < size) {
            char32_t low = bigEndian ? char32_t(p[i + 2] << 8 | p[i + 3]) : char32_t(p[i + 3] << 8 | p[i + 2]);
            if (low >= 0xDC00 && low < 0xE000) {
                // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + (0x3D << 10) +
                // 0x200 = 0x1F600. The extra step of 2 below then passes over the low half.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner has no valid UTF-8 form, so the replacement character
        // stands in for it.
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
        AppendUtf8(out, unit);
    }
    return out;
}

// The text of a frame value: up to its first zero byte, or decoded from UTF-16.
std::string ValueText(unsigned char encoding, const unsigned char* value, size_t size) {
    if (encoding == 1) return DecodeUtf16(value, size);
    return std::string(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), size));
}

// An ID3v1 field may fill its whole width with no closing zero, so the search for one is bounded
// by the width; blank padding is cut afterwards.
std::string FieldText(const unsigned char* p, size_t size) {
    std::string text(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
    TrimTagText(text);
    return text;
}

// The ID3v2.3 walk; false when the tag is absent or damaged.
bool ReadId3v2(int handle, std::string* const outs[5]) {
    unsigned char head[10];
    if (!ReadExactly(handle, head, sizeof head)) return false;
    if (std::memcmp(head, "ID3", 3) != 0 || head[3] != 3) return false;
    // Each size byte carries seven bits: 00 00 02 01 means 2 x 128 + 1 = 257. The ten header bytes
    // are not part of this size, so the walk counts from zero after them.
    const int64_t tagSize = (int64_t(head[6] & 0x7F) << 21) | (int64_t(head[7] & 0x7F) << 14) |
                            (int64_t(head[8] & 0x7F) << 7) | int64_t(head[9] & 0x7F);
    if (tagSize <= 0) return false;
    static const char* const kFrames[5] = {"TIT2", "TPE1", "TALB", "TYER", "COMM"};
    int64_t walked = 0;
    while (walked < tagSize) {
        // Ten bytes of frame header are read together with the first byte of the body, the text
        // encoding, which lands in frame[10]. The value still to be read is therefore one byte
        // shorter than the frame's size.
        unsigned char frame[11];
        if (!ReadExactly(handle, frame, sizeof frame)) return false;
        walked += 11;
        // Anything but a capital letter, such as zero padding, ends the frames. The tag then
        // counts as found, even if no wanted frame was met, and ID3v1 is not tried.
        if (frame[0] < 'A' || frame[0] > 'Z') return true;
        // A size with its top bit set reads as negative and ends the walk.
        const int64_t size = ReadBigEndian32(frame + 4);
        if (size <= 0) return true;
        const int64_t valueLength = size - 1;
        // A size of 1 is an encoding byte alone, which has already been read, so the next frame
        // follows directly.
        if (valueLength <= 0) continue;
        // A frame reaching past the tag ends the walk: what follows is sound.
        if (valueLength > tagSize - walked) return false;
        int which = -1;
        for (int i = 0; i < 5; ++i)
            if (std::memcmp(frame, kFrames[i], 4) == 0) which = i;
        // Other frames are passed over by seeking, whatever their length; the buffer limit below
        // concerns only the five wanted ones.
        if (which < 0) {
            if (::lseek(handle, off_t(valueLength), SEEK_CUR) < 0) return false;
            walked += valueLength;
            continue;
        }
        // A wanted value above 128 bytes gives up this tag, and ReadId3Tag turns to ID3v1.
        if (valueLength > kValueBufferSize) return false;
        unsigned char value[kValueBufferSize + 1] = {};
        if (!ReadExactly(handle, value, size_t(valueLength))) return false;
        const unsigned char* text = value;
        size_t textSize = size_t(valueLength);
        // A comment body holds a language and a short description before its text.
        if (which == 4) {
            // Three language bytes come first, then the description up to its zero: "eng", 0,
            // "Nice" gives a skip of 4 and leaves "Nice". In UTF-16 the closing zero is two bytes
            // wide, so that search moves in pairs.
            size_t skip = 3;
            if (frame[10] == 1) {
                while (skip + 1 < textSize && (value[skip] | value[skip + 1]) != 0) skip += 2;
                skip += 2;
            } else {
                while (skip < textSize && value[skip] != 0) ++skip;
                skip += 1;
            }
            // With no closing zero the skip runs past the value; the clamp gives an empty text and
            // keeps the unsigned subtraction below from wrapping.
            if (skip > textSize) skip = textSize;
            text += skip;
            textSize -= skip;
        }
        std::string stored = ValueText(frame[10], text, textSize);
        TrimTagText(stored);
        *outs[which] = stored;
        walked += valueLength;
    }
    return true;
}

// Overwrites all five outputs once the marker matches. The fields lie back to back from offset 3
// and end at 127, so the block's last byte is not used.
bool ReadId3v1(int handle, std::string* const outs[5]) {
    const int64_t size = FileSizeOf(handle);
    if (size < kId3v1Size || ::lseek(handle, off_t(size - kId3v1Size), SEEK_SET) < 0) return false;
    unsigned char tag[kId3v1Size];
    if (!ReadExactly(handle, tag, sizeof tag)) return false;
    // Setting bit 0x20 lowers a capital letter, so "TAG" matches in either case.
    if ((tag[0] | 0x20) != 't' || (tag[1] | 0x20) != 'a' || (tag[2] | 0x20) != 'g') return false;
    *outs[0] = FieldText(tag + 3, 30);
    *outs[1] = FieldText(tag + 33, 30);
    *outs[2] = FieldText(tag + 63, 30);
    *outs[3] = FieldText(tag + 93, 4);
    *outs[4] = FieldText(tag + 97, 30);
    return true;
}

}  // namespace

// The bytes are widened to unsigned first, because shifting 0x80 or more by 24 places would
// overflow an int.
int ReadBigEndian32(const unsigned char* b) {
    return int(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
}

void TrimTagText(std::string& text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Drop a UTF-8 sequence that the field's end cut in half.
    size_t lead = text.size();
    // Counts the continuation bytes at the end and compares them with what the lead byte promises.
    // A text ending in E2 82 has one where E2 needs two, so both bytes go; a complete E2 82 AC
    // stays.
    int continuation = 0;
    while (lead > 0 && continuation < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    if (lead == 0) return;
    const unsigned char c = static_cast<unsigned char>(text[lead - 1]);
    int expected = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (expected > continuation) text.resize(lead - 1);
}

bool ReadId3Tag(const std::string& path, std::string& title, std::string& artist, std::string& album,
                std::string& year, std::string& comment) {
    std::string* const outs[5] = {&title, &artist, &album, &year, &comment};
    for (std::string* out : outs) out->clear();
    const int handle = OpenFileHandle(path, fmOpenRead);
    if (handle < 0) return false;
    FileHandleCloser closer(handle);
    if (ReadId3v2(handle, outs)) return true;
    return ReadId3v1(handle, outs);
}

void FormatId3Summary(const std::string& path, std::string& text) {
    text.clear();
    std::string fields[5];
    if (!ReadId3Tag(path, fields[0], fields[1], fields[2], fields[3], fields[4])) return;
    // Messages 4141 to 4144 label the first four lines and 4145 the comment, which ends the text
    // without a line break.
    for (int i = 0; i < 4; ++i) text += GetMessageText(4141 + i) + ": " + fields[i] + "\n";
    text += GetMessageText(4145) + ": " + fields[4];
}
