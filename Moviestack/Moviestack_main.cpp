// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"
#include "Moviestack_main.h"

#include <QCheckBox>
#include <QToolButton>

#include "Moviestack_msg.h"

namespace moviestack {

const char* const kMoviestackTitle = "Tallowin - Vandrel Vurizi (+DVD) - Moviestack";

int WinMain(int argc, char** argv) {
    return RunProgram<TForm_Main>(argc, argv, kMoviestackTitle, InitMoviestackMessages);
}

TForm_Main::TForm_Main(QWidget* parent)
    : tunestack::TForm_Main({&MoviestackProfile(), kMoviestackTitle, false}, parent) {
    // Every image is a bridge image laid out as DVD-Video.
    CheckBox_UDF->setChecked(true);
    CheckBox_UDF->setEnabled(false);
    ImageBuildSettings settings = Builder().Settings();
    settings.udf = true;
    settings.dvdVideo = true;
    Builder().SetSettings(settings);
    SetApplicationId("VANDREL MOVIESTACK");
    // The session import and the player are not in this program (nor their texts).
    SpeedButton_Session->setToolTip(QString());
    MediaPlayer_Play->setToolTip(QString());
}

}  // namespace moviestack
