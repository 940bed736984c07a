/* libpelta-2.8.0: the public header of the C interface (C99 and C++). */
#ifndef PELTA_H
#define PELTA_H

#include "PeltaMain.h"

#endif /* PELTA_H */
