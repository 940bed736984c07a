// The MP3 decoder binding of the programs that read MP3 files: loaded once when
// the main window shows, released when it closes. The decoder is our probe over
// libmpg123 (Mp3Probe), linked in; loading checks that a decoder can be made.
#pragma once

struct XAudioBinding {
    bool loaded = false;
};

// The program's one binding; user-interface thread only.
extern XAudioBinding XAudio;

// True when the decoder is there; false only when it cannot be made.
bool LoadXAudio();
// Releases the binding (nothing stays between probes).
void UnloadXAudio();
