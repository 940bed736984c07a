// The disc tool of the virtual bus: lists its drives and discs, puts a blank
// or pressed disc into a drive, takes one out, and exports a disc as .iso,
// .bin/.cue or .bin with cdrdao's TOC files (both .bin exports with the
// sub-channel of every block beside them in a .sub file). Drives and media are changed in
// the bus file; a running program's provider follows the change as a disc swap
// (a disc put in also closes a tray the program left open), and a disc that a
// running program is writing is not changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "BusKeys.h"
#include "CdDrive.h"
#include "Disc.h"
#include "DvdDrive.h"
#include "VirtualBus.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns 2 so that main can pass it on as the exit status: 2 for a wrong command line, 1 for a
// command that failed, 0 for success.
int usage() {
    std::fprintf(stderr,
                 "usage: VandrelDisc list\n"
                 "       VandrelDisc insert A:T:L blank cd-r|cd-rw|dvd-r|dvd-rw|dvd+r|dvd+rw|dvd-ram [FILE]\n"
                 "       VandrelDisc insert A:T:L pressed IMAGE.iso|IMAGE.cue\n"
                 "A pressed .iso in a DVD drive is a DVD-ROM; DVD media go into DVD recorders only.\n"
                 "       VandrelDisc eject A:T:L\n"
                 "       VandrelDisc export A:T:L iso|bincue|toc OUTPUT\n"
                 "bincue and toc also write OUTPUT's .bin and .sub (P-W sub-channel, 96 bytes a block).\n"
                 "The bus file is $VANDREL_BUS, else $XDG_DATA_HOME/vandrel/bus.json.\n");
    return 2;
}

bool parseAddress(const std::string& text, int* adapter, int* target, int* lun) {
    // Catches text after the address: "0:1:0" converts three items and passes, "0:1:0x" converts
    // four and is refused.
    char tail = 0;
    return std::sscanf(text.c_str(), "%d:%d:%d%c", adapter, target, lun, &tail) == 3 && *adapter >= 0 &&
           *target >= 0 && *target <= 15 && *lun >= 0 && *lun <= 7;
}

bool readJson(const std::string& path, json* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    *out = json::parse(text.str(), nullptr, false);
    // With exceptions switched off in the parse call, bad JSON comes back as a discarded value, so
    // this test is the only sign of a syntax error.
    if (out->is_discarded()) {
        *error = path + ": not valid JSON";
        return false;
    }
    return true;
}

// Writes the whole text to a temporary file and renames it over the old one, so a program reading
// the bus file meets either the old content or the new, not a half-written mix.
bool writeJsonAtomically(const std::string& path, const json& value, std::string* error) {
    // The temporary file lies beside the target because rename cannot move a file to another file
    // system.
    std::string temp = path + ".new-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = value.dump(2) + "\n";
    // mkstemp creates the file readable by its owner only, hence the fchmod. A short write or a
    // failed close counts as a failure too, so an incomplete file does not replace the bus file.
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fchmod(fd, 0644) == 0 &&
                    ::close(fd) == 0;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The bus file's object for the device at an address (a bridge's LUN included).
json* findDevice(json& bus, int adapter, int target, int lun) {
    // Only the upper bound of adapter is tested here; parseAddress has already refused negative
    // numbers. The returned pointer leads into bus itself, so a change made through it changes the
    // document that is written back.
    if (!bus.contains("adapters") || !bus["adapters"].is_array() || adapter >= int(bus["adapters"].size()))
        return nullptr;
    json& a = bus["adapters"][size_t(adapter)];
    if (!a.contains("devices") || !a["devices"].is_array()) return nullptr;
    // Keys as the bus reads them (numbers may be written as text); a key of
    // another type matches nothing.
    const auto number = [](const json& object, const char* key, int64_t absent) {
        const auto it = object.find(key);
        int64_t v = absent;
        // An absent key yields the default given by the caller, an unreadable one -1, which equals
        // no address parseAddress lets through.
        return it == object.end() || vbus::keys::readNumber(*it, &v) ? v : int64_t(-1);
    };
    for (json& d : a["devices"]) {
        if (!d.is_object() || number(d, "target", -1) != target) continue;
        const auto kind = d.find("kind");
        // A bridge with a luns array is matched by the entries of that array, not by a lun of its
        // own. Any other device is matched by its lun key, and one without that key answers at LUN
        // 0.
        if (kind != d.end() && *kind == "bridge" && d.contains("luns") && d["luns"].is_array()) {
            for (json& l : d["luns"])
                if (l.is_object() && number(l, "lun", 0) == lun) return &l;
        } else if (number(d, "lun", 0) == lun) {
            return &d;
        }
    }
    return nullptr;
}

