/* The ASPI provider's interface: the two entry points of libVandrelASPI.so and
 * the request records they take, in one fixed 64-bit layout that every provider
 * and client agree on. */
#ifndef VANDREL_ASPI_PROVIDER_H
#define VANDREL_ASPI_PROVIDER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ASPI_CMD_HA_INQUIRY = 0,
    ASPI_CMD_EXEC_SCSI = 2,
    ASPI_CMD_ABORT = 3,
};

enum {
    ASPI_STATUS_PENDING = 0,
    ASPI_STATUS_DONE = 1,
    ASPI_STATUS_ABORTED = 2,
    ASPI_STATUS_ERROR = 4,
    ASPI_STATUS_BAD_REQUEST = 0x80,
    ASPI_STATUS_BAD_ADAPTER = 0x81,
    ASPI_STATUS_NO_DEVICE = 0x82,
};

/* host adapter status (hostStatus): ASPI's values, and two for what only the
 * operating system can refuse */
enum {
    ASPI_HOST_OK = 0x00,
    ASPI_HOST_TIMEOUT = 0x09,             /* timed out before the command ran */
    ASPI_HOST_COMMAND_TIMEOUT = 0x0B,     /* the command itself timed out */
    ASPI_HOST_BUS_RESET = 0x0E,
    ASPI_HOST_PARITY_ERROR = 0x0F,
    ASPI_HOST_SENSE_FAILED = 0x10,        /* check condition without sense data */
    ASPI_HOST_SELECTION_TIMEOUT = 0x11,   /* the device does not answer or is gone */
    ASPI_HOST_DATA_OVERRUN_UNDERRUN = 0x12,
    ASPI_HOST_BUS_FREE = 0x13,
    ASPI_HOST_PHASE_ERROR = 0x14,
    ASPI_HOST_ACCESS_DENIED = 0x20,       /* the device node may not be opened */
    ASPI_HOST_SYSTEM_ERROR = 0x21,        /* the operating system refused the request */
};

enum {
    ASPI_FLAG_DATA_IN = 0x08,
    ASPI_FLAG_DATA_OUT = 0x10,
};

/* request code 2: execute a SCSI command (64 bytes) */
struct AspiExecRequest {
    uint8_t command;      /*  0: 2 */
    uint8_t status;       /*  1: written last, with release ordering */
    uint8_t adapter;      /*  2 */
    uint8_t flags;        /*  3: 0x08 data in, 0x10 data out, 0 no data */
    uint8_t target;       /*  4: 0..15 */
    uint8_t lun;          /*  5: 0..7 */
    uint8_t senseLength;  /*  6: 14 */
    uint8_t cdbLength;    /*  7: 6, 10, 12 or 16 */
    uint32_t dataLength;  /*  8 */
    uint8_t hostStatus;   /* 12: 0 delivered, otherwise a transport failure */
    uint8_t targetStatus; /* 13: SCSI status (0 good, 2 check condition, 8 busy) */
    uint8_t reserved[2];  /* 14 */
    void* data;           /* 16 */
    void* completion;     /* 24: unused, 0 */
    uint8_t cdb[16];      /* 32 */
    uint8_t sense[16];    /* 48: fixed-format sense: [2] low nibble key, [12] ASC, [13] ASCQ */
};

/* request code 0: host adapter inquiry (32 bytes) */
struct AspiAdapterInquiry {
    uint8_t command;      /*  0: 0 */
    uint8_t status;       /*  1 */
    uint8_t adapter;      /*  2 */
    uint8_t flags;        /*  3 */
    uint8_t adapterCount; /*  4: filled by the provider */
    uint8_t reserved[3];  /*  5 */
    char identifier[16];  /*  8: filled by the provider, not terminated */
    uint8_t reserved2[8]; /* 24 */
};

/* request code 3: the caller gives up an execute request it sent (16 bytes).
 * The provider writes nothing into that request afterwards; a request it still
 * held gets status 2 (aborted). status: 1 when the request was pending with the
 * provider, 0x80 when it was not. */
struct AspiAbortRequest {
    uint8_t command;      /*  0: 3 */
    uint8_t status;       /*  1 */
    uint8_t adapter;      /*  2: the adapter the request went to */
    uint8_t flags;        /*  3: 0 */
    uint8_t reserved[4];  /*  4 */
    void* request;        /*  8: the execute request given up */
};
/* bits 15-8 status (1 = ok), bits 7-0 adapter count */
uint32_t GetASPI32SupportInfo(void);
/* returns the request's status at return */
uint32_t SendASPI32Command(void* request);

typedef uint32_t (*GetASPI32SupportInfoFn)(void);
typedef uint32_t (*SendASPI32CommandFn)(void*);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(AspiExecRequest) == 64, "execute request is 64 bytes");
static_assert(offsetof(AspiExecRequest, data) == 16, "data pointer at 16");
static_assert(offsetof(AspiExecRequest, cdb) == 32, "CDB at 32");
static_assert(offsetof(AspiExecRequest, sense) == 48, "sense at 48");
static_assert(sizeof(AspiAbortRequest) == 16, "abort request is 16 bytes");
static_assert(offsetof(AspiAbortRequest, request) == 8, "request pointer at 8");
static_assert(sizeof(AspiAdapterInquiry) == 32, "adapter inquiry is 32 bytes");
static_assert(offsetof(AspiAdapterInquiry, identifier) == 8, "identifier at 8");
#endif

#endif
