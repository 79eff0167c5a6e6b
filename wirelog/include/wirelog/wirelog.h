/* wirelog: the trace and first-failure library of the communications interface.
 *
 * The interface's API layer calls hBt_WLK_trace_front around each of its calls and its transport layers call
 * hBt_WLK_trace_net around each network call; both build a trace record and queue it, and one writer thread of
 * the library writes the queue to the trace file through the file handler libwlkfh.so (loaded from the folder
 * that holds libwirelog.so). A caller waits for file output only when 50 records already wait for the file.
 * hBt_WLK_FirstFailure appends one line to the error log "wlkerr.log". Record layouts, the option letters and the files are described in docs/wirelog.md.
 *
 * Every entry may be called from any thread. No entry stops its caller on a failure: failures go to the error
 * log. */
#ifndef WIRELOG_WIRELOG_H
#define WIRELOG_WIRELOG_H

#include <stdint.h>

#ifdef __cplusplus
#define WLK_API extern "C" __attribute__((visibility("default")))
#else
#define WLK_API __attribute__((visibility("default")))
#endif

/* The parameter block of one front call. The words keep the names of their places in the interface's 32-bit
 * block (w8 was the word at offset 8, and so on) and are 64 bits wide here so that a word can carry a pointer:
 * w48 points to the call's user data, and for verbs 1, 2, 5 and 6 w8 and w16 point to zero-terminated texts.
 * Records store the low 32 bits of every word. */
typedef struct hBt_WLK_front_block {
    unsigned char verb;      /* 1 to 38, or '#' (start tracing) or '$' (stop tracing) */
    unsigned char value1;    /* copied into header byte 20 */
    unsigned char value2;    /* copied into header byte 21 */
    unsigned char transport; /* header byte 28 */
    uint64_t w8, w16, w20, w24, w28, w32, w36, w40, w44, w48;
} hBt_WLK_front_block;

/* Starts tracing for the process: `options` is an optional trace file name followed by option groups such as
 * "/AD" (see docs/wirelog.md); mode 2 says the string carries no file name. 5 when the writer runs, 0 on failure
 * or a null string. */
WLK_API int hBt_WLK_trace_init(const char* options, int mode);

/* Frees the trace context that the library created (stopping its writer and closing its files first). A null
 * context gives 0 at once; a pointer that is not the library's context is refused with -1. */
WLK_API int hBt_WLK_trace_deinit(void* context);

/* Traces one front call. 0 done (also for '#' and '$'); -2 the trace file cannot be opened; -4 tracing is not
 * active; -5 filtered out by the options; -6 no trace context. On a negative result *result (when given) is set
 * to 0. The second argument is not read. */
WLK_API int hBt_WLK_trace_front(const hBt_WLK_front_block* block, const void* unused, int32_t* result);

/* Traces one network call: two texts of at most 30 characters, the caller's 16- and 32-bit values, the call
 * code, the direction and the transport number (1 to 6), then for each value of the code's layout its name (a
 * text of at most 10 characters) and the value: an int for numbers, a const char* for texts. Codes 143, 394, 568
 * and 917 register the transport module's revision from `text1` (a what-string) instead. 0 traced, registered
 * or filtered out by the options; -4 tracing is not active or the trace file is not open; -6 no trace context.
 * On -4 and -6 *result (when given) is set to 0. */
WLK_API int hBt_WLK_trace_net(const char* text1, int32_t* result, const char* text2, int value16, int code,
                              int direction, int32_t value32, int transport, ...);

/* Reports a first failure: one line to the error log with the component, the what-string's tokens, the source
 * line, the message number and the message text with its inserts (an int for %d, %x, %ld and %lx, a const char*
 * for %s). 0 logged, 2 logged with the message text cut, 54 no text for the number (nothing logged). */
WLK_API int16_t hBt_WLK_FirstFailure(const char* component, const char* what_string, int line, int message, ...);

#endif
