// Unit ErrorExports.
#include "ErrorExports.h"

#include "Common.h"
#include "Errors.h"
#include "Translator.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace pelta {

std::string PeltaErrorText(const PeltaErrorRec& rec) {
    switch (rec.code) {
        case PELTA_ERR_OK:
            return TranGet("Finished successfully.");
        case PELTA_ERR_INVALID_OUTPUT:
            return TranGet("Invalid output file.");
        case PELTA_ERR_ABORTED:
            return TranGet("Operation aborted by user.");
        case PELTA_ERR_LIBRARY:
            // Here detail1 is the error group and detail2 the code within it; a zero in either
            // gives "No errors."
            return MonErrorText(rec.detail1, rec.detail2);
        default:
            return TranGet("Unknown error.");
    }
}

}  // namespace pelta

using namespace pelta;

extern "C" {

// Neither export resets the record: a host reads it after the call that failed.

void PeltaGetLastError(PeltaErrorRec* rec) {
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    // The copy is made before any logging and outside the try block, so a failure while tracing
    // cannot cost the host its record.
    if (rec) *rec = PeltaLastError;
    try {
        TraceScope trace("PeltaMain.PeltaGetLastError");
        ExportLogLine("PeltaGetLastError");
    } catch (...) {
    }
}

void PeltaMakeErrorStrEx(const PeltaErrorRec* rec, char* errStr, int32_t size) {
    std::lock_guard<std::recursive_mutex> lock(PeltaExportLock);
    try {
        TraceScope trace("PeltaMain.PeltaMakeErrorStr");
        ExportLogLine("PeltaMakeErrorStr");
        // A size below 1 leaves no room even for the terminating zero. The throw ends in the
        // handler below, with errStr untouched.
        if (!rec || !errStr || size < 1) throw std::invalid_argument("no record or no buffer");
        ExportLogLine("PeltaMakeErrorStr");
        const std::string text = PeltaErrorText(*rec);
        ExportLogLine("  result=" + text);
        // One byte is kept for the terminator: with size 8, "Invalid output file." gives 7 copied
        // bytes and the zero at errStr[7].
        const size_t n = std::min(text.size(), size_t(size) - 1);
        std::memcpy(errStr, text.data(), n);
        errStr[n] = 0;
        ExportLogLine("  errStr=" + std::string(errStr));
    } catch (...) {
        // Exceptions must not cross the C interface, so the failure is left as a code in the
        // last-error record.
        PeltaLastError.code = PELTA_ERR_UNEXPECTED;
    }
}

// The caller's buffer must hold at least PELTA_ERROR_BUFFER bytes, since no size is passed in.
void PeltaMakeErrorStr(const PeltaErrorRec* rec, char* errStr) {
    PeltaMakeErrorStrEx(rec, errStr, PELTA_ERROR_BUFFER);
}

}  // extern "C"
