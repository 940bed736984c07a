// Unit Conversion.
#include "Conversion.h"

#include "ConForm.h"
#include "Errors.h"
#include "FFBasic.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace pelta {

// Runs one conversion: it pulls blocks of pictures and sound from the caller's source hooks,
// passes them through optional function hooks and writes them to one or two output streams.
// ConLoop holds the settings, readers, writers and counters that the steps share, so two runs
// cannot overlap. Hooks and settings must be in place before ConStart, whose loop handles one
// frame per turn through VideoBlock and VideoFrame and then gives the sound its turn. ConSnd_ also
// runs after each written frame, so that AudioBlock and AudioPull can interleave sound with
// pictures. Finish closes both sides and removes empty or cancelled outputs.
ConLoopState ConLoop;

namespace {

ConLoopState& L = ConLoop;

// Saturates instead of wrapping: 3000000000 becomes 2147483647, so running totals and sums made in
// 64 bits stay ordered when stored.
int32_t ToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int32_t Count(double seconds, double rate) { return ToInt32(SecToCount(seconds, rate)); }

// K_AUTO_FLOAT marks a time the source hook left open; 0 seconds is a real value and counts as
// set.
bool IsSet(double v) { return !SameFloat(v, K_AUTO_FLOAT); }

// The flag makes a repeated call harmless: block ends, ConClose and the cleanup may all reach the
// same reader, but it is closed once per opening.
void CloseReader(UniStream& reader, bool& open) {
    if (open) UniClose(reader);
    open = false;
}

int32_t FramesWritten() { return L.videoWriter ? L.videoWriter->framesWritten : 0; }

// The error hook's answer for a failing file (1 when no hook answers). Unless
// the answer is a retry the recorded error is cleared; a stop keeps it for the
// end of the run.
int32_t AskErrorHook(const std::string& path, int32_t group, int32_t code) {
    // A hook that leaves the action untouched therefore stops the run and deletes its output.
    // Callers test that L.errorHook is set before they come here.
    int32_t action = kActionStopDelete;
    L.errorHook(path, action);
    if (action != kActionRetry) MonClearError();
    // ConStart raises the kept error after the outputs are closed, and it takes a zero group or
    // code to mean that nothing was kept.
    if ((action == kActionStopDelete || action == kActionStopKeep) && group != 0 && code != 0) {
        L.keptGroup = group;
        L.keptCode = code;
    }
    return action;
}

// Probes a file block; a file no format identifies goes to the error hook
// (a stop ends the run, a retry probes again, anything else drops the block).
bool ProbeBlock(const SrcBlock& block, UniInfoRec& info) {
    const std::string name = block.data ? static_cast<const char*>(block.data) : "";
    for (;;) {
        if (UniInfo(name, info, block.seqLimit, block.seqDash, nullptr, nullptr)) return true;
        if (!L.errorHook) return false;
        const int32_t action = AskErrorHook(name, kMonGroupFile, kFileNotExist);
        if (action == kActionStopDelete || action == kActionStopKeep) {
            // The action is stored directly as the stop state, so the two stop actions must have
            // the same values as kStopDelete and kStopKeep.
            L.stopState = action;
            return false;
        }
        if (action != kActionRetry) return false;
    }
}

// Loads with the next frame quiet; on a failure the error hook decides.
// Returns false when the block ends.
template <class Load>
bool LoadWithHook(const std::string& path, Load&& load) {
    for (;;) {
        MonQuietNext();
        load();
        if (MonNoError()) return true;
        // Without a hook a failed load is not an error of the run: the record is cleared and the
        // caller drops the rest of the block.
        if (!L.errorHook) {
            MonClearError();
            return false;
        }
        // Group and code are read as arguments, before AskErrorHook can clear the recorded error.
        const int32_t action = AskErrorHook(path, MonGetErrorGroup(), MonGetErrorCode());
        if (action == kActionStopDelete || action == kActionStopKeep) {
            L.stopState = action;
            return false;
        }
        if (action == kActionDropBlock) return false;
        if (action != kActionRetry) return true;  // go on with the buffer as it is
    }
}

// ---------------------------------------------------------------- video side

enum class Next { Frames, Audio };

// Step A: asks for video blocks until one has frames, a skip or the end.
Next VideoBlock() {
    SrcBlock& b = L.videoBlock;
    for (;;) {
        L.needVideoBlock = false;
        L.videoSourceHook(b);
        // A skip gives the sound a turn without a frame; the flag makes the next turn of the run
        // loop ask the hook again.
        if (b.kind == kSrcSkip) {
            L.needVideoBlock = true;
            return Next::Audio;
        }
        L.videoDone = b.finished || L.stopState == kStopKeep;
        // With truncation on, the end of the pictures arms one last sound pull in AudioPull, which
        // then stops the run.
        if (L.videoDone && L.truncateAudio) L.truncStop = true;
        if (L.stopState != kStopNone || L.videoDone) return Next::Audio;

        L.videoInfo = UniInfoRec{};
        if (b.kind == kSrcFile || b.kind == kSrcProbed) {
            if (b.kind == kSrcFile) {
                if (!ProbeBlock(b, L.videoInfo)) {
                    L.needVideoBlock = true;
                    b.len = 0;
                    return Next::Audio;
                }
            } else if (b.data) {
                L.videoInfo = *static_cast<const UniInfoRec*>(b.data);
            } else {
                L.needVideoBlock = true;
                return Next::Audio;
            }
            UniOpen(L.videoReader, L.videoInfo);
            L.videoReaderOpen = true;
        } else if (b.kind == kSrcMemory && b.data) {
            // A picture in memory counts as a source of one frame. The fresh stream record drops
            // the previous file's state, and nothing is opened, so there is no reader to close.
            L.videoInfo.frames = 1;
            L.videoReader = UniStream{};
        } else {
            // Silence and unknown kinds carry no pictures: the block is dropped.
            L.needVideoBlock = true;
            return Next::Audio;
        }

        // The source rate is the block's own if given, else the file's, and the output rate when
        // the result is 0. It sets the ratio below, which decides how often a frame is written.
        double srcFps = L.videoInfo.fps;
        if (!SameFloat(b.fps, K_AUTO_FLOAT)) srcFps = b.fps;
        if (srcFps == 0.0) srcFps = L.outFps;
        L.videoReader.fps = srcFps;

        // Frames are numbered from 1, so a start time that converts to a count of 0 means frame 1.
        // The addition is done in 64 bits because Count may already have returned the largest
        // int32_t.
        if (b.start == K_AUTO) b.start = IsSet(b.startSeconds) ? ToInt32(int64_t(Count(b.startSeconds, L.videoInfo.fps)) + 1) : 1;
        if (b.len == K_AUTO) {
            if (b.kind == kSrcMemory)
                b.len = 1;
            else
                b.len = IsSet(b.lenSeconds) ? Count(b.lenSeconds, L.videoInfo.fps) : L.videoInfo.frames;
        }
        const int32_t frames = L.videoInfo.frames;
        bool hasVideo = b.kind == kSrcMemory || L.videoInfo.videoReadable;
        if (frames < b.start || b.len <= 0) {
            hasVideo = false;
            L.videoInfo.videoReadable = 0;
        } else {
            b.start = ClampInt(b.start, 1, frames);
            // The length is cut to what the file holds: with 100 frames, a start of 91 and a
            // length of 50, 10 frames remain.
            b.len = ClampInt(b.len, 1, frames - b.start + 1);
            if (b.repeat < 1) b.repeat = 1;
            // A backward block covers the same frames from its far end: start 91 and length 10
            // become start 100 with step -1, and the last frame read is 91.
            if (b.direction == -1) {
                L.step = -1;
                b.start = b.start + b.len - 1;
            } else {
                L.step = 1;
            }
            // Output frames due per source frame: 25 fps out of a 10 fps source gives 2.5, 10 fps
            // out of 25 gives 0.4. A rate still 0 here would divide by zero, so it counts as 1 to
            // 1.
            L.ratio = srcFps == 0.0 ? 1.0 : L.outFps / srcFps;
            // Progress jumps to the planned total of the earlier blocks. If a block of 100 frames
            // was dropped after 30, the next one still starts counting at 100.
            L.doneFrames = L.plannedFrames;
            L.plannedFrames = ToInt32(int64_t(L.plannedFrames) + b.len);
            // Delta-coded sources decode onto the previous frame, which the video
            // function must not touch.
            const int32_t id = L.videoInfo.formatID;
            // Such files are decoded into keptImage, and VideoFrame copies each frame to
            // frameImage for the video function. Without a video function nothing alters the
            // decoded frame, so frameImage itself can serve as the previous one.
            L.loadIntoKept = L.videoFuncHook && (id == kFmtHav || id == kFmtFlic || (id == kFmtGif && L.videoInfo.mode == 3));
            if (!L.loadIntoKept) ImgFree(L.keptImage);
        }
        if (!hasVideo) {
            CloseReader(L.videoReader, L.videoReaderOpen);
            b.len = 0;
            L.needVideoBlock = true;
            // An unusable block is passed over at once and the hook is asked for the next, without
            // a sound turn in between.
            if (!L.videoDone && L.stopState == kStopNone) continue;
            return Next::Audio;
        }
        return Next::Frames;
    }
}

// Step D.
void EndVideoBlock() {
    CloseReader(L.videoReader, L.videoReaderOpen);
    L.needVideoBlock = true;
    // A zero length keeps the run loop from treating the closed block as one with frames left.
    L.videoBlock.len = 0;
}

// Writes the frame once and lets the audio follow; false when the run must stop.
bool WriteFrame(Qimg& frame) {
    UniImgSave(*L.videoWriter, frame);
    return ConSnd_();
}

// Step B, one frame. Returns false when the run must finish.
bool VideoFrame() {
    SrcBlock& b = L.videoBlock;
    Qimg* loaded = nullptr;
    if (b.kind == kSrcMemory) {
        loaded = static_cast<Qimg*>(b.data);
    } else {
        loaded = L.loadIntoKept ? &L.keptImage : &L.frameImage;
        // The hook is told the failing file: for a sequence, the frame's own file.
        const UniStream& r = L.videoReader;
        const std::string path = r.mode == 2 ? SeqName(r.seqBase, r.seqSuffix, r.seqFirst, r.seqDigits, b.start) : r.name;
        const bool go = LoadWithHook(path, [&] { UniImgLoad(L.videoReader, *loaded, b.start, 0); });
        if (!go) {
            EndVideoBlock();
            // False ends the run, which only the delete and keep stops ask for here. A dropped
            // block returns true, and the loop then asks for the next one.
            return L.stopState != kStopDelete && L.stopState != kStopKeep;
        }
    }
    if (L.stopState != kStopNone) {
        EndVideoBlock();
        return L.stopState != kStopDelete && L.stopState != kStopKeep;
    }
    Qimg* frame = loaded;
    if (L.videoFuncHook) {
        // The function works in place on frameImage, so a caller's memory picture or the kept
        // decoder frame is copied there first and stays unchanged.
        if (loaded != &L.frameImage) ImgCopy(*loaded, L.frameImage);
        VideoFuncRec rec;
        rec.curFrame = L.curFrame;
        rec.input = &L.frameImage;
        rec.work = &L.workImage;
        rec.result = &L.frameImage;
        L.videoFuncHook(rec);
        // The number given to the function starts at 0 and runs on across blocks; it counts frames
        // handed over, not frames written.
        L.curFrame += 1;
        if (L.stopState != kStopNone) {
            EndVideoBlock();
            return L.stopState != kStopDelete && L.stopState != kStopKeep;
        }
        // The function may point result to another picture. A null or unallocated one means that
        // nothing is written for this frame, yet the block still moves on.
        frame = rec.result;
        if (frame && !ImgIsAllocated(*frame)) frame = nullptr;
    }
    if (L.hasVideoOut && frame) {
        for (int32_t r = 0; r < b.repeat; ++r) {
            L.acc += L.ratio;
            int64_t times = 1;
            // The fraction left in acc carries over to later frames and blocks, which keeps the
            // running time right. At ratio 2.5 the frames are written 2, 3, 2, 3 times.
            if (L.keepDuration) {
                // When frames are being dropped the first one is written anyway. At ratio 0.4 acc
                // is raised from 0.4 to 1, the next two frames give 0.4 and 0.8 and are left out,
                // and the fourth reaches 1.2 and is written.
                if (L.firstWrite && std::trunc(L.acc) < 1) L.acc = 1.0;
                times = int64_t(std::trunc(L.acc));
                L.acc -= std::trunc(L.acc);
            }
            for (int64_t t = 0; t < times; ++t) {
                const bool go = WriteFrame(*frame);
                L.firstWrite = false;
                if (!go) {
                    EndVideoBlock();
                    return false;
                }
            }
        }
    }
    b.start += L.step;
    b.len -= 1;
    L.doneFrames = ToInt32(int64_t(L.doneFrames) + 1);
    if (b.len <= 0) EndVideoBlock();
    return true;
}

// ---------------------------------------------------------------- audio side

void EndAudioBlock() {
    if (!L.silence) CloseReader(L.audioReader, L.audioReaderOpen);
    L.needAudioBlock = true;
    L.audioBlock.len = 0;
}

// Step 2 of the audio pass: 1 go on, 0 return true, -1 return false.
int AudioBlock() {
    SrcBlock& b = L.audioBlock;
    while (L.needAudioBlock) {
        L.needAudioBlock = false;
        L.audioSourceHook(b);
        if (b.kind == kSrcSkip) {
            // The interleave can be 0 when the output rate is below 1 fps; the lower limit of 1
            // keeps the remainder from dividing by zero.
            if (L.hasVideoOut) L.skipPending = FramesWritten() % std::max(1, L.interleaveFrames) == 0;
            return 0;
        }
        L.audioDone = b.finished || L.stopState == kStopKeep;
        if (L.stopState != kStopNone) return -1;
        if (L.audioDone) break;

        // A block without data is played as silence, whatever its kind. Any other kind not known
        // here is read as a file name, whereas the video side drops unknown kinds.
        L.silence = b.kind == kSrcSilence || !b.data;
        if (!L.silence && b.kind != kSrcProbed && b.kind != kSrcMemory) b.kind = kSrcFile;
        L.audioInfo = UniInfoRec{};
        bool readable = true;
        if (L.silence) {
            L.audioReader = UniStream{};
            // Must match the rate passed to SndMakeSilence in AudioPull, since it turns the
            // block's seconds into sample frames.
            L.audioRate = 8000;
            L.audioFrames = 0;
            if (b.start == K_AUTO) b.start = 0;
            if (b.len == K_AUTO) b.len = IsSet(b.lenSeconds) ? Count(b.lenSeconds, L.audioRate) : 0;
        } else {
            if (b.kind == kSrcMemory) {
                const SndRec& s = *static_cast<const SndRec*>(b.data);
                L.audioReader = UniStream{};
                L.audioRate = s.format.samplesPerSec;
                L.audioFrames = s.frames;
            } else {
                if (b.kind == kSrcFile) {
                    if (!ProbeBlock(b, L.audioInfo)) {
                        L.needAudioBlock = true;
                        b.len = 0;
                        // A file dropped here ends just this pass, and the hook is asked again on
                        // the next one; a stop chosen in the error hook ends the run.
                        return L.stopState == kStopDelete || L.stopState == kStopKeep ? -1 : 0;
                    }
                } else {
                    L.audioInfo = *static_cast<const UniInfoRec*>(b.data);
                }
                UniOpen(L.audioReader, L.audioInfo);
                L.audioReaderOpen = true;
                L.audioRate = L.audioInfo.sampleRate;
                L.audioFrames = L.audioInfo.sampleFrames;
                readable = L.audioInfo.audioReadable != 0;
            }
            // Sample frames are numbered from 0, unlike pictures, so a start time needs no added
            // 1.
            if (b.start == K_AUTO) b.start = IsSet(b.startSeconds) ? Count(b.startSeconds, L.audioRate) : 0;
            if (b.len == K_AUTO) b.len = IsSet(b.lenSeconds) ? Count(b.lenSeconds, L.audioRate) : L.audioFrames;
            if (L.audioFrames <= b.start || b.len <= 0) {
                readable = false;
            } else {
                b.start = ClampInt(b.start, 0, L.audioFrames);
                b.len = ClampInt(b.len, 0, L.audioFrames - b.start);
                // As on the video side, progress jumps to the planned total of the earlier blocks,
                // even if the last one was cut short.
                L.samplesDone = L.samplesPlanned;
                L.samplesPlanned = ToInt32(int64_t(L.samplesPlanned) + b.len);
            }
            if (!readable) {
                CloseReader(L.audioReader, L.audioReaderOpen);
                b.len = 0;
                L.needAudioBlock = true;
                if (!L.audioDone && L.stopState == kStopNone) continue;
            }
        }
    }
    return 1;
}

// Steps 3 to 9; false when the run must stop.
bool AudioPull() {
    SrcBlock& b = L.audioBlock;
    const bool skip = b.kind == kSrcSkip;
    int32_t newFrames = 0;
    if (L.hasVideoOut) {
        newFrames = FramesWritten() - L.framesAtLastPull;
        // Sound is due once enough frames have been written since the last pull. The run loop also
        // reads this flag, so that a pull made during VideoFrame is not followed by a second one
        // in the same turn.
        L.pullNow = L.skipPending || newFrames >= L.interleaveFrames;
    } else {
        L.pullNow = false;
    }
    // After a skip the source is asked again only when sound would be due or the pictures have
    // ended, not on each pass.
    if (skip && (L.pullNow || L.videoDone)) L.needAudioBlock = true;
    // While pictures are still coming, nothing is pulled between the interleave points; after the
    // last picture each pass pulls.
    if (L.audioDone || !(L.pullNow || L.videoDone || L.truncStop) || skip || L.needAudioBlock) return true;

    int64_t n;
    const double rate = L.silence ? 8000.0 : L.audioRate;
    // Sound is matched to the pictures written since the last pull: 10 new frames at 25 fps and
    // 8000 Hz take 3200 sample frames. Once the pictures are over, or without an output rate, a
    // pass takes one second.
    if ((L.truncStop || !L.videoDone) && L.outFps > 0)
        n = int64_t(std::trunc(double(newFrames) * rate / L.outFps));
    else
        n = int64_t(std::trunc(rate));
    n = std::clamp<int64_t>(n, 0, std::abs(int64_t(b.len)));
    L.samplesDone = ToInt32(L.samplesDone + n);

    SndFree(L.loadedSound);
    if (n > 0) {
        bool go;
        if (L.silence)
            go = LoadWithHook("", [&] { SndMakeSilence(L.loadedSound, int32_t(n), 8000, 1, 8); });
        else if (b.kind == kSrcMemory)
            go = LoadWithHook("", [&] { SndMove(*static_cast<const SndRec*>(b.data), L.loadedSound, b.start, int32_t(n)); });
        else
            go = LoadWithHook(L.audioReader.name, [&] { UniSndLoad(L.audioReader, L.loadedSound, b.start, int32_t(n), 1); });
        if (!go) {
            EndAudioBlock();
            return L.stopState != kStopDelete && L.stopState != kStopKeep;
        }
    }
    SndRec* sound = &L.loadedSound;
    if (L.audioFuncHook && n > 0) {
        AudioFuncRec rec;
        rec.input = &L.loadedSound;
        rec.work = &L.workSound;
        rec.result = &L.loadedSound;
        L.audioFuncHook(rec);
        if (L.stopState != kStopNone) {
            EndAudioBlock();
            return L.stopState != kStopDelete && L.stopState != kStopKeep;
        }
        // The function may hand back another sound, or null, which is treated as a failure below
        // if samples were taken.
        sound = rec.result;
    }
    // An empty sound fixes no output format and writes nothing.
    if (L.hasAudioOut && sound && sound->frames > 0) UniSndSave(*L.audioWriter, *sound);
    if (L.truncStop) {
        // The last pull after the pictures ended is done. The stop state and the need for a new
        // block, set by EndAudioBlock, together make ConSnd_ return false and end the loop, with
        // the files kept.
        L.stopState = kStopKeep;
        EndAudioBlock();
        return true;
    }
    L.framesAtLastPull = FramesWritten();
    // A pass that took sound frames and gave no sound would leave the block
    // where it was and pull the same frames again, for ever: the run fails.
    if (!sound && n > 0) MonFail(kMonGroupAudio, kAudioConvertFault, __LINE__);
    if (sound) {
        b.start = ToInt32(b.start + n);
        b.len = ToInt32(b.len - n);
        if (b.len <= 0) EndAudioBlock();
    }
    return true;
}

// ---------------------------------------------------------------- run

// A separate audio output keeps the format of its own name (the options carry
// the audio codec settings as well); the video output takes the options' format.
void MakeWriter(UniStream& writer, const std::string& name, const FFSaveRec& saveOptions, bool ownFormat) {
    UniCreate(writer, name);
    // Read before UniSetSaveOptions, which may replace the format that UniCreate chose from the
    // name.
    const int32_t own = writer.formatID;
    UniSetSaveOptions(writer, saveOptions);
    if (ownFormat) writer.formatID = own;
    UniSetFrameCount(writer, L.expectedFrames);
    UniSetRate(writer, L.outFps);
    for (int32_t i = 0; i < saveOptions.tagCount; ++i)
        UniAddInfoTag(writer, saveOptions.tags[i].id, saveOptions.tags[i].value);
}

// A file that cannot be removed does not fail the run: the error is kept quiet and cleared.
void DeleteOutput(const std::string& name) {
    MonQuietNext();
    MonProc("ConForm.ConStart.delete", [&] { FDelete(name); });
    MonClearError();
}

// Counts, names and flags are gathered before ConClose, which sets both writer pointers to null.
// Deleting comes last, when the files are closed. A stop with kStopDelete removes outputs that
// hold data too.
void Finish(const std::string& videoName, const std::string& audioName, ConResult& result) {
    bool videoEmpty = false, audioEmpty = false;
    // Only a file this run made is removed: a writer that received nothing made none.
    const bool videoMade = L.videoWriter && L.videoWriter->checked;
    const bool audioMade = L.audioWriter && L.audioWriter->checked;
    if (L.videoWriter) {
        result.framesWritten = L.videoWriter->framesWritten;
        result.videoName = L.videoWriter->name;
        videoEmpty = L.videoWriter->framesWritten == 0 && L.videoWriter->samplesWritten == 0;
    }
    if (L.audioWriter) {
        result.samplesWritten = L.audioWriter->samplesWritten;
        result.audioName = L.audioWriter->name;
        audioEmpty = L.audioWriter->framesWritten == 0 && L.audioWriter->samplesWritten == 0;
    }
    // With one file for pictures and sound, the video side alone decides on its removal, so it is
    // not deleted twice.
    const bool shared = L.audioWriter && L.audioWriter == L.videoWriter;
    const int32_t stop = L.stopState;
    ConClose();
    if (videoMade && (videoEmpty || stop == kStopDelete)) DeleteOutput(videoName);
    if (audioMade && !shared && (audioEmpty || stop == kStopDelete)) DeleteOutput(audioName);
}

}  // namespace

