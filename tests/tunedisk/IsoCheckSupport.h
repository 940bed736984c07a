// Checks of ISO 9660 / Joliet images by independent readers: isoinfo and
// isovfy (genisoimage), pycdlib run by the system's own Python, and xorriso's
// extraction compared byte for byte with the sources.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Lib_writetable.h"
#include "Tunedisk_compilation.h"
#include "Tunedisk_imagebuild.h"

namespace isocheck {

namespace fs = std::filesystem;

struct CommandResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline CommandResult Run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The application identifier of an image's primary volume descriptor, without
// its padding.
inline std::string ApplicationIdOf(const fs::path& image) {
    std::string id = ReadBytes(image).substr(16 * 2048 + 574, 128);
    while (!id.empty() && id.back() == ' ') id.pop_back();
    return id;
}

// One file the image must hold.
struct ExpectedFile {
    std::string isoPath;     // "/NESTED/DEEPER/DEEP.TXT;1"
    std::string jolietPath;  // "/Nested/Deeper/deep.txt" (empty in ISO-only images)
    std::string source;
    uint64_t size = 0;
};

struct Expectation {
    std::string volumeId;
    uint64_t volumeSize = 0;  // sectors of the session
    bool joliet = false;
    std::vector<ExpectedFile> files;
    std::set<std::string> isoFolders, jolietFolders;  // "/NESTED"
};

// What a compilation should look like on the disc. folderIsoNames: the ISO
// names of the folders by key (Joliet mode); files take theirs from their ISO
// column (Joliet mode) or their caption (ISO mode).
inline Expectation ExpectationOf(const Compilation& c, const std::map<FolderKey, std::string>& folderIsoNames,
                                 uint64_t volumeSize) {
    Expectation e;
    e.volumeId = c.Root()->text;
    e.volumeSize = volumeSize;
    e.joliet = c.GetNameMode() == NameModeJoliet;
    std::map<FolderKey, std::pair<std::string, std::string>> paths;  // key -> (ISO, Joliet) folder path
    std::vector<std::pair<const CompilationFolder*, std::pair<std::string, std::string>>> stack{
        {c.Root(), {"", ""}}};
    auto upper = [](std::string s) {
        for (char& ch : s)
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
        return s;
    };
    while (!stack.empty()) {
        auto [folder, path] = stack.back();
        stack.pop_back();
        paths[folder->key] = path;
        if (folder->parent) {
            e.isoFolders.insert(path.first);
            e.jolietFolders.insert(path.second);
        }
        for (const auto& child : folder->children) {
            std::string iso = e.joliet ? folderIsoNames.at(child->key) : child->text;
            stack.push_back({child.get(), {path.first + "/" + upper(iso), path.second + "/" + child->text}});
        }
    }
    paths[0] = paths[c.Root()->key];
    for (const auto& f : c.Files()) {
        ExpectedFile file;
        const auto& folder = paths.at(f->key);
        file.isoPath = folder.first + "/" + upper(e.joliet ? f->iso : f->caption) + ";1";
        file.jolietPath = e.joliet ? folder.second + "/" + f->caption : "";
        file.source = f->pathName;
        file.size = f->size;
        e.files.push_back(file);
    }
    return e;
}

// The ISO names of the folders, as a build gives them in Joliet mode (none in ISO mode).
inline std::map<FolderKey, std::string> FolderIsoNames(const Compilation& c, ImageBuilder& builder) {
    std::map<FolderKey, std::string> names;
    if (c.GetNameMode() == NameModeJoliet) {
        JobRunFlag = 1;
        EXPECT_TRUE(builder.BuildShortNames());
        names.insert(builder.ShortFolderNames().begin(), builder.ShortFolderNames().end());
    }
    return names;
}

inline std::string SessionOption(uint32_t session) {
    return session ? " -N " + std::to_string(session) : std::string();
}

// isoinfo -d: volume id, size and the Joliet level.
inline void CheckIsoinfoDescriptors(const std::string& image, const Expectation& e, uint32_t session = 0) {
    CommandResult d = Run("isoinfo -d -i " + Quote(image) + SessionOption(session));
    ASSERT_EQ(d.status, 0) << d.output;
    EXPECT_NE(d.output.find("Volume id: " + e.volumeId.substr(0, 32) + "\n"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("Volume size is: " + std::to_string(e.volumeSize) + "\n"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("Logical block size is: 2048"), std::string::npos) << d.output;
    EXPECT_EQ(d.output.find("Joliet with UCS level 3 found") != std::string::npos, e.joliet) << d.output;
}

// One record of an isoinfo -l listing ("." and ".." left out).
struct IsoinfoEntry {
    std::string path;  // "/NESTED/INNER.TXT;1"
    bool directory = false;
    uint64_t size = 0;
    uint32_t extent = 0;
};
inline std::vector<IsoinfoEntry> ParseIsoinfoListing(const std::string& output) {
    std::vector<IsoinfoEntry> entries;
    std::istringstream lines(output);
    std::string line, folder;
    while (std::getline(lines, line)) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            folder = line.substr(21);
            while (!folder.empty() && (folder.back() == '/' || folder.back() == ' ')) folder.pop_back();
            continue;
        }
        size_t open = line.find("[ "), bracket = line.find("]  ");
        if (bracket == std::string::npos || open == std::string::npos || line.size() < 10) continue;
        std::string name = line.substr(bracket + 3);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name == "." || name == ".." || name.empty()) continue;
        IsoinfoEntry entry;
        std::istringstream fields(line);
        std::string perms, a, b, c;
        fields >> perms >> a >> b >> c >> entry.size;
        entry.path = folder + "/" + name;
        entry.directory = perms[0] == 'd';
        entry.extent = uint32_t(std::stoul(line.substr(open + 1)));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// isoinfo -l (and -J -l): every file with its size, every folder, nothing else.
// Names beyond ASCII are compared through pycdlib and xorriso, not here
// (isoinfo shows them in an 8-bit character set).
inline void CheckIsoinfoListing(const std::string& image, const Expectation& e, bool joliet, uint32_t session = 0) {
    CommandResult l = Run("isoinfo" + std::string(joliet ? " -J" : "") + " -l -i " + Quote(image) + SessionOption(session));
    ASSERT_EQ(l.status, 0) << l.output;
    std::map<std::string, uint64_t> files;
    std::set<std::string> folders;
    for (const IsoinfoEntry& entry : ParseIsoinfoListing(l.output)) {
        if (entry.directory) folders.insert(entry.path);
        else files[entry.path] = entry.size;
    }
    auto ascii = [](const std::string& s) {
        for (unsigned char ch : s)
            if (ch >= 0x80) return false;
        return true;
    };
    EXPECT_EQ(files.size(), e.files.size()) << l.output;
    for (const ExpectedFile& f : e.files) {
        // Joliet names carry the version as the ISO names do.
        const std::string path = joliet ? f.jolietPath + ";1" : f.isoPath;
        if (!ascii(path)) continue;
        auto it = files.find(path);
        if (it == files.end()) {
            ADD_FAILURE() << path << " missing from\n" << l.output;
            continue;
        }
        EXPECT_EQ(it->second, f.size) << path;
    }
    EXPECT_EQ(folders.size(), (joliet ? e.jolietFolders : e.isoFolders).size()) << l.output;
}

inline void CheckIsovfy(const std::string& image) {
    CommandResult v = Run("isovfy " + Quote(image));
    EXPECT_EQ(v.status, 0) << v.output;
    EXPECT_NE(v.output.find("No errors found"), std::string::npos) << v.output;
}

// pycdlib's walk of both trees: every file with its size, every folder.
inline void CheckPycdlib(const std::string& image, const Expectation& e) {
    static const char* kScript = R"(
import sys, pycdlib
sys.stdout.reconfigure(encoding='utf-8', errors='surrogateescape')
p = pycdlib.PyCdlib()
p.open(sys.argv[1])
kinds = [('I', 'iso_path')] + ([('J', 'joliet_path')] if p.has_joliet() else [])
for tag, kind in kinds:
    for path, dirs, files in p.walk(**{kind: '/'}):
        base = path.rstrip('/')
        for d in dirs:
            print(tag + 'D', base + '/' + d)
        for f in files:
            rec = p.get_record(**{kind: base + '/' + f})
            print(tag + 'F', base + '/' + f, rec.get_data_length(), sep='\t')
p.close()
)";
    CommandResult r = Run("/usr/bin/python3 -c " + Quote(kScript) + " " + Quote(image));
    ASSERT_EQ(r.status, 0) << r.output;
    std::map<std::string, uint64_t> isoFiles, jolietFiles;
    std::set<std::string> isoFolders, jolietFolders;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 4) continue;
        std::string tag = line.substr(0, 2), rest = line.substr(3);
        if (tag == "ID") isoFolders.insert(rest);
        if (tag == "JD") jolietFolders.insert(rest);
        if (tag == "IF" || tag == "JF") {
            size_t tab = rest.rfind('\t');
            (tag == "IF" ? isoFiles : jolietFiles)[rest.substr(0, tab)] = std::stoull(rest.substr(tab + 1));
        }
    }
    EXPECT_EQ(isoFolders, e.isoFolders) << r.output;
    std::map<std::string, uint64_t> wantIso, wantJoliet;
    for (const ExpectedFile& f : e.files) {
        wantIso[f.isoPath] = f.size;
        if (e.joliet) wantJoliet[f.jolietPath + ";1"] = f.size;
    }
    EXPECT_EQ(isoFiles, wantIso) << r.output;
    if (e.joliet) {
        EXPECT_EQ(jolietFolders, e.jolietFolders) << r.output;
        EXPECT_EQ(jolietFiles, wantJoliet) << r.output;
    }
}

