// Reelmaster: the Super Reelbasic disc program.
#include "Reelmaster_main.h"
#include "Reelmaster_msg.h"

int main(int argc, char** argv) {
    return reelmaster::WinMain(argc, argv, VideoDiscProgram::Reelmaster, ReelmasterMessageCatalogue);
}