void ConStart(const std::string& videoName, const std::string& audioName, const FFSaveRec& saveOptions,
              ConResult& result) {
    MonProc("ConForm.ConStart", [&] {
        // ConClose must come first: ConDone wipes the writer pointers and open flags it needs to
        // find what to close.
        MonSetCleanup([] {
            ConClose();
            ConDone();
        });
        result = ConResult{};
        L.hasVideoSource = L.videoSourceHook != nullptr;
        L.hasAudioSource = L.audioSourceHook != nullptr;
        // A side without a source hook starts as finished, so the loop can end when the other side
        // is done.
        L.videoDone = !L.hasVideoSource;
        L.audioDone = !L.hasAudioSource;
        L.needVideoBlock = L.hasVideoSource;
        L.needAudioBlock = L.hasAudioSource;
        L.videoReaderOpen = L.audioReaderOpen = false;
        L.hasVideoOut = !videoName.empty();
        L.hasAudioOut = !audioName.empty();
        L.videoBlock = SrcBlock{};
        L.audioBlock = SrcBlock{};
        L.doneFrames = L.plannedFrames = L.samplesDone = L.samplesPlanned = 0;
        L.acc = L.ratio = 0;
        L.curFrame = 0;
        L.firstWrite = true;
        L.step = 1;
        L.keptGroup = L.keptCode = 0;
        // The upper limit keeps the truncated rate within int32_t for the conversions to an
        // interleave below.
        L.outFps = ClampFloat(L.outFps, 0, 2147483647.0);
        // Unless set, sound is interleaved about once per second of video: 29.97 fps gives 29
        // frames.
        if (L.interleaveFrames < 1) L.interleaveFrames = int32_t(std::trunc(L.outFps));

        if (L.hasVideoOut) {
            MakeWriter(L.videoWriterRec, videoName, saveOptions, false);
            L.videoWriter = &L.videoWriterRec;
        }
        if (L.hasAudioOut) {
            // Equal names mean one file with both streams. Both pointers then refer to one writer,
            // and the interleave follows the output rate even if another was set.
            if (L.hasVideoOut && audioName == videoName) {
                L.audioWriter = L.videoWriter;
                L.interleaveFrames = std::max(1, int32_t(std::trunc(L.outFps)));
                UniSetInterleave(*L.audioWriter, L.interleaveFrames);
            } else {
                MakeWriter(L.audioWriterRec, audioName, saveOptions, true);
                L.audioWriter = &L.audioWriterRec;
            }
        }
        if (L.progressHook) TimerStart(L.totalTimer);

        bool run = true;
        while (run) {
            bool frames = false;
            // A new block is requested only when the last one is used up; otherwise the loop goes
            // on with the frames left in it.
            if (!L.videoDone && L.needVideoBlock)
                frames = VideoBlock() == Next::Frames;
            else
                frames = !L.videoDone && !L.needVideoBlock && L.videoBlock.len > 0;
            if (frames && !VideoFrame()) break;
            // E: audio and progress.
            if (!L.pullNow && !ConSnd_()) break;
            L.pullNow = false;
            // When one side has finished the loop goes on for the other; any stop state ends it
            // after the current turn.
            const bool done = (L.videoDone && L.audioDone) || L.stopState != kStopNone;
            if (!done && L.progressHook) {
                ProgressRec p;
                const double total = TimerElapsed(L.totalTimer);
                p.doneFrames = L.doneFrames;
                // Sound is partly handled inside the video step, so video time is the total less
                // the sound time: 10 s with 3 s of sound gives 7 s.
                p.videoSeconds = total - L.audioSeconds;
                p.doneSamples = L.samplesDone;
                p.audioSeconds = L.audioSeconds;
                L.progressHook(p);
                if (L.stopState != kStopNone) break;
            }
            run = !done;
        }
        Finish(videoName, audioName, result);
        // A load failure answered with a stop is the run's error.
        if (L.keptGroup != 0 && L.keptCode != 0) MonFail(L.keptGroup, L.keptCode, __LINE__);
    });
}

