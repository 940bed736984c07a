#include "Tunedisk_imagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Tunedisk_extras.h"

namespace {

// Bytes of source data per piece: a whole number of sectors, large enough that
// the copy runs at the speed of the file system.
constexpr size_t kCopyPiece = 25 * 2048 * 20;
constexpr size_t kOutputFlushBytes = size_t(1) << 20;
// Bytes per in-kernel copy between the window's message turns.
constexpr size_t kKernelCopyPiece = size_t(16) << 20;

bool Running() { return JobRunFlag.load(std::memory_order_acquire) == 1; }
void Stop() { JobRunFlag.store(0, std::memory_order_release); }

void ShowError(int message) { MessageBoxToFront(GetMessageText(message), GetMessageText(1), MB_OK | MB_ICONSTOP); }

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file beside `path` under a name of its own, created exclusively with
// the permissions a new file gets; the handle (above 0) or -1.
int CreateTemporaryBeside(const std::string& path, std::string& temporary) {
    std::random_device seed;
    std::mt19937_64 random(uint64_t(seed()) << 32 ^ seed() ^ uint64_t(::getpid()));
    const std::string stem = FolderOf(path) + "/." + NameOf(path) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        temporary = stem + suffix;
        int handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (handle > 0) return handle;
        if (handle == 0) {
            // Callers take 0 for "no handle".
            int moved = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
            ::close(handle);
            if (moved > 0) return moved;
            ::unlink(temporary.c_str());
            return -1;
        }
        if (errno != EEXIST) break;
    }
    temporary.clear();
    return -1;
}

bool ReadsAsPrimaryDescriptor(int handle, off_t offset) {
    uint8_t head[16];
    ssize_t got = ::pread(handle, head, sizeof head, offset);
    return got == ssize_t(sizeof head) && head[0] == 1 && std::memcmp(head + 1, "CD001", 5) == 0;
}

}  // namespace

std::string FormatNumbers(const std::string& format, const std::vector<long long>& numbers) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool zero = false, left = false;
        while (j < format.size() && (format[j] == '0' || format[j] == '-' || format[j] == '+' || format[j] == ' ')) {
            zero = zero || format[j] == '0';
            left = left || format[j] == '-';
            ++j;
        }
        int width = 0;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && width < 100) width = width * 10 + (format[j++] - '0');
        if (j < format.size() && format[j] == 'l') ++j;
        if (j < format.size() && format[j] == 'd') {
            long long value = next < numbers.size() ? numbers[next] : 0;
            ++next;
            std::string digits = std::to_string(value < 0 ? -value : value);
            std::string sign = value < 0 ? "-" : "";
            size_t used = digits.size() + sign.size();
            std::string fill = size_t(width) > used ? std::string(size_t(width) - used, ' ') : std::string();
            if (left) {
                out += sign + digits + fill;
            } else if (zero) {
                std::replace(fill.begin(), fill.end(), ' ', '0');
                out += sign + fill + digits;
            } else {
                out += fill + sign + digits;
            }
            i = j;
            continue;
        }
        out += '%';  // not a conversion of ours: kept as text
    }
    return out;
}

std::string WithIsoExtension(const std::string& path) {
    std::string name = NameOf(path);
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return CompareNames(extension, ".iso") == 0 ? path : path + ".iso";
}

ImageFileWriter::ImageFileWriter(Compilation& compilation, ImageBuilder& builder, ProgressDisplay& progress,
                                 MakeImageWindow& window)
    : compilation_(compilation), builder_(builder), progress_(progress), window_(window) {}