const char* statusText(const vbus::Disc& d) {
    switch (d.status()) {
    case vbus::DiscStatus::Blank: return "blank";
    case vbus::DiscStatus::Appendable: return "appendable";
    case vbus::DiscStatus::Complete: return "complete";
    }
    return "?";
}

const char* dvdStatusText(const vbus::DvdMedium& d) {
    switch (d.status()) {
    case vbus::DvdStatus::Blank: return "blank";
    case vbus::DvdStatus::Appendable: return "appendable";
    case vbus::DvdStatus::Complete: return "complete";
    }
    return "?";
}

// False has two meanings: the bus did not load, or it did and there is no DVD drive at the
// address. Callers tell them apart by whether error was filled.
bool isDvdDrive(const std::string& path, int adapter, int target, int lun, std::string* error) {
    auto bus = vbus::Bus::fromFile(path, error);
    return bus && bus->dvdDrive(adapter, target, lun) != nullptr;
}

int list(const std::string& path) {
    std::string error;
    auto bus = vbus::Bus::fromFile(path, &error);
    if (!bus) {
        std::fprintf(stderr, "VandrelDisc: %s\n", error.c_str());
        return 1;
    }
    std::printf("bus file %s\n", path.c_str());
    for (int a = 0; a < bus->adapterCount(); ++a) {
        std::printf("adapter %d: %s\n", a, bus->adapterName(a).c_str());
        for (const vbus::DeviceConfig& dev : bus->configuration()[size_t(a)].devices) {
            const vbus::CdDrive* drive = bus->drive(a, dev.target, dev.lun);
            // The tests' Listed() finds a drive by its address with two blanks on either side and
            // cuts at the next line starting with two blanks and "0:". Keep this spacing, and keep
            // the detail lines below indented deeper.
            std::printf("  %d:%d:%d  %-12s %s %s %s\n", a, dev.target, dev.lun, vbus::deviceKindName(dev.kind),
                        dev.vendor.c_str(), dev.product.c_str(), dev.revision.c_str());
            const vbus::MediumConfig& m = dev.medium;
            const vbus::DvdDrive* dvd = bus->dvdDrive(a, dev.target, dev.lun);
            if (m.type == vbus::MediumType::None) {
                std::printf("           no disc\n");
                continue;
            }
            // An image takes precedence over a file in the output. The joined strings are
            // temporaries that live until printf returns, so their c_str() pointers hold for the
            // call.
            std::printf("           %s%s%s\n", vbus::mediumTypeName(m.type),
                        m.image.empty() ? (m.file.empty() ? "" : (", file " + m.file).c_str()) : "",
                        m.image.empty() ? "" : (", image " + m.image).c_str());
            // The DVD side is asked first. A DVD drive that reports neither an error nor a DVD
            // medium goes on to the CD branches, which is how a CD in a DVD recorder gets listed.
            if (dvd && !dvd->mediumError().empty()) {
                std::printf("           unusable: %s\n", dvd->mediumError().c_str());
            } else if (const vbus::DvdMedium* d = dvd ? dvd->medium() : nullptr) {
                std::printf("           %s, %d session(s) closed, %zu track(s), %d of %d blocks recorded\n",
                            dvdStatusText(*d), d->closedSessions(), d->tracks().size(), d->recordedEnd(),
                            d->capacity());
            } else if (!drive->mediumError().empty()) {
                std::printf("           unusable: %s\n", drive->mediumError().c_str());
            } else if (const vbus::Disc* d = drive->disc()) {
                // Free space runs from the start of the next track to the capacity: 1000 blocks
                // with the next track at 400 leave 600. It never drops below 0, and a disc without
                // an invisible track shows 0.
                const int32_t free = d->hasInvisibleTrack() ? std::max(d->capacity() - d->nextTrackStart(), 0) : 0;
                std::printf("           %s, %zu session(s), %zu track(s), %d blocks free\n", statusText(*d),
                            d->sessions().size(), d->tracks().size(), free);
            }
        }
    }
    return 0;
}

// A medium put in counts its insertions, so that a running program follows
// every insert as one, the same pressed disc put in again included.
constexpr const char* kInsertionKey = "insertion";

