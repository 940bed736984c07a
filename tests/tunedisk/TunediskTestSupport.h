// Helpers shared by the Tunedisk tests.
#pragma once

#include "Tunedisk_msg.h"

// Makes Tunedisk's catalogue the running one, once for the whole test program
// (a second installation would empty the texts of the prepared catalogue).
inline void UseTunediskMessages() {
    static const bool installed = [] {
        InitTunediskMessages();
        return true;
    }();
    (void)installed;
}
