// Lib_mp3tag: the title, artist, album, year and comment of a sound file, from
// an ID3v2.3 tag at its start or an ID3v1 tag in its last 128 bytes, and the
// tool-tip text built from them. Texts are UTF-8.
#pragma once

#include <string>

// True when a tag was found; the five outs are emptied first.
bool ReadId3Tag(const std::string& path, std::string& title, std::string& artist, std::string& album,
                std::string& year, std::string& comment);

// b0 x 2^24 + b1 x 2^16 + b2 x 2^8 + b3.
int ReadBigEndian32(const unsigned char* b);

// Cuts trailing blanks and a multibyte character cut short at the end.
void TrimTagText(std::string& text);

// "Title: ...\nArtist: ...\nAlbum: ...\nYear: ...\nComment: ...", empty without a tag.
void FormatId3Summary(const std::string& path, std::string& text);
