/* A stand-in ASPI provider for the loader's tests, built in several variants.
 * FAKE_SUPPORT_INFO is what GetASPI32SupportInfo answers; the adapter inquiry
 * reports its low byte as the adapter count and FAKE_NAME as the identifier,
 * so a test can tell which library was loaded. FAKE_NO_SEND leaves out
 * SendASPI32Command. No device answers. */
#include <string.h>

#include "aspi_provider.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT uint32_t GetASPI32SupportInfo(void) { return FAKE_SUPPORT_INFO; }

#ifndef FAKE_NO_SEND
EXPORT uint32_t SendASPI32Command(void* request) {
    uint8_t* bytes = (uint8_t*)request;
    if (bytes[0] == ASPI_CMD_HA_INQUIRY) {
        struct AspiAdapterInquiry* inquiry = (struct AspiAdapterInquiry*)request;
        inquiry->adapterCount = (uint8_t)(FAKE_SUPPORT_INFO & 0xFF);
        memset(inquiry->identifier, 0, sizeof inquiry->identifier);
        memcpy(inquiry->identifier, FAKE_NAME, strlen(FAKE_NAME));
        __atomic_store_n(&inquiry->status, ASPI_STATUS_DONE, __ATOMIC_RELEASE);
        return ASPI_STATUS_DONE;
    }
    __atomic_store_n(&bytes[1], ASPI_STATUS_NO_DEVICE, __ATOMIC_RELEASE);
    return ASPI_STATUS_NO_DEVICE;
}
#endif
