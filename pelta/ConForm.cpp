#include "ConForm.h"

namespace pelta {

const FmtRow FmtReadTable[kFmtReadRows] = {
    {kFmtHav, 26, ".hav", "HAV", "High quality Audio Video", "HAV, High quality Audio Video"},
    {kFmtGif, 11, ".gif", "GIF", "Graphics Interchange Format", "GIF, Graphics Interchange Format"},
    {kFmtBmp, 9, ".bmp.dib.rle", "BMP", "Windows Device Independent Bitmap",
     "BMP/DIB, Windows Device Independent Bitmap"},
    {kFmtFlic, 10, ".flc.fli", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {kFmtSunRaster, 9, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    {kFmtSgi, 9, ".rgb.rgba.bw.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    {kFmtPnm, 9, ".pnm.ppm.pgm", "PNM", "Portable Image", "PNM, Portable Image"},
    {kFmtPcx, 9, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    {kFmtPng, 9, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    {kFmtAvi, 26, ".avi.ivf", "AVI", "Windows Audio Video Interleaved", "AVI, Windows Audio Video Interleaved"},
    {kFmtWav, 20, ".wav", "WAV", "Windows Wave Sound", "WAV, Windows Wave Sound"},
    {kFmtJpeg, 9, ".jpg.jpeg.jfif.jpe.J", "JPEG", "Joint Photographic Experts Group",
     "JPEG, Joint Photographic Experts Group"},
    {kFmtTiff, 9, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    {kFmtMpeg, 26, ".mpg.mpeg.m1v.m2v.mpe.dat", "MPEG", "Moving Pictures Experts Group",
     "MPEG, Moving Pictures Experts Group"},
    {kFmtTga, 9, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    {kFmtBayer, 9, ".bay", "BAY", "Bayer Image", "BAY, Bayer Image"},
    {kFmtXpm, 9, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    {kFmtMpegAudio, 20, ".mp3.mp2.m2a.mpa", "MPA", "MPEG Audio Layer I/II/III", "MP3/MPA, MPEG Audio Layer I/II/III"},
    {kFmtOgg, 20, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
};

const FmtRow FmtWriteTable[kFmtWriteRows] = {
    {kFmtAvi, 26, ".avi", "AVI", "Windows Audio Video Interleaved", "AVI, Windows Audio Video Interleaved"},
    {kFmtBmp, 9, ".bmp.dib", "BMP", "Windows Device Independent Bitmap", "BMP/DIB, Windows Device Independent Bitmap"},
    {kFmtFlic, 10, ".flc", "FLIC", "Autodesk FLIC", "FLIC/FLIC-Pro, Autodesk"},
    {kFmtHav, 26, ".hav", "HAV", "High quality Audio Video", "HAV, High quality Audio Video"},
    {kFmtJpeg, 9, ".jpg.jpeg", "JPEG", "Joint Photographic Experts Group", "JPEG, Joint Photographic Experts Group"},
    {kFmtPcx, 9, ".pcx", "PCX", "Zsoft Paintbrush", "PCX, Zsoft Paintbrush"},
    {kFmtPng, 9, ".png", "PNG", "Portable Network Graphics", "PNG, Portable Network Graphics"},
    {kFmtTga, 9, ".tga", "TGA", "Truevision Targa", "TGA, Truevision Targa"},
    {kFmtMpeg, 26, ".mpg.mpeg.m1v.m2v.dat", "MPEG", "Moving Pictures Experts Group",
     "MPEG, Moving Pictures Experts Group"},
    {kFmtWav, 20, ".wav", "WAV", "Windows Wave Sound", "WAV, Windows Wave Sound"},
    {kFmtSgi, 9, ".rgb.sgi", "SGI", "Silicon Graphics Image", "RGB, Silicon Graphics Image"},
    {kFmtSunRaster, 9, ".ras.sun.im1", "RGB", "Sun Raster Image", "RAS, Sun Raster Image"},
    {kFmtPnm, 9, ".ppm.pnm", "PPM", "Portable PixelMap", "PPM, Portable PixelMap"},
    {kFmtTiff, 9, ".tif.tiff", "TIFF", "Tagged Image File Format", "TIFF, Tagged Image File Format"},
    {kFmtXpm, 9, ".xpm", "XPM", "X PixMap", "XPM, X PixMap"},
    {kFmtMpegAudio, 20, ".mp2", "MPA", "MPEG Audio Layer II", "MP2, MPEG Audio Layer II"},
    {kFmtOgg, 20, ".ogg", "OGG", "Ogg Vorbis Audio", "OGG, Ogg Vorbis Audio"},
};

namespace {

struct Table {
    const FmtRow* rows;
    int count;
};

Table TableOf(int32_t which) {
    if (which == kFmtWrite) return {FmtWriteTable, kFmtWriteRows};
    return {FmtReadTable, kFmtReadRows};
}

// The extension of the file-name part (from its last point on), lower case,
// followed by a point: "." for a name without an extension.
std::string MatchKey(const std::string& name) {
    size_t slash = name.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.find_last_of('.');
    std::string ext = dot != std::string::npos && dot >= start ? name.substr(dot) : std::string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext + ".";
}

}  // namespace

void FmtTableRow(const std::string& name, FmtRow& row, int32_t which) {
    row = FmtRow{};
    row.id = K_AUTO;
    std::string key = MatchKey(name);
    if (key == ".") return;
    Table t = TableOf(which);
    // The key begins with the extension's point and ends with an added one, so
    // only a whole listed extension matches.
    for (int i = 0; i < t.count; ++i) {
        if ((std::string(t.rows[i].extensions) + ".").find(key) != std::string::npos) {
            row = t.rows[i];
            return;
        }
    }
}

int32_t FmtIdOf(const std::string& name, int32_t which) {
    FmtRow row;
    FmtTableRow(name, row, which);
    return row.id;
}

bool IsWriteId(int32_t id) {
    for (const FmtRow& row : FmtWriteTable)
        if (row.id == id) return true;
    return false;
}

int32_t FmtCaps(int32_t id, int32_t which) {
    if (id == K_AUTO) return K_AUTO;
    Table t = TableOf(which);
    for (int i = 0; i < t.count; ++i)
        if (t.rows[i].id == id) return t.rows[i].caps;
    return K_AUTO;
}

int32_t UniMode(int32_t id, int32_t frames) {
    // K_AUTO, as an unsigned number, lies above every identifier.
    if (id == 0 || uint32_t(id) >= 20) return 0;
    switch (id) {
    case kFmtFlic:
    case kFmtAvi:
    case kFmtHav:
    case kFmtMpeg:
    case kFmtWav:
    case kFmtMpegAudio:
    case kFmtOgg: return 3;
    case kFmtGif: return frames < 2 ? 1 : 3;
    default: return frames < 2 ? 1 : 2;
    }
}

}  // namespace pelta
