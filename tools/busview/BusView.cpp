// Lists the host adapters of the ASPI layer and, under each, the drives that
// answer INQUIRY, with their vendor, product and revision texts.
#include <QApplication>
#include <QHeaderView>
#include <QString>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <string>
#include <vector>

#include "Lib_aspi.h"
#include "QtAppSeams.h"

namespace {

// One row under an adapter in the tree. When denied is set, only target and lun describe the
// drive; type and the texts mean nothing, so FillTree tests denied before it reads them.
struct Drive {
    int target = 0;
    int lun = 0;
    int type = 0;
    bool denied = false;  // the system refuses to open the device node
    std::string vendor, product, revision;
};

// Drive-supplied text as plain printable ASCII, trailing blanks removed.
std::string Printable(const uint8_t* bytes, size_t length) {
    std::string s;
    // Control bytes, NUL included, and bytes from 0x7F up turn into blanks, so a field padded with
    // NULs is trimmed by the loop below just like one padded with blanks.
    for (size_t i = 0; i < length; ++i) s += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? char(bytes[i]) : ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// INQUIRY of one address; false when nothing answers there.
bool Inquire(int adapter, int target, int lun, Drive& drive) {
    // 36 bytes is where the revision field ends (32 + 4), so the transfer covers all the fields
    // read below; byte 4 of the command carries the same length and must follow it.
    ScsiCommand inquiry(adapter, target, lun, ASPI_FLAG_DATA_IN, 36, 6);
    inquiry.Cdb()[0] = 0x12;
    // The LUN sits in the top three bits of this byte: LUN 3 gives 0x60.
    inquiry.Cdb()[1] = uint8_t(lun << 5);
    inquiry.Cdb()[4] = 36;
    if (inquiry.Execute(0) != REQUEST_DONE) {
        // A refused device node still counts as found, so that the user learns why the drive shows
        // no texts; every other failure means an empty address.
        if (inquiry.Srb().hostStatus != ASPI_HOST_ACCESS_DENIED) return false;
        drive.target = target;
        drive.lun = lun;
        drive.denied = true;
        return true;
    }
    const uint8_t* d = inquiry.Data();
    // The top three bits are the peripheral qualifier, the low five the device type: 0x05 is a
    // present CD/DVD drive, while 0x7F gives 3 and is dropped.
    if ((d[0] >> 5) != 0) return false;  // no logical unit at this LUN
    drive.target = target;
    drive.lun = lun;
    drive.denied = false;
    drive.type = d[0] & 0x1F;
    drive.vendor = Printable(d + 8, 8);
    drive.product = Printable(d + 16, 16);
    drive.revision = Printable(d + 32, 4);
    return true;
}

std::vector<Drive> ScanAdapter(int adapter) {
    std::vector<Drive> drives;
    for (int target = 0; target < 16; ++target) {
        Drive drive;
        // LUN 0 decides for the whole target: when it does not answer, LUNs 1 to 7 are not asked.
        if (!Inquire(adapter, target, 0, drive)) continue;
        drives.push_back(drive);
        if (drive.denied) continue;
        // The same Drive is reused for each LUN; push_back stores a copy, so a later inquiry does
        // not alter rows already collected.
        for (int lun = 1; lun < 8; ++lun)
            if (Inquire(adapter, target, lun, drive)) drives.push_back(drive);
    }
    return drives;
}

QString Q(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

void FillTree(QTreeWidget& tree) {
    const int loaded = LoadAspiLibrary();
    // Negative means the layer was not found, zero that it has no adapters; either way the tree
    // gets one explaining row instead of staying empty.
    if (loaded <= 0) {
        new QTreeWidgetItem(&tree, {loaded < 0 ? "No ASPI layer found" : "The ASPI layer reports no host adapter"});
        return;
    }
    const int count = GetHostAdapterCount();
    for (int adapter = 0; adapter < count; ++adapter) {
        char name[17];
        GetHostAdapterName(adapter, name);
        auto* adapterItem = new QTreeWidgetItem(&tree, {QString("Host adapter %1: %2").arg(adapter).arg(Q(name))});
        const std::vector<Drive> drives = ScanAdapter(adapter);
        if (drives.empty()) new QTreeWidgetItem(adapterItem, {"No drive"});
        for (const Drive& d : drives) {
            if (d.denied) {
                new QTreeWidgetItem(adapterItem, {QString("%1:%2:%3").arg(adapter).arg(d.target).arg(d.lun),
                                                  "Permission denied: add your user to the group that owns the "
                                                  "drive (usually cdrom) and log in again"});
                continue;
            }
            new QTreeWidgetItem(adapterItem, {QString("%1:%2:%3").arg(adapter).arg(d.target).arg(d.lun), Q(d.vendor),
                                              Q(d.product), Q(d.revision),
                                              d.type == 5 ? QString("CD/DVD") : QString("type %1").arg(d.type)});
        }
        adapterItem->setExpanded(true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallQtAppSeams();
    QWidget window;
    window.setWindowTitle("Vandrel bus");
    auto* layout = new QVBoxLayout(&window);
    auto* tree = new QTreeWidget(&window);
    tree->setHeaderLabels({"Address", "Vendor", "Product", "Revision", "Kind"});
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(tree);
    FillTree(*tree);
    window.resize(640, 360);
    window.show();
    const int result = app.exec();
    // Called once the event loop has ended; the tree holds only copied texts, so nothing in the
    // window still needs the layer.
    FreeAspiLibrary();
    return result;
}