bool ImageFileWriter::Emit(int handle, int sectorForm, const uint8_t* data, size_t bytes) {
    const size_t blocks = (bytes + kIsoSectorSize - 1) / kIsoSectorSize;
    const size_t at = output_.size();
    if (sectorForm == SectorForm2048) {
        // A file's last piece is zero-filled to its sector end.
        output_.resize(at + blocks * kIsoSectorSize, 0);
        std::memcpy(output_.data() + at, data, bytes);
    } else {
        // Each block at offset 24 of a sector whose every other byte is zero.
        output_.resize(at + blocks * kRawSectorSize, 0);
        for (size_t b = 0; b < blocks; ++b)
            std::memcpy(output_.data() + at + b * kRawSectorSize + kRawUserDataOffset, data + b * kIsoSectorSize,
                        std::min<size_t>(kIsoSectorSize, bytes - b * kIsoSectorSize));
    }
    if (output_.size() >= kOutputFlushBytes && !FlushOutput(handle)) return false;
    sectorsWritten_ += blocks;
    progress_.SetGaugePosition(int64_t(sectorsWritten_));
    return true;
}

bool ImageFileWriter::FlushOutput(int handle) {
    const bool ok = output_.empty() || WriteFull(handle, output_.data(), output_.size());
    output_.clear();
    return ok;
}

bool ImageFileWriter::CopyInKernel(int source, int handle, uint64_t& remaining) {
    uint64_t copied = 0;
    while (remaining > 0) {
        size_t n = size_t(std::min<uint64_t>(remaining, kKernelCopyPiece));
        ssize_t got = ::copy_file_range(source, nullptr, handle, nullptr, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && copied == 0 && errno == ENOSYS) {
            // A kernel without the call: read and write instead, from here on.
            copyInKernel_ = false;
            return true;
        }
        // Not between these two files (another file system, such as the staged
        // headers' temporary folder, or a file the call cannot take): this one
        // is read and written, the next is tried in the kernel again.
        if (got < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) return true;
        // Nothing copied of a file that should have data (a file system that
        // does not say): the read-and-write copy decides whether it is short.
        if (got == 0 && copied == 0) return true;
        if (got < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) return false;
        if (got <= 0) {
            ShowError(195);  // the file ended early or could not be read
            return false;
        }
        copied += uint64_t(got);
        remaining -= uint64_t(got);
        kernelCopied_ += uint64_t(got);
        sectorsWritten_ += (copied / kIsoSectorSize) - (copied - uint64_t(got)) / kIsoSectorSize;
        progress_.SetGaugePosition(int64_t(sectorsWritten_));
        ProcessMessages();
        if (!Running()) return false;
    }
    // The last partial sector is zero-filled.
    size_t partial = size_t(copied % kIsoSectorSize);
    if (partial != 0) {
        static const uint8_t zeros[kIsoSectorSize] = {};
        if (!WriteFull(handle, zeros, kIsoSectorSize - partial)) return false;
        progress_.SetGaugePosition(int64_t(++sectorsWritten_));
    }
    return true;
}

bool ImageFileWriter::CopyWriteTable(int handle, int sectorForm) {
    copyInKernel_ = kernelCopyAllowed_;
    kernelCopied_ = 0;
    output_.clear();
    const size_t piece = dvd_ ? kDvdCopyPiece : kCopyPiece;
    input_.resize(piece);
    const size_t headers = size_t(std::max(0, WriteTableHeaderCount));
    for (size_t i = 0; i < WriteTable.size(); ++i) {
        const WriteTableEntry& entry = WriteTable[i];
        if (i >= headers) currentFile_ = i - headers;
        if (entry.packFlag != 0) {
            size_t remaining = entry.packedBytes;
            while (remaining > 0) {
                size_t n = std::min(remaining, piece);
                if (ReadPackBytes(PackFileHandle, input_.data(), n) != n) {
                    ShowError(195);
                    return false;
                }
                if (!Emit(handle, sectorForm, input_.data(), n)) return false;
                remaining -= n;
            }
        } else {
            int source = OpenSourceFile(entry.path);
            if (source <= 0) {
                ShowError(195);
                return false;
            }
            // Exactly the bytes the file had when it was added: a file that is
            // now shorter would shift everything after it, extra bytes are not ours.
            uint64_t remaining = entry.expectedSize;
            bool ok = true;
            // The kernel writes at the file's position: what is gathered goes first.
            if (sectorForm == SectorForm2048 && copyInKernel_) ok = FlushOutput(handle) && CopyInKernel(source, handle, remaining);
            while (ok && remaining > 0) {
                size_t n = size_t(std::min<uint64_t>(remaining, piece));
                if (ReadFull(source, input_.data(), n) != int64_t(n)) {
                    ShowError(195);
                    ok = false;
                    break;
                }
                if (!Emit(handle, sectorForm, input_.data(), n)) {
                    ok = false;
                    break;
                }
                remaining -= n;
                ProcessMessages();
                if (!Running()) ok = false;
            }
            ::close(source);
            if (!ok) return false;
        }
        ProcessMessages();
        if (!Running()) return false;
    }
    return FlushOutput(handle);
}

