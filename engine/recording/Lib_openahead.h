// Lib_openahead: the open-ahead thread every disc program carries (its own unit,
// such as Tunedisk_thread_openfile, only names it). It opens the ordinary files
// of the write table ahead of the reader into the ring of kOpenAheadRingSize
// handles of RecordingState, so that opening never stalls the reader.
#pragma once

#include "Lib_thread.h"

// The driver's set-up before the threads start: every ring cell empty (a handle
// left in one is closed first), both ring indices 0, the open-ahead idle flag 1.
void InitOpenAhead();

// The open-ahead thread's work for one run: when the job runs and the writer is
// not finished, walks the write table once; for each ordinary entry waits while
// the cell at the write index holds a handle, opens the file read-only into it
// and moves the write index on (pack entries take no cell). Only a regular file
// opens (a FIFO, a device or a folder fails); an open that hangs in the system
// is waited for only until the job is aborted. It stops opening after a failed
// open (the reader reports that file) or when the job is aborted.
// Afterwards it only idles, sleeping 1 ms at a time, until its thread is asked
// to stop; every wait honours that request. Runs on SOpenThread only.
void OpenAheadLoop();

// The open-ahead thread: Execute runs OpenAheadLoop.
class SOpenThread : public WorkerThread {
public:
    explicit SOpenThread(bool createSuspended);
};
