// Unit Conversion: the conversion loop. ConStart turns a stream of source
// blocks into one video output and one audio output: it asks the video source
// hook for a block, opens the block's file (or takes the caller's picture),
// walks its frames, passes each through the video function hook and writes it,
// repeating or dropping frames to keep the timing; after each written frame the
// audio pass (ConSnd_) pulls the matching amount of sound from the current audio
// block, passes it through the audio function hook and writes it.
//
// The loop knows nothing of the host: it calls plain hooks, which the export
// layer points at its trampolines. Its state is process-wide; one run at a time.
#pragma once

#include "Common.h"
#include "FFSave.h"
#include "ImgBasic.h"
#include "SndBasic.h"
#include "UniIO.h"

#include <cstdint>
#include <string>

namespace pelta {

// Error hook actions.
enum : int32_t {
    kActionStopDelete = 1,
    kActionStopKeep = 2,
    kActionRetry = 3,
    kActionDropBlock = 4,
};

// Stop states.
enum : int32_t {
    kStopNone = 0,
    kStopDelete = 1,
    kStopKeep = 2,
};

using ConSourceHook = void (*)(SrcBlock& block);
using ConVideoFuncHook = void (*)(VideoFuncRec& rec);
using ConAudioFuncHook = void (*)(AudioFuncRec& rec);
using ConProgressHook = void (*)(ProgressRec& rec);
// The failing file's name and the action word, preset to 1.
using ConErrorHook = void (*)(const std::string& path, int32_t& action);

// What a run wrote.
struct ConResult {
    int32_t framesWritten = 0;
    int32_t samplesWritten = 0;
    std::string videoName;  // a numbered sequence: its first file
    std::string audioName;
};

// The loop's state; ConDone clears it.
struct ConLoopState {
    double outFps = 0;
    int32_t expectedFrames = 0;
    int32_t keepDuration = 0;
    int32_t interleaveFrames = 0;
    ConSourceHook videoSourceHook = nullptr, audioSourceHook = nullptr;
    ConVideoFuncHook videoFuncHook = nullptr;
    ConAudioFuncHook audioFuncHook = nullptr;
    ConProgressHook progressHook = nullptr;
    ConErrorHook errorHook = nullptr;
    int32_t truncateAudio = 0;
    int32_t stopState = kStopNone;
    SrcBlock videoBlock, audioBlock;
    bool hasVideoSource = false, hasAudioSource = false;
    bool hasVideoOut = false, hasAudioOut = false;
    bool videoDone = false, audioDone = false;
    bool needVideoBlock = false, needAudioBlock = false;
    bool silence = false, pullNow = false, skipPending = false, truncStop = false;
    UniInfoRec videoInfo, audioInfo;
    UniStream videoReader, audioReader;
    bool videoReaderOpen = false, audioReaderOpen = false;
    UniStream videoWriterRec, audioWriterRec;
    UniStream* videoWriter = nullptr;
    UniStream* audioWriter = nullptr;
    Qimg frameImage, keptImage, workImage;
    bool loadIntoKept = false;
    SndRec loadedSound, workSound;
    double audioRate = 0;  // sample frames per second of the audio block
    int32_t audioFrames = 0;
    int32_t doneFrames = 0, plannedFrames = 0;
    int32_t samplesDone = 0, samplesPlanned = 0;
    int32_t framesAtLastPull = 0;
    double acc = 0, ratio = 0;
    int32_t curFrame = 0;
    bool firstWrite = true;
    int32_t step = 1;
    TimerRec totalTimer, audioTimer;
    double audioSeconds = 0;
    // A load failure the error hook answered with a stop: raised when the run
    // has ended, so that the caller reports it.
    int32_t keptGroup = 0, keptCode = 0;
};
extern ConLoopState ConLoop;

void ConStart(const std::string& videoName, const std::string& audioName, const FFSaveRec& saveOptions,
              ConResult& result);
bool ConSnd_();
void ConDone();
void ConClose();

void ConSetVideoSource(ConSourceHook hook);
void ConSetAudioSource(ConSourceHook hook);
void ConSetVideoFunc(ConVideoFuncHook hook);
void ConSetAudioFunc(ConAudioFuncHook hook);
void ConSetProgressError(ConProgressHook progress, ConErrorHook error);
void ConSetFrameCount(int32_t n);
void ConSetRate(int32_t keepDuration, double fps);
void ConSetTruncateAudio(int32_t flag);
void ConSetStop(int32_t state);

}  // namespace pelta