void ImageFileWriter::WriteImageFile(int handle, int sectorForm) {
    const uint32_t gaugeColor = progress_.GaugeColor();
    const int64_t gaugeMinimum = progress_.GaugeMinimum(), gaugeMaximum = progress_.GaugeMaximum();
    progress_.SetGaugeColor(kGaugeBlue);
    JobRunFlag.store(1, std::memory_order_release);
    progress_.SetAbortEnabled(true);
    progress_.SetStatusText(ProgressStatusBar::FileName, 1, "");
    progress_.SetStatusText(ProgressStatusBar::Phase, 0, GetMessageText(231));
    progress_.SetStatusText(ProgressStatusBar::Phase, 1, GetMessageText(225));
    progress_.ShowWindow();
    sectorsWritten_ = 0;
    currentFile_ = 0;

    // An image file holds one session from sector 0: files recorded in an
    // earlier session of a disc are not in it, so their records could only
    // point at sectors of something else.
    bool earlierSession = std::any_of(compilation_.Files().begin(), compilation_.Files().end(),
                                      [](const auto& file) { return file->discPos != 0; });
    if (dvd_) sectorForm = SectorForm2048;
    if (earlierSession || !(dvd_ ? builder_.BuildDvdImageHeaders(0) : builder_.BuildImageHeaders(0))) {
        Stop();
    } else {
        builder_.BuildWriteTable();
        size_t files = WriteTable.size() - size_t(builder_.HeaderCount()) - 1;
        progress_.SetStatusText(ProgressStatusBar::Track, 0, GetMessageText(6301) + std::to_string(files));
        progress_.SetGaugeRange(0, int64_t(builder_.SessionSize()) - 1);
        progress_.SetGaugePosition(0);
        progress_.SetGaugeVisible(true);
        progress_.SetStatusText(ProgressStatusBar::RdWr, 0,
                                std::to_string(builder_.SessionSize()) + GetMessageText(119));
        startMs_ = nowMs();
        window_.SetIsoTimer(true);
        progress_.SetStatusText(ProgressStatusBar::Phase, 1, "");
        if (PackFileHandle >= 0) {
            ::lseek(PackFileHandle, 0, SEEK_SET);
            ResetPackReader();
        }
        if (!CopyWriteTable(handle, sectorForm)) Stop();
        window_.SetIsoTimer(false);
    }
    // The staging goes whatever became of the build or the copy.
    builder_.CleanupImageHeaders();

    progress_.SetGaugeVisible(false);
    for (int panel = 0; panel < 2; ++panel) {
        progress_.SetStatusText(ProgressStatusBar::Phase, panel, "");
        progress_.SetStatusText(ProgressStatusBar::Time, panel, "");
    }
    for (int panel = 0; panel < 3; ++panel) progress_.SetStatusText(ProgressStatusBar::RdWr, panel, "");
    progress_.SetStatusText(ProgressStatusBar::Track, 1, "");
    currentFile_ = 0;
    progress_.SetGaugeColor(gaugeColor);
    progress_.SetGaugeRange(gaugeMinimum, gaugeMaximum);
    progress_.CloseWindow();
}

