// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Dataloom_main.h"

#include "Dataloom_msg.h"

namespace dataloom {

const char* const kDataloomTitle = "Tallowin - Vandrel Vurizi (+DVD) - Dataloom";

int WinMain(int argc, char** argv) {
    return RunProgram<TForm_Main>(argc, argv, kDataloomTitle, InitDataloomMessages);
}

TForm_Main::TForm_Main(QWidget* parent)
    : BootableWindow<tunestack::TForm_Main>({&DataloomProfile(), kDataloomTitle, false}, parent) {
    SetApplicationId("VANDREL DATALOOM");
}

}  // namespace dataloom
