// Unit DialogExports: the exports that show the library's dialogs: a format's
// options, the AVI compressor's configuration and the output settings.
#pragma once
