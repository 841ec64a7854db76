/*
 * A plug-in library in C for the tests of native calls: for each of the 93
 * signature shapes, a handler that records the arguments it received and a
 * caller that calls a function pointer of that shape. Both go through the C
 * compiler's own calling convention, so a thunk or a call by shape that puts
 * a value in the wrong register shows up as a wrong recorded value.
 *
 * Names: probe_R_ARGS and call_R_ARGS, R the result kind and ARGS the
 * argument kinds in order (f float, i int, v nothing): probe_f_if is
 * float probe_f_if(int32_t, float).
 */
#include "shape_probe.h"

#include <stdint.h>

#define PROBE_API __attribute__((visibility("default")))

/* Function pointers travel as this type; each is called only as its shape. */
typedef void (*AnyFn)(void);

PROBE_API ProbeCall probe_last;
/* When set, a handler passes its own arguments on to it, as a replacing hook
 * handler passes them to its next-pointer, and returns what it returns. */
PROBE_API AnyFn probe_next;
PROBE_API int32_t probe_int_result;
PROBE_API float probe_float_result;

static void begin(int32_t count) {
    probe_last.calls++;
    probe_last.count = count;
}
static void record_i(int at, int32_t value) {
    probe_last.kinds[at] = 1;
    probe_last.ints[at] = value;
}
static void record_f(int at, float value) {
    probe_last.kinds[at] = 2;
    probe_last.floats[at] = value;
}

#define T_f float
#define T_i int32_t
#define T_v void

#define FINISH_f(FN, ARGS) return probe_next ? ((FN)probe_next) ARGS : probe_float_result;
#define FINISH_i(FN, ARGS) return probe_next ? ((FN)probe_next) ARGS : probe_int_result;
#define FINISH_v(FN, ARGS) if (probe_next) ((FN)probe_next) ARGS;
#define CALL_f(FN, TARGET, ARGS) return ((FN)TARGET) ARGS;
#define CALL_i(FN, TARGET, ARGS) return ((FN)TARGET) ARGS;
#define CALL_v(FN, TARGET, ARGS) ((FN)TARGET) ARGS;

#define PROBE0(r)                                                                                  \
    typedef T_##r (*fn_##r##_)(void);                                                              \
    PROBE_API T_##r probe_##r##_(void) {                                                           \
        begin(0);                                                                                  \
        FINISH_##r(fn_##r##_, ())                                                                  \
    }                                                                                              \
    PROBE_API T_##r call_##r##_(AnyFn fn) { CALL_##r(fn_##r##_, fn, ()) }

#define PROBE1(r, a)                                                                               \
    typedef T_##r (*fn_##r##_##a)(T_##a);                                                          \
    PROBE_API T_##r probe_##r##_##a(T_##a x1) {                                                    \
        begin(1);                                                                                  \
        record_##a(0, x1);                                                                         \
        FINISH_##r(fn_##r##_##a, (x1))                                                             \
    }                                                                                              \
    PROBE_API T_##r call_##r##_##a(AnyFn fn, T_##a x1) { CALL_##r(fn_##r##_##a, fn, (x1)) }

#define PROBE2(r, a, b)                                                                            \
    typedef T_##r (*fn_##r##_##a##b)(T_##a, T_##b);                                                \
    PROBE_API T_##r probe_##r##_##a##b(T_##a x1, T_##b x2) {                                       \
        begin(2);                                                                                  \
        record_##a(0, x1);                                                                         \
        record_##b(1, x2);                                                                         \
        FINISH_##r(fn_##r##_##a##b, (x1, x2))                                                      \
    }                                                                                              \
    PROBE_API T_##r call_##r##_##a##b(AnyFn fn, T_##a x1, T_##b x2) {                              \
        CALL_##r(fn_##r##_##a##b, fn, (x1, x2))                                                    \
    }

#define PROBE3(r, a, b, c)                                                                         \
    typedef T_##r (*fn_##r##_##a##b##c)(T_##a, T_##b, T_##c);                                      \
    PROBE_API T_##r probe_##r##_##a##b##c(T_##a x1, T_##b x2, T_##c x3) {                          \
        begin(3);                                                                                  \
        record_##a(0, x1);                                                                         \
        record_##b(1, x2);                                                                         \
        record_##c(2, x3);                                                                         \
        FINISH_##r(fn_##r##_##a##b##c, (x1, x2, x3))                                               \
    }                                                                                              \
    PROBE_API T_##r call_##r##_##a##b##c(AnyFn fn, T_##a x1, T_##b x2, T_##c x3) {                 \
        CALL_##r(fn_##r##_##a##b##c, fn, (x1, x2, x3))                                             \
    }

#define PROBE4(r, a, b, c, d)                                                                      \
    typedef T_##r (*fn_##r##_##a##b##c##d)(T_##a, T_##b, T_##c, T_##d);                            \
    PROBE_API T_##r probe_##r##_##a##b##c##d(T_##a x1, T_##b x2, T_##c x3, T_##d x4) {             \
        begin(4);                                                                                  \
        record_##a(0, x1);                                                                         \
        record_##b(1, x2);                                                                         \
        record_##c(2, x3);                                                                         \
        record_##d(3, x4);                                                                         \
        FINISH_##r(fn_##r##_##a##b##c##d, (x1, x2, x3, x4))                                        \
    }                                                                                              \
    PROBE_API T_##r call_##r##_##a##b##c##d(AnyFn fn, T_##a x1, T_##b x2, T_##c x3, T_##d x4) {    \
        CALL_##r(fn_##r##_##a##b##c##d, fn, (x1, x2, x3, x4))                                      \
    }

/* Every argument pattern of a count, for one result kind. */
#define EACH1(r) PROBE1(r, f) PROBE1(r, i)
#define EACH2_(r, a) PROBE2(r, a, f) PROBE2(r, a, i)
#define EACH2(r) EACH2_(r, f) EACH2_(r, i)
#define EACH3_(r, a, b) PROBE3(r, a, b, f) PROBE3(r, a, b, i)
#define EACH3__(r, a) EACH3_(r, a, f) EACH3_(r, a, i)
#define EACH3(r) EACH3__(r, f) EACH3__(r, i)
#define EACH4_(r, a, b, c) PROBE4(r, a, b, c, f) PROBE4(r, a, b, c, i)
#define EACH4__(r, a, b) EACH4_(r, a, b, f) EACH4_(r, a, b, i)
#define EACH4___(r, a) EACH4__(r, a, f) EACH4__(r, a, i)
#define EACH4(r) EACH4___(r, f) EACH4___(r, i)
#define EACH_RESULT(M) M(f) M(i) M(v)

EACH_RESULT(PROBE0)
EACH_RESULT(EACH1)
EACH_RESULT(EACH2)
EACH_RESULT(EACH3)
EACH_RESULT(EACH4)
