/*
 * Keeps one shared flag for whether an MP3 decoder can be made.
 */
#include "Lib_xaudio.h"

#include "Mp3Probe.h"

XAudioBinding XAudio;

bool LoadXAudio() {
    XAudio.loaded = Mp3DecoderAvailable();
    return XAudio.loaded;
}

void UnloadXAudio() { XAudio.loaded = false; }