// The one way by which insert and eject alter the bus file: read it, find the drive, refuse a disc
// in use, replace the medium object as a whole, check the result, write. A failure at any step
// before the write leaves the file as it was.
int changeMedium(const std::string& path, int adapter, int target, int lun, json medium) {
    json bus;
    std::string error;
    if (!readJson(path, &bus, &error)) {
        std::fprintf(stderr, "VandrelDisc: %s\n", error.c_str());
        return 1;
    }
    json* device = findDevice(bus, adapter, target, lun);
    if (!device) {
        std::fprintf(stderr, "VandrelDisc: no drive at %d:%d:%d\n", adapter, target, lun);
        return 1;
    }
    // A disc that a running program is writing stays where it is: taking it
    // away would lose what the program writes after.
    if (const auto old = device->find("medium"); old != device->end() && old->is_object()) {
        const auto file = old->find("file");
        if (file != old->end() && file->is_string() && !file->get<std::string>().empty()) {
            const fs::path kept = file->get<std::string>();
            // A relative file belongs to the bus file's folder, not to the working folder:
            // "media/a.disc" beside /data/bus.json means /data/media/a.disc.
            const fs::path full = kept.is_absolute() ? kept : fs::path(path).parent_path() / kept;
            if (vbus::Bus::mediumFileInUse(full.string())) {
                std::fprintf(stderr,
                             "VandrelDisc: the disc in %d:%d:%d is being written by a running program; "
                             "change it when the program has finished\n",
                             adapter, target, lun);
                return 1;
            }
        }
    }
    // An eject skips the counting and stores the medium without a counter.
    if (medium.value("type", "none") != "none") {
        int64_t insertions = 0;
        if (const auto old = device->find("medium"); old != device->end() && old->is_object()) {
            const auto count = old->find(kInsertionKey);
            // The type is tested before the value is fetched. A count that is missing, not
            // positive or 2^40 and above is taken as 0, which also keeps the addition below far
            // from overflow.
            if (count != old->end() && count->is_number_integer() && count->get<int64_t>() > 0 &&
                count->get<int64_t>() < (int64_t(1) << 40))
                insertions = count->get<int64_t>();
        }
        // Putting a disc in over one with count 4 stores 5. After an eject there is no count left,
        // so the next insert stores 1; the running program has the empty drive in between to tell
        // the two discs apart.
        medium[kInsertionKey] = insertions + 1;
    }
    (*device)["medium"] = medium;
    // The result must still be a bus the provider loads.
    if (!vbus::Bus::fromJson(bus.dump(), fs::path(path).parent_path().string(), &error)) {
        std::fprintf(stderr, "VandrelDisc: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    if (!writeJsonAtomically(path, bus, &error)) {
        std::fprintf(stderr, "VandrelDisc: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    const std::string path = vbus::defaultBusPath();
    std::string error;
    // Comes before the command is examined, so every command, list included, can count on this
    // step having succeeded.
    if (!vbus::ensureBusFile(path, &error)) {
        std::fprintf(stderr, "VandrelDisc: %s\n", error.c_str());
        return 1;
    }
    // Needs exactly this one word. With more arguments the command falls through to the address
    // check or to the last usage().
    if (command == "list" && argc == 2) return list(path);

    int adapter = 0, target = 0, lun = 0;
    // The count is tested first, so argv[2] is read only when it exists. From here on the address
    // is within range for every command.
    if (argc < 3 || !parseAddress(argv[2], &adapter, &target, &lun)) return usage();
    const fs::path busDir = fs::path(path).parent_path();

    if (command == "eject" && argc == 3) return changeMedium(path, adapter, target, lun, {{"type", "none"}});

    if (command == "insert" && argc >= 5) {
        const std::string what = argv[3];
        if (what == "blank" && (argc == 5 || argc == 6)) {
            const std::string type = argv[4];
            vbus::MediumType medium;
            // The pressed types are valid names but cannot be blank discs, so they are refused
            // here along with "none" and unknown names.
            if (!vbus::parseMediumType(type, &medium) || medium == vbus::MediumType::None ||
                medium == vbus::MediumType::CdRom || medium == vbus::MediumType::DvdRom)
                return usage();
            // CD media skip the drive test, since only DVD media are tied to a DVD recorder at
            // this point.
            if (!vbus::isCdMedium(medium) && !isDvdDrive(path, adapter, target, lun, &error)) {
                std::fprintf(stderr, "VandrelDisc: %s\n",
                             error.empty() ? "a DVD goes into a DVD recorder only" : error.c_str());
                return 1;
            }
            // Without FILE the name is built from type, target, LUN and the time in seconds: a
            // cd-rw for 0:1:0 becomes media/cd-rw-1-0-<seconds>.disc.
            std::string file = argc == 6 ? argv[5]
                                         : "media/" + type + "-" + std::to_string(target) + "-" + std::to_string(lun) +
                                               "-" + std::to_string(::time(nullptr)) + ".disc";
            // The full path serves only the existence test. The bus file keeps the name as given,
            // so a relative one goes on being resolved against the bus folder.
            const fs::path full = fs::path(file).is_absolute() ? fs::path(file) : busDir / file;
            std::error_code ec;
            // An existing file may hold a recorded disc, so it is not taken for a blank one. The
            // error_code form keeps a failed lookup from throwing.
            if (fs::exists(full, ec)) {
                std::fprintf(stderr, "VandrelDisc: %s exists: a blank disc needs a new file\n", full.c_str());
                return 1;
            }
            return changeMedium(path, adapter, target, lun, {{"type", type}, {"file", file}});
        }
        if (what == "pressed" && argc == 5) {
            // Relative to the working folder here, unlike FILE of a blank disc, and stored as an
            // absolute path so that programs started elsewhere find the same image.
            const fs::path image = fs::absolute(argv[4]);
            vbus::MediumConfig probe;
            // Drive and extension together choose the medium: an .iso in a DVD drive is a DVD-ROM,
            // while the same .iso in a CD drive, or a .cue in either, is opened as a CD-ROM.
            const bool dvd = image.extension() == ".iso" && isDvdDrive(path, adapter, target, lun, &error);
            probe.type = dvd ? vbus::MediumType::DvdRom : vbus::MediumType::CdRom;
            probe.image = image.string();
            // Opens the image before the bus file is touched, so an image that cannot be used is
            // reported and the drive keeps its present disc.
            if (dvd ? !vbus::DvdMedium::open(probe, &error) : !vbus::Disc::open(probe, &error)) {
                std::fprintf(stderr, "VandrelDisc: %s\n", error.c_str());
                return 1;
            }
            return changeMedium(path, adapter, target, lun,
                                {{"type", vbus::mediumTypeName(probe.type)}, {"image", image.string()}});
        }
        return usage();
    }

    if (command == "export" && argc == 5) {
        const std::string format = argv[3];
        if (format != "iso" && format != "bincue" && format != "toc") return usage();
        auto bus = vbus::Bus::fromFile(path, &error);
        if (!bus) {
            std::fprintf(stderr, "VandrelDisc: %s\n", error.c_str());
            return 1;
        }
        // A DVD drive without a DVD medium goes on to the CD code below, so a CD lying in it can
        // be exported in all three formats.
        if (const vbus::DvdDrive* dvd = bus->dvdDrive(adapter, target, lun); dvd && dvd->medium()) {
            // The format is tested first, so for bincue or toc exportIso does not run and no
            // output is begun.
            if (format != "iso" || !dvd->medium()->exportIso(argv[4], &error)) {
                std::fprintf(stderr, "VandrelDisc: %s\n", format != "iso" ? "a DVD exports as .iso only" : error.c_str());
                return 1;
            }
            return 0;
        }
        const vbus::CdDrive* drive = bus->drive(adapter, target, lun);
        // Covers both an address without a drive and a drive without a usable disc; the medium's
        // own error is added to the message when there is one.
        if (!drive || !drive->disc()) {
            std::fprintf(stderr, "VandrelDisc: no readable disc at %d:%d:%d%s%s\n", adapter, target, lun,
                         drive && !drive->mediumError().empty() ? ": " : "",
                         drive ? drive->mediumError().c_str() : "");
            return 1;
        }
        const vbus::Disc& disc = *drive->disc();
        // The last branch can only mean toc, because other formats were turned away above; a new
        // format needs a change in both places.
        const bool ok = format == "iso"      ? disc.exportIso(argv[4], &error)
                        : format == "bincue" ? disc.exportBinCue(argv[4], &error)
                                             : disc.exportToc(argv[4], &error);
        if (!ok) {
            std::fprintf(stderr, "VandrelDisc: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    return usage();
}
