/*
 * What the probe library (shape_probe.c) records of the last call of one of
 * its handlers, as the library exports it in probe_last. Shared by the
 * library and the tests that read it.
 */
#ifndef VESK_TESTS_SHAPE_PROBE_H
#define VESK_TESTS_SHAPE_PROBE_H

#include <stdint.h>

typedef struct ProbeCall {
    int32_t calls;    /* handler calls so far */
    int32_t count;    /* arguments of the last call */
    int32_t kinds[4]; /* 1 int, 2 float */
    int64_t ints[4];
    double floats[4];
} ProbeCall;

#endif
