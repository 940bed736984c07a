/*
 * Writes the playlist, autorun and helper files into a fresh staging folder, enters them in the
 * compilation's root, and later takes exactly those items back out. The writers share one
 * exclusive-create routine that leaves either a complete file or none. Add starts by calling
 * Remove, so one object can serve several runs in turn. Remove works from the two lists Add fills,
 * the items entered in the root and the paths written to disk; they differ when a staged file
 * loses a name clash there.
 */
#include "Tunedisk_extras.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "Tunedisk_kicklet.h"

namespace {

// Creates `path` exclusively (a file or link already there is refused, so the
// writer can never be pointed at another file), writes `bytes` whole and closes
// it. Any failure, a short write included, removes the file and gives 0.
int WriteNewFile(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    size_t done = 0;
    bool ok = true;
    // A write may take fewer bytes than offered, so the loop advances by what was taken. EINTR
    // simply retries, while a result of 0 counts as failure, which also rules out an endless loop.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    // Closing can report a write error that was held back until then, so its result counts too.
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(path.c_str());
    return ok ? 1 : 0;
}

void AppendFolderEntries(const Compilation& compilation, const CompilationFolder* folder,
                         std::vector<std::string>& entries) {
    std::string path = Compilation::GetFolderPath(folder);
    const CompilationFileList& files = compilation.Files();
    // Rows of one folder lie together in the sorted list, so the walk ends with -1 at the first
    // row of another key, or at once for an empty folder.
    for (int i = FindFirstOfFolder(files, folder->key); i >= 0; i = NextOfFolder(files, i, folder->key))
        entries.push_back(path + files[size_t(i)]->caption);
    for (const auto& child : folder->children) AppendFolderEntries(compilation, child.get(), entries);
}

}  // namespace

std::vector<std::string> PlaylistEntries(const Compilation& compilation) {
    std::vector<std::string> entries;
    if (compilation.Root()) AppendFolderEntries(compilation, compilation.Root(), entries);
    return entries;
}

int WritePlaylistFile(const std::string& path, const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) text += entry + "\r\n";
    return WriteNewFile(path, text);
}

int WriteAutorunFile(const std::string& path) {
    std::string text = std::string("[AutoRun]\r\nICON=") + kAutokickFileName + "\r\nOPEN=" + kAutokickFileName + " " +
                       kPlaylistFileName + "\r\n";
    return WriteNewFile(path, text);
}

int WriteAutokickFile(const std::string& path) {
    return WriteNewFile(path, std::string_view(reinterpret_cast<const char*>(KickletImage()), KickletImageSize()));
}

bool Mp3DiscExtras::Add(const std::string& tempFolder, const std::vector<std::string>& playlist) {
    Remove();
    std::string pattern = (tempFolder.empty() || tempFolder.back() != '/' ? tempFolder + "/" : tempFolder) +
                          "Tunedisk-extras-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    // Set only after mkdtemp has filled in the name, so a failed call leaves Remove no folder to
    // delete.
    staging_ = pattern;

    CompilationFolder* root = compilation_.Root();
    const std::pair<const char*, std::function<int(const std::string&)>> files[] = {
        {kPlaylistFileName, [&](const std::string& p) { return WritePlaylistFile(p, playlist); }},
        {kAutorunFileName, WriteAutorunFile},
        {kAutokickFileName, WriteAutokickFile},
    };
    for (const auto& [name, write] : files) {
        std::string path = staging_ + "/" + name;
        if (!write(path)) continue;
        // Noted before the item is added, so the file is deleted later even when no item came of
        // it.
        written_.push_back(path);
        if (!root) continue;
        if (compilation_.Profile().dvd)
            compilation_.AddDvdSourceItem(root, path, false);
        else
            compilation_.AddSourceItem(root, path, false);
        // Only an item made from our own file is ours to take out again: a clash
        // answered with "keep" leaves the one already there.
        const CompilationFile* item = compilation_.FindFile(root->key, name);
        if (item && item->pathName == path) added_.emplace_back(name, path);
    }
    return true;
}

void Mp3DiscExtras::Remove() {
    if (CompilationFolder* root = compilation_.Root()) {
        for (const auto& [name, path] : added_) {
            // Looked up again by name instead of through a kept pointer, because the row may have
            // been deleted or replaced since Add.
            CompilationFile* item = compilation_.FindFile(root->key, name);
            if (item && item->pathName == path) compilation_.DeleteFile(item);
        }
    }
    added_.clear();
    for (const std::string& path : written_) ::unlink(path.c_str());
    written_.clear();
    if (!staging_.empty()) ::rmdir(staging_.c_str());
    staging_.clear();
}
