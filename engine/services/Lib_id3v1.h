// Lib_id3v1: the 128-byte ID3v1 tag the MP3 rippers append, and the ID3
// defaults each program keeps under its registry key (REG_BINARY values
// "ID3 Title" ... "ID3 Bitrate").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kId3v1Bytes = 128;

// The five text fields as the user typed them (UTF-8).
struct Id3Fields {
    std::string title, artist, album, year, comment;
};

// Offsets and widths of the text fields in the tag.
struct Id3FieldPlace {
    int offset;
    int width;
};
constexpr Id3FieldPlace kId3Title{3, 30}, kId3Artist{33, 30}, kId3Album{63, 30}, kId3Year{93, 4}, kId3Comment{97, 30};

// The tag: "TAG", the fields in Latin-1 (characters it lacks become "?"), each
// cut to its width at a character boundary and zero-filled; genre byte 0.
std::array<uint8_t, kId3v1Bytes> BuildId3v1Tag(const Id3Fields& fields);
// A field's text as Latin-1 bytes, at most `width` of them.
std::string Latin1Field(std::string_view utf8, int width);
// The zero-terminated Latin-1 text of a field of `width` bytes, as UTF-8.
std::string FieldText(const uint8_t* field, int width);

// What the ID3 defaults hold: the five fields as in the tag (zero-filled
// bytes) and the encoder choices.
struct Id3Defaults {
    std::array<uint8_t, kId3v1Bytes> tag{};  // fields at their tag offsets
    uint32_t sampleRate = 0;
    uint32_t mode = 0;  // 0 stereo, 3 mono, 2 dual channel
    uint32_t bitRate = 0;
};

// Writes the eight values under the program's key (created when missing).
void SaveId3Defaults(const std::string& exeFileName, const Id3Defaults& defaults);
// Reads them into `defaults`: the numbers start at 0; a value that is missing
// or larger than its field leaves the field as it was; a missing key leaves
// every field.
void LoadId3Defaults(const std::string& exeFileName, Id3Defaults& defaults);

// A text read as a decimal number: leading blanks, an optional sign, then the
// digits up to the first other character; 0 when it does not start so.
int LeadingNumber(std::string_view text);

class QComboBox;
// Selects the first item whose text read as a number (LeadingNumber) equals
// value, else the item at defaultIndex. Qt.
void SelectComboItemByValue(QComboBox* combo, int value, int defaultIndex);