// xorriso gives extracted folders the image's permissions (read-only): give
// the owner write permission back so that the tree can be removed.
inline void MakeRemovable(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
}

// xorriso extracts the tree (the Joliet names when there are any); every file
// equals its source and nothing else is there. sbsector: the session's start
// when the image carries the earlier sectors in front of it.
inline void CheckXorrisoExtraction(const std::string& image, const Expectation& e, const fs::path& out,
                                   uint32_t sbsector = 0) {
    MakeRemovable(out);
    fs::remove_all(out);
    std::string load = sbsector ? " -load sbsector " + std::to_string(sbsector) : std::string();
    CommandResult x = Run("xorriso -abort_on FAILURE -return_with SORRY 32 -osirrox on -indev " + Quote(image) + load +
                          " -extract / " + Quote(out.string()));
    MakeRemovable(out);
    ASSERT_EQ(x.status, 0) << x.output;
    size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file()) ++found;
    EXPECT_EQ(found, e.files.size()) << x.output;
    for (const ExpectedFile& f : e.files) {
        std::string relative = e.joliet ? f.jolietPath : f.isoPath.substr(0, f.isoPath.size() - 2);
        fs::path extracted = out / relative.substr(1);
        ASSERT_TRUE(fs::exists(extracted)) << extracted << "\n" << x.output;
        std::string bytes = ReadBytes(extracted);
        EXPECT_EQ(bytes.size(), f.size) << extracted;
        EXPECT_TRUE(bytes == ReadBytes(f.source).substr(0, f.size)) << extracted << " differs from " << f.source;
    }
}

