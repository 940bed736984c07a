#include "Lib_writespeed.h"

#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"

namespace {
// SET CD SPEED value that asks for the drive's fastest speed; a drive also
// reports it as its current speed when it cannot say more.
constexpr int kFastestSpeed = 0xFFFF;
// Asking for a little more than x x 176 KB/s lets a drive that rounds down
// (1411 KB/s for 8x) land on x.
constexpr int kSpeedRoundUp = 50;
constexpr int kKbpsPerFactorShown = 150;

void Append(WriteSpeedList& list, int factor, int speed) {
    list.texts.push_back(WriteSpeedText(factor));
    list.speeds.push_back(speed);
}
}  // namespace

int WriteSpeedList::SelectedSpeed() const {
    return selected >= 0 && size_t(selected) < speeds.size() ? speeds[size_t(selected)] : 0;
}

std::string WriteSpeedList::SelectedText() const {
    return selected >= 0 && size_t(selected) < texts.size() ? texts[size_t(selected)] : std::string();
}

std::string WriteSpeedText(int factor) {
    return std::to_string(factor) + "x (" + std::to_string(factor * kKbpsPerFactorShown) + " KB/Sec)";
}

void FillWriteSpeedList(int adapter, int target, int lun, WriteSpeedList& list) {
    SetCdSpeed(adapter, target, lun, kFastestSpeed);
    int current = 0;
    GetCurrentSpeeds(adapter, target, lun, nullptr, &current);
    int maximum = current;
    if (current == kFastestSpeed)
        GetDriveCapabilities(adapter, target, lun, nullptr, nullptr, nullptr, nullptr, nullptr, &maximum, nullptr,
                             nullptr, nullptr, nullptr);

    list = WriteSpeedList{};
    const int factors = KbpsToSpeedFactor(maximum);
    if (TestUnitReady(adapter, target, lun, 0) == 1) {
        for (int x = 1; x <= factors; ++x) {
            if (x != 1 && x % 2 != 0) continue;
            if (SetCdSpeed(adapter, target, lun, x * 176 + kSpeedRoundUp) != 0) continue;
            int speed = 0;
            if (GetCurrentSpeeds(adapter, target, lun, nullptr, &speed) != 0) continue;
            if (KbpsToSpeedFactor(speed) == x) Append(list, x, speed);
        }
    } else if (factors > 0) {
        // Without a disc the drive cannot say which speeds it takes: its current one.
        Append(list, factors, maximum);
    }

    int now = 0;
    if (GetCurrentSpeeds(adapter, target, lun, nullptr, &now) != 0) return;
    for (size_t i = 0; i < list.speeds.size(); ++i) {
        if (list.speeds[i] == now) {
            list.selected = int(i);
            return;
        }
    }
}

int SendWriteSpeed(int adapter, int target, int lun, int speedKbps) {
    if (speedKbps <= 0 || speedKbps > 0xFFFF) return -1;
    return SetCdSpeed(adapter, target, lun, speedKbps);
}
