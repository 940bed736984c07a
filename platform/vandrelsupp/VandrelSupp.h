/* The drive support library's interface: the three C entry points of
 * libVandrelSupp.so. Given a drive's INQUIRY texts it answers the drive's class
 * (VendorType) from its drive list, and turns a class into a display text. */
#ifndef VANDREL_SUPP_H
#define VANDREL_SUPP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the caller's buffer for a display text, with its terminating zero. */
enum { VANDREL_SUPP_TEXT_SIZE = 64 };

/* The class of a drive from its INQUIRY vendor (up to 8 characters), product
 * (16) and revision (4) texts as the drive gave them, padding included; -1 for a
 * drive the list does not know. */
int32_t VandrelSupp_CheckCdromList(const char* vendor, const char* product, const char* revision);
/* Writes the display text of a class, zero-terminated, at most 63 characters,
 * into buffer (VANDREL_SUPP_TEXT_SIZE bytes); an empty text for a class the list
 * does not name. */
void VandrelSupp_GetVendorTypeString(int32_t type, char* buffer);
/* The number of rows of the drive list (0 when it could not be read). */
int32_t VandrelSupp_GetZundaList(void);

typedef int32_t (*VandrelSuppCheckCdromListFn)(const char*, const char*, const char*);
typedef void (*VandrelSuppGetVendorTypeStringFn)(int32_t, char*);
typedef int32_t (*VandrelSuppGetZundaListFn)(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif
