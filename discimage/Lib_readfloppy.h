// Lib_readfloppy: the raw read of a boot diskette, shared by the data-disc
// programs. The drive is the device path setting (FloppyDevicePath: /dev/fd0,
// or a floppy image file).
#pragma once

// Appends the diskette's 512-byte sectors, from sector 0 on, to the open file
// `handle`, letting pending window messages run once per sector; stops at the
// first read that gives fewer than 512 bytes (the end of the medium or an
// error). A drive that cannot be opened appends nothing. false when a sector
// could not be appended to the file.
bool ReadFloppyDevice(int handle);