// A 2048-byte image from a 2352-byte one: the user data at 24 to 2071 of each
// sector; every other byte must be zero.
inline std::string StripRawSectors(const std::string& raw) {
    std::string user;
    EXPECT_EQ(raw.size() % 2352, 0u);
    size_t zeroMisses = 0;
    for (size_t s = 0; s + 2352 <= raw.size(); s += 2352) {
        for (size_t i = 0; i < 2352; ++i)
            if ((i < 24 || i >= 24 + 2048) && raw[s + i] != 0) ++zeroMisses;
        user.append(raw, s + 24, 2048);
    }
    EXPECT_EQ(zeroMisses, 0u) << "bytes outside the user data are not zero";
    return user;
}

}  // namespace isocheck

namespace isocheck {

// Deterministic bytes for a fixture file.
inline std::string FixtureBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = char(x >> 24);
    }
    return bytes;
}

inline void WriteFixtureFile(const fs::path& path, size_t size, unsigned seed) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << FixtureBytes(size, seed);
}

// The fixture tree under dir, added to the compilation's root entry by entry:
// nested folders, a "~" name, names beyond ASCII, a 64-character name, files of
// 0, 1, 2048, 61,200 (the largest packed), 61,201 and about 100 KB, and a folder
// whose directory takes two sectors. With hidden, also a hidden file and a
// hidden folder in the root.
inline void AddFixture(Compilation& c, const fs::path& dir, bool hidden) {
    unsigned seed = 1;
    WriteFixtureFile(dir / "empty.bin", 0, seed++);
    WriteFixtureFile(dir / "one.bin", 1, seed++);
    WriteFixtureFile(dir / "sector.bin", 2048, seed++);
    WriteFixtureFile(dir / "pack_max.bin", 61200, seed++);
    WriteFixtureFile(dir / "pack_over.bin", 61201, seed++);
    WriteFixtureFile(dir / "big file.dat", 100003, seed++);
    WriteFixtureFile(dir / "~tilde.txt", 10, seed++);
    WriteFixtureFile(dir / (std::string(60, 'L') + ".txt"), 64, seed++);
    WriteFixtureFile(dir / "Nested" / "inner.txt", 300, seed++);
    WriteFixtureFile(dir / "Nested" / "Deeper" / "deep.txt", 4097, seed++);
    WriteFixtureFile(dir / "Nested" / "Deeper" / "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83.txt", 17, seed++);
    WriteFixtureFile(dir / "Zeta" / "z.txt", 2, seed++);
    for (int i = 0; i < 40; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "many file number %02d with a long name.txt", i);
        WriteFixtureFile(dir / "Many" / name, size_t(i), seed++);
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path().filename().string());
    for (const std::string& name : entries) c.AddSourceItem(c.Root(), (dir / name).string(), false);
    if (hidden) {
        WriteFixtureFile(dir / ".hidden.txt", 5, seed++);
        WriteFixtureFile(dir / ".hiddendir" / "inside.txt", 6, seed++);
        c.AddSourceItem(c.Root(), (dir / ".hidden.txt").string(), false);
        c.AddSourceItem(c.Root(), (dir / ".hiddendir").string(), false);
    }
}

}  // namespace isocheck
