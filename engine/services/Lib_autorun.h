// Lib_autorun: switches AutoPlay off for CD drives while a disc program runs,
// so that a disc inserted for recording starts no player, and back on at the
// end. The switch is two registry settings (the suite's own registry store):
// the default value of HKEY_CLASSES_ROOT "AudioCD\Shell" and the
// "NoDriveTypeAutoRun" policy of HKEY_CURRENT_USER
// "Software\Microsoft\Windows\CurrentVersion\Policies\Explorer". The desktop's
// own settings are never touched.
//
// The restore puts back exactly what was found at start (the value's type and
// bytes), and only for a setting this run changed; no key or value is ever created.
#pragma once

#include <functional>

extern const char* const kAudioCdShellKey;   // "AudioCD\Shell" (HKEY_CLASSES_ROOT)
extern const char* const kAutoRunPolicyKey;  // "Software\...\Policies\Explorer" (HKEY_CURRENT_USER)
extern const char* const kAutoRunPolicyValue;  // "NoDriveTypeAutoRun"

// Called by the main window's creation step, after LoadFormPlacement.
void DisableCdAutorun();
// Called at the end of the main window's close step, also after a failed start.
void RestoreCdAutorun();
// The policy halves of the two calls above.
void DisableAutoRunPolicy();
void RestoreAutoRunPolicy();

// The "settings changed" announcement to every top-level window, made after a
// switch changed a setting. Nothing listens on Linux, so the default does
// nothing; tests install a recorder. An empty function restores the default.
void SetSettingChangeBroadcast(std::function<void()> broadcast);