void ImageFileWriter::Timer_ISOTimer() {
    progress_.SetStatusText(ProgressStatusBar::Track, 1,
                            currentFile_ != 0 ? GetMessageText(6302) + std::to_string(currentFile_) : std::string());
    progress_.SetStatusText(ProgressStatusBar::RdWr, 2, GetMessageText(153) + std::to_string(sectorsWritten_) + "]");
    long long elapsed = (long long)((nowMs() - startMs_) / 1000);
    progress_.SetStatusText(ProgressStatusBar::Time, 0,
                            FormatNumbers(GetMessageText(154), {elapsed / 3600, (elapsed / 60) % 60, elapsed % 60}));
    int64_t minimum = progress_.GaugeMinimum(), maximum = progress_.GaugeMaximum();
    int64_t position = progress_.GaugePosition();
    if (position > minimum) {
        double remaining =
            double(elapsed) * double(maximum - minimum + 1) / double(position - minimum) - double(elapsed);
        long long whole = (long long)remaining;
        progress_.SetStatusText(ProgressStatusBar::Time, 1,
                                FormatNumbers(GetMessageText(155), {whole / 3600, (whole / 60) % 60, whole % 60}));
    }
}

void ImageFileWriter::BTN_MakeISOClick() {
    window_.SetHourglass(true);
    window_.SetObjectReadyTimer(false);
    window_.SetAcceptDrops(false);
    auto finish = [&] {
        window_.SetAcceptDrops(true);
        window_.SetObjectReadyTimer(true);
        window_.SetHourglass(false);
    };

    std::vector<std::string> playlist;
    if (mp3Extras_ && window_.EditPlaylist(playlist) != 1) return finish();
    // ".iso" is the dialog's default suffix, so the overwrite question is about
    // the file that is really written.
    std::string chosen = window_.RunSaveDialog(GetMessageText(194), "iso");
    if (chosen.empty()) return finish();
    const std::string path = WithIsoExtension(chosen);
    const int form = dvd_ || window_.Mode1Checked() ? SectorForm2048 : SectorForm2352;

    // Written under a temporary name beside the chosen one and renamed over it
    // on success, so that a failed run leaves an older image as it was.
    std::string temporary;
    int handle = CreateTemporaryBeside(path, temporary);
    if (handle < 0) {
        ShowError(234);
        return finish();
    }
    progress_.SetStatusText(ProgressStatusBar::FileName, 0, path);

    {
        Mp3DiscExtras extras(compilation_);
        if (mp3Extras_) extras.Add(window_.TempFolderText(), playlist);
        WriteImageFile(handle, form);
        if (::close(handle) != 0) Stop();
        extras.Remove();
    }
    if (!mp3Extras_) progress_.SetStatusText(ProgressStatusBar::FileName, 0, "");

    if (Running() && ::rename(temporary.c_str(), path.c_str()) != 0) Stop();
    if (Running()) {
        MessageBoxToFront(GetMessageText(233), GetMessageText(3), MB_OK | MB_ICONINFORMATION);
    } else {
        ::unlink(temporary.c_str());
        ShowError(232);
    }
    finish();
}

int OpenImageFile(ImageBuilder& builder, const std::string& path, ImageFileInfo* info) {
    int handle = OpenSourceFile(path);
    if (handle <= 0) {
        ShowError(236);
        return 0;
    }
    struct stat st {};
    ::fstat(handle, &st);
    uint64_t size = uint64_t(st.st_size);
    ImageFileInfo found;
    bool accepted = true;
    if (ReadsAsPrimaryDescriptor(handle, 16 * 2048)) {
        found = {size / kIsoSectorSize, SectorForm2048};
    } else if (ReadsAsPrimaryDescriptor(handle, 16 * kRawSectorSize + kRawUserDataOffset)) {
        found = {size / kRawSectorSize, SectorForm2352};
    } else {
        accepted = false;
    }
    ::close(handle);
    if (!accepted) {
        ShowError(235);
        return 0;
    }
    builder.UseImageFile(path, size);
    if (info) *info = found;
    return 1;
}
