// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Dataforge_main.h"

#include <QRadioButton>

#include "AppSeams.h"
#include "Dataforge_msg.h"
#include "Lib_getwnver.h"
#include "QtAppSeams.h"
#include "Stringtable.h"

namespace dataforge {

const char* const kDataforgeTitle = "Tallowin - Vandrel Vurizi (+DVD) - Dataforge";

int WinMain(int argc, char** argv) {
    return RunProgram<TForm_Main>(argc, argv, kDataforgeTitle, InitDataforgeMessages);
}

TForm_Main::TForm_Main(QWidget* parent)
    : BootableWindow<::TForm_Main>({&DataforgeProfile(), kDataforgeTitle, false}, parent) {
    Radio_Mode1->setText(QStringLiteral("Mode 1: CDROM Data"));
    Radio_Mode2->setText(QStringLiteral("Mode 2: CDXA"));
    SetApplicationId("VANDREL DATAFORGE");
}

}  // namespace dataforge
