// Reelbasic: the Reelbasic 2.0 disc program; the video disc windows of
// Reelmaster with Reelbasic's catalogue and variant.
#include "Reelbasic_msg.h"
#include "Reelmaster_main.h"

int main(int argc, char** argv) {
    return reelmaster::WinMain(argc, argv, VideoDiscProgram::Reelbasic, ReelbasicMessageCatalogue());
}
