// Tunedisk_imagefile: image files (".iso"). The make-image command writes the
// staged session (start sector 0) into a file, sector by sector, in 2048-byte
// sectors or in 2352-byte sectors with the user data at offset 24 and zeros
// elsewhere; OpenImageFile accepts such a file for recording. The DVD form
// stages a DVD image (with the UDF bridge when the builder's settings ask for
// it) and writes 2048-byte sectors only, in pieces of one DVD cache slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tunedisk_compilation.h"
#include "Tunedisk_imagebuild.h"

// Sector forms (Radio_Mode1 and Radio_Mode2), and the image layout a recording remembers.
enum : int { SectorForm2048 = 1, SectorForm2352 = 2 };

inline constexpr size_t kRawSectorSize = 2352;
// The DVD form's piece: one DVD cache slot of 31 sectors.
inline constexpr size_t kDvdCopyPiece = 63488;
inline constexpr size_t kRawUserDataOffset = 24;

// What the make-image button needs of the main window (TForm_Main).
class MakeImageWindow {
public:
    virtual ~MakeImageWindow() = default;
    virtual void SetHourglass(bool /*on*/) {}
    virtual void SetObjectReadyTimer(bool /*running*/) {}  // Timer_ObjectReady
    virtual void SetAcceptDrops(bool /*accept*/) {}
    // EditPlaylist: 1 when the playlist editor closed with OK; entries are the
    // playlist in the editor's final order.
    virtual int EditPlaylist(std::vector<std::string>& entries) = 0;
    // SaveDialog_ISO with an empty file name, this filter and this default
    // suffix, asking before it overwrites a file; the chosen path, "" when cancelled.
    virtual std::string RunSaveDialog(const std::string& filter, const std::string& defaultSuffix) = 0;
    virtual bool Mode1Checked() const = 0;         // Radio_Mode1, else Radio_Mode2 (not asked in the DVD form)
    virtual std::string TempFolderText() const = 0;  // Label_TempFile of the options window
    virtual void SetIsoTimer(bool /*enabled*/) {}   // Timer_ISO, 1000 ms; calls Timer_ISOTimer
};

// The make-image command and its progress display. Runs on the user-interface
// thread; the copy lets window messages run between pieces, so the window's
// Timer_ISO and the progress window's Abort (clearing JobRunFlag) work.
class ImageFileWriter {
public:
    ImageFileWriter(Compilation& compilation, ImageBuilder& builder, ProgressDisplay& progress,
                    MakeImageWindow& window);

    // The DVD programs' form: BuildDvdImageHeaders, 2048-byte sectors, 63488-byte pieces.
    void SetDvdForm(bool dvd) { dvd_ = dvd; }
    bool DvdForm() const { return dvd_; }
    // The data-disc programs' form: no playlist step and no MP3 disc extras;
    // the file-name panel is emptied after the copy.
    void SetMp3Extras(bool on) { mp3Extras_ = on; }
    // Whether 2048-byte images may copy file data in the kernel (on by default;
    // off, every byte goes through the read-and-write copy).
    void SetKernelCopy(bool allowed) { kernelCopyAllowed_ = allowed; }

    // BTN_MakeISOClick: asks for the playlist and the file name, adds the MP3
    // disc extras, writes the image (to a temporary name in the chosen folder,
    // renamed over the chosen name on success) and reports the result.
    void BTN_MakeISOClick();
    // Stages the session at sector 0, copies it into `handle` in `sectorForm`
    // and cleans up; JobRunFlag is 1 afterwards exactly when it succeeded. A
    // compilation holding files of an earlier session is refused.
    void WriteImageFile(int handle, int sectorForm);
    // The once-a-second refresh of the progress window while the copy runs.
    void Timer_ISOTimer();

    // The copy's state as the timer shows it.
    uint64_t SectorsWritten() const { return sectorsWritten_; }
    size_t CurrentFileNumber() const { return currentFile_; }
    // Bytes of the last image that the kernel copied.
    uint64_t KernelCopiedBytes() const { return kernelCopied_; }

private:
    bool CopyWriteTable(int handle, int sectorForm);
    // Copies a source's bytes straight into a 2048-byte image in the kernel;
    // leaves `remaining` to the read-and-write copy where the files do not allow it.
    bool CopyInKernel(int source, int handle, uint64_t& remaining);
    // Puts a piece of user data into the image as whole sectors of the form;
    // the sectors gather in output_ and go out a megabyte at a time.
    bool Emit(int handle, int sectorForm, const uint8_t* data, size_t bytes);
    bool FlushOutput(int handle);

    Compilation& compilation_;
    ImageBuilder& builder_;
    ProgressDisplay& progress_;
    MakeImageWindow& window_;
    uint64_t sectorsWritten_ = 0;
    size_t currentFile_ = 0;
    uint64_t startMs_ = 0;
    bool kernelCopyAllowed_ = true;
    bool copyInKernel_ = true;
    uint64_t kernelCopied_ = 0;
    bool dvd_ = false;
    bool mp3Extras_ = true;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;  // sectors not yet written
};

// Appends ".iso" to a chosen name whose extension is not ".iso" (any case).
std::string WithIsoExtension(const std::string& path);

// What OpenImageFile learnt of an accepted image.
struct ImageFileInfo {
    uint64_t totalSectors = 0;  // whole sectors: size / 2048 or size / 2352
    int form = SectorForm2048;
};
// Accepts an image file for recording: a primary volume descriptor at sector 16
// of the 2048-byte form, else of the 2352-byte form (user data at offset 24).
// Accepted: the file becomes the builder's only write-list entry (no headers)
// and 1 is returned. Refused: message 236 (cannot open) or 235 (no descriptor) and 0.
int OpenImageFile(ImageBuilder& builder, const std::string& path, ImageFileInfo* info = nullptr);

// Formats a catalogue text such as "Elapse:%02d:%02d:%02d" with whole numbers:
// each "%d" conversion (flags and width allowed) takes the next number, "%%"
// is a percent sign, and any other "%" is kept as it is, so a translated text
// can never make the formatting read what is not there.
std::string FormatNumbers(const std::string& format, const std::vector<long long>& numbers);