bool ConSnd_() {
    // Finished sound is not a reason to stop, since pictures may still follow.
    if (L.audioDone) return true;
    TimerStart(L.audioTimer);
    bool result = true;
    const int step = AudioBlock();
    if (step < 0)
        result = false;
    else if (step > 0)
        result = AudioPull();
    // Catches a stop that came while the audio block was being ended, where AudioPull itself
    // reported true.
    if (result && L.needAudioBlock && (L.stopState == kStopDelete || L.stopState == kStopKeep)) result = false;
    L.audioSeconds += TimerElapsed(L.audioTimer);
    return result;
}

// Also clears the hooks and settings, so they must be set again before another run. It closes no
// stream, which is why ConClose goes before it.
void ConDone() { L = ConLoopState{}; }

void ConClose() {
    CloseReader(L.videoReader, L.videoReaderOpen);
    CloseReader(L.audioReader, L.audioReaderOpen);
    if (L.videoWriter) UniClose(*L.videoWriter);
    // A writer shared by both sides is closed once. The pointers are then cleared, so a second
    // call finds no writer to close.
    if (L.audioWriter && L.audioWriter != L.videoWriter) UniClose(*L.audioWriter);
    L.videoWriter = L.audioWriter = nullptr;
    ImgFree(L.frameImage);
    ImgFree(L.keptImage);
    ImgFree(L.workImage);
    SndFree(L.loadedSound);
    SndFree(L.workSound);
}

void ConSetVideoSource(ConSourceHook hook) { L.videoSourceHook = hook; }
void ConSetAudioSource(ConSourceHook hook) { L.audioSourceHook = hook; }
void ConSetVideoFunc(ConVideoFuncHook hook) { L.videoFuncHook = hook; }
void ConSetAudioFunc(ConAudioFuncHook hook) { L.audioFuncHook = hook; }
// Without a progress hook the total timer is not started; without an error hook, files that fail
// to load or to be identified are dropped silently.
void ConSetProgressError(ConProgressHook progress, ConErrorHook error) {
    L.progressHook = progress;
    L.errorHook = error;
}
// Handed to the writers when ConStart creates them, so a later call does not reach the open
// outputs.
void ConSetFrameCount(int32_t n) { L.expectedFrames = n; }
// With keepDuration zero each frame is written once per repeat, whatever the rates; otherwise
// frames are doubled or dropped to fit fps.
void ConSetRate(int32_t keepDuration, double fps) {
    L.keepDuration = keepDuration;
    L.outFps = fps;
}
void ConSetTruncateAudio(int32_t flag) { L.truncateAudio = flag; }
// Meant to be callable from inside a hook: the state is tested after the source, function and
// progress hooks return.
void ConSetStop(int32_t state) { L.stopState = state; }

}  // namespace pelta
