// Trackshrink_filename: the names of the MP3 files of a batch, made from the
// enabled file-name components in the user's order, and that order as the
// program keeps it (the registry value "MP3 Filename Option").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Component ids of the file-name order.
enum : int {
    NAME_TRACK = 1,
    NAME_TITLE = 2,
    NAME_ARTIST = 3,
    NAME_ALBUM = 4,
    NAME_YEAR = 5,
    NAME_COMMENT = 6,
    NAME_SAMPLE_RATE = 7,
    NAME_CHANNELS = 8,
    NAME_BITRATE = 9,
};

// One entry of the order: a component id and whether it is enabled.
struct NameComponent {
    int id = 0;
    bool enabled = false;
    bool operator==(const NameComponent&) const = default;
};

// The stored value: 16 entries of (id, enabled) bytes.
constexpr int kMp3FileNameOrderBytes = 32;
using Mp3FileNameOrder = std::array<uint8_t, kMp3FileNameOrderBytes>;

// Album, track and title enabled, then artist, year, sample rate, channels,
// bit rate and comment disabled.
Mp3FileNameOrder DefaultMp3FileNameOrder();
// The entries up to the first id 0 (at most 16).
std::vector<NameComponent> Mp3FileNameOrderEntries(const Mp3FileNameOrder& order);
// The entries packed, the bytes after them zero; ids are kept as bytes, and
// entries beyond the 16th are dropped.
Mp3FileNameOrder PackMp3FileNameOrder(const std::vector<NameComponent>& entries);

// Writes "MP3 Filename Option" (REG_BINARY, `size` bytes) under the program's
// key, created when missing.
void SaveMp3FileNameOrder(const std::string& exeFileName, const uint8_t* buffer, int size);
// Reads it into buffer (room `size`): 1 when read, 0 when the key or value is
// missing or larger than `size`.
int LoadMp3FileNameOrder(const std::string& exeFileName, uint8_t* buffer, int size);

// The catalogue caption of a component (empty for an id outside 1 to 9).
std::string NameComponentCaption(int id);

// What a file name can be made of: the ID3 texts and the encoder item texts.
struct Mp3NameParts {
    int track = 0;
    std::string title, artist, album, year, comment;
    std::string sampleRate, channels, bitrate;  // the chosen items' texts
};

// The file name (no folder) of the enabled components in order, joined by "_"
// with ".mp3" after the last: the track as "%02d"; a text without its leading
// and trailing blanks and control characters, when anything remains; the
// leading number of the sample-rate and bitrate texts. Inside a text "/" and
// NUL become "_", so a name never leaves the folder it is put in. When no
// component adds anything the name is the track's "%02d.mp3". A name longer
// than the file system takes (kMaxFileNameBytes with its extension) is cut
// before ".mp3" at the last whole UTF-8 character that fits.
constexpr size_t kMaxFileNameBytes = 255;
std::string BuildMp3FileName(const Mp3NameParts& parts, const std::vector<NameComponent>& order);

// The batch file name "Track%02d.wav".
std::string WavBatchFileName(int track);
// `folder` + "/" + name (no second "/" after a folder that ends with one).
std::string PathInFolder(const std::string& folder, const std::string& name);
