// Lib_cachereader: the fill step the two reader threads share. It takes the
// image's sectors from the write table in order (staged header files, data
// files, the small-files pack, or an image file) and puts them, up to 25 at a
// time, into the free slot at the reader index in the layout the writer sends,
// and it decides when the writer may start (pre-fill).
#pragma once

#include <cstddef>
#include <cstdint>

// Times the reader looks for an opened file in the open-ahead ring, 1 ms apart,
// before it reports the file as unreadable.
constexpr int kOpenAheadWaitTries = 3000;
// Test seam: the number of those tries (0 restores kOpenAheadWaitTries).
void SetOpenAheadWaitTriesForTests(int tries);

// What taking a file from the open-ahead ring gave.
enum class Take { Handle, Aborted, TimedOut };
// Takes the handle at the ring's read index (the cell becomes -1, the index
// moves on), waiting for the open-ahead thread up to the tries x 1 ms; an abort
// ends the wait silently. Reader thread only.
Take TakeOpenedFile(int& handle);
// Clears JobRunFlag and has the user-interface thread show "Read file error !".
void ReportReadError();

// One fill step (mode RUN_TRACK_AT_ONCE or RUN_SESSION_AT_ONCE). Runs on a
// reader thread: it writes a slot only while the slot's count byte is 0 and
// publishes the slot by storing the count byte last, and only after the whole
// slot was filled.
//
// Each ordinary file gives exactly the bytes the write table expects of it: an
// end of file before them is "Read file error !", bytes beyond them are not
// read. A read error clears JobRunFlag, has the user-interface thread show the
// error box and leaves the reader gate closed; an abort seen while waiting for
// a file ends the step silently.
void FillCacheSlot(int mode);

// After a fill step: when the reader has reached pre-fill (state 1), the writer
// starts: state 2, start time in seconds of the time seam, writer gate open.
void StartWriterAtPrefill();
