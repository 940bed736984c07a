/* A support library that lacks VandrelSupp_CheckCdromList. */
#include <string.h>

void VandrelSupp_GetVendorTypeString(int type, char* buffer) {
    (void)type;
    if (buffer) strcpy(buffer, "no list");
}
