/* brightrelay-status: writes the game's status file from a script or by hand, once or again and
 * again until stopped, and when stopped writes in_world false so that the card goes at once. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* open's O_CLOEXEC, sigaction, nanosleep */
#endif

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brightrelay_status.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <time.h>
#endif

#define USAGE                                                                                       \
    "usage: brightrelay-status --folder DIR [--name T] [--zone T] [--guild T] [--faction T]\n"      \
    "                          [--class T] [--race T] [--level N] [--not-in-world]\n"              \
    "                          [--every SECONDS]\n"                                                \
    "Writes " BRIGHTRELAY_STATUS_FILE_NAME " into DIR (the data folder Brightrelay beside\n"        \
    "brightrelay): once, or every SECONDS (fractions allowed) until stopped (Ctrl+C, SIGTERM),\n"   \
    "and then once more with in_world false, so that the card goes at once.\n"

/* The longest pause --every takes: a day. */
#define MOST_EVERY_MS 86400000L
/* A pause is slept in slices of at most this, so that a stop is seen soon also where a signal
 * came just before the pause began. */
#define SLICE_MS 100

typedef struct Options {
    const char* folder;
    BrightrelayStatus status;
    int level_given;
    long every_ms; /* 0: write once */
} Options;

/* Set by a signal handler (POSIX) or by the console's handler thread (Windows). */
static volatile sig_atomic_t g_stop_requested = 0;

/* Prints text with every control byte as a blank: an option's text goes to a terminal. */
static void print_clean(const char* text)
{
    const unsigned char* at;
    for (at = (const unsigned char*)text; *at != '\0'; at++) {
        fputc(*at < 0x20 || *at == 0x7F ? ' ' : *at, stderr);
    }
}

static int bad_option(const char* problem, const char* option)
{
    fputs("brightrelay-status: ", stderr);
    fputs(problem, stderr);
    if (option != NULL) {
        fputs(": ", stderr);
        print_clean(option);
    }
    fputs("\n" USAGE, stderr);
    return 2;
}

/* A whole decimal in the range of a signed 32-bit level: an optional minus sign and digits. */
static int parse_level(const char* text, int32_t* level)
{
    const char* at = text + (text[0] == '-');
    int64_t magnitude = 0;
    int64_t most = text[0] == '-' ? -(int64_t)INT32_MIN : INT32_MAX;
    if (*at == '\0') {
        return 0;
    }
    for (; *at != '\0'; at++) {
        if (*at < '0' || *at > '9') {
            return 0;
        }
        magnitude = magnitude * 10 + (*at - '0');
        if (magnitude > most) {
            return 0;
        }
    }
    *level = (int32_t)(text[0] == '-' ? -magnitude : magnitude);
    return 1;
}

/* Seconds as digits with an optional fraction ("5", "0.005", ".5"), into whole milliseconds
 * (digits beyond the third of the fraction are dropped): from 1 ms to a day. Read by hand, so
 * that the Windows command carries no floating-point conversion. */
static int parse_every(const char* text, long* every_ms)
{
    const char* at = text;
    long milliseconds = 0;
    long scale = 1000;
    int digits = 0;
    for (; *at >= '0' && *at <= '9'; at++, digits++) {
        milliseconds = milliseconds * 10 + (*at - '0') * 1000L;
        if (milliseconds > MOST_EVERY_MS) {
            return 0;
        }
    }
    if (*at == '.') {
        for (at++; *at >= '0' && *at <= '9'; at++, digits++) {
            scale /= 10;
            milliseconds += (*at - '0') * scale;
        }
    }
    if (digits == 0 || *at != '\0' || milliseconds < 1 || milliseconds > MOST_EVERY_MS) {
        return 0;
    }
    *every_ms = milliseconds;
    return 1;
}

/* The option's text field, or null when option is not one of them. */
static const char** text_field(Options* options, const char* option)
{
    if (strcmp(option, "--name") == 0) {
        return &options->status.name;
    }
    if (strcmp(option, "--zone") == 0) {
        return &options->status.zone;
    }
    if (strcmp(option, "--guild") == 0) {
        return &options->status.guild;
    }
    if (strcmp(option, "--faction") == 0) {
        return &options->status.faction;
    }
    if (strcmp(option, "--class") == 0) {
        return &options->status.class_name;
    }
    if (strcmp(option, "--race") == 0) {
        return &options->status.race;
    }
    if (strcmp(option, "--folder") == 0) {
        return &options->folder;
    }
    return NULL;
}

/* Fills options from the command line; 0 when it ran to the end, else the exit status. */
static int parse_options(int argc, char** argv, Options* options)
{
    int at;
    int every_given = 0;
    memset(options, 0, sizeof *options);
    options->status.ok = 1;
    options->status.in_world = 1;
    for (at = 1; at < argc; at++) {
        const char* option = argv[at];
        const char** field = text_field(options, option);
        if (strcmp(option, "--help") == 0 || strcmp(option, "-h") == 0) {
            fputs(USAGE, stdout);
            return -1;
        }
        if (strcmp(option, "--not-in-world") == 0) {
            options->status.in_world = 0;
            continue;
        }
        if (field == NULL && strcmp(option, "--level") != 0 && strcmp(option, "--every") != 0) {
            return bad_option("unknown option", option);
        }
        if (at + 1 >= argc) {
            return bad_option("a value is missing after", option);
        }
        at++;
        if (field != NULL) {
            if (*field != NULL) {
                return bad_option("given twice", option);
            }
            *field = argv[at];
        } else if (strcmp(option, "--level") == 0) {
            if (options->level_given) {
                return bad_option("given twice", option);
            }
            if (!parse_level(argv[at], &options->status.level)) {
                return bad_option("--level takes a whole number from -2147483648 to 2147483647, not", argv[at]);
            }
            options->level_given = 1;
        } else {
            if (every_given) {
                return bad_option("given twice", option);
            }
            if (!parse_every(argv[at], &options->every_ms)) {
                return bad_option("--every takes seconds from 0.001 to 86400, not", argv[at]);
            }
            every_given = 1;
        }
    }
    if (options->folder == NULL || options->folder[0] == '\0') {
        return bad_option("--folder DIR is required", NULL);
    }
    return 0;
}

#if defined(_WIN32)

/* A non-negative number in decimal, without the C library's formatting (which would bring a
 * formatter of its own into the Windows command). */
static void print_number(int number)
{
    char digits[12];
    size_t at = sizeof digits;
    unsigned value = (unsigned)number;
    digits[--at] = '\0';
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    fputs(digits + at, stderr);
}

/* The system's message for error, on one line. */
static void print_error(int error)
{
    char message[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, (DWORD)error, 0,
                                  message, sizeof message, NULL);
    while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n' || message[length - 1] == ' ')) {
        length--;
    }
    message[length] = '\0';
    fputs(" (error ", stderr);
    print_number(error);
    if (length > 0) {
        fputs(": ", stderr);
        print_clean(message);
    }
    fputs(")\n", stderr);
}

static volatile LONG g_finished = 0;

/* Ctrl+C, Ctrl+Break, and the console closing: asks the loop to stop. When the console closes
 * the process ends as this returns, so it waits for the last write first (the system allows a
 * few seconds). */
static BOOL WINAPI on_console_event(DWORD event)
{
    int step;
    g_stop_requested = 1;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        return TRUE;
    }
    for (step = 0; step < 40 && !g_finished; step++) {
        Sleep(50);
    }
    return TRUE;
}

static void watch_stops(void)
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

static void pause_ms(long milliseconds)
{
    Sleep((DWORD)milliseconds);
}

static void mark_finished(void)
{
    InterlockedExchange(&g_finished, 1);
}

#else

static void print_error(int error)
{
    fputs(" (", stderr);
    fputs(strerror(error), stderr);
    fputs(")\n", stderr);
}

static void on_stop_signal(int signal_number)
{
    (void)signal_number;
    g_stop_requested = 1;
}

/* SIGINT, SIGTERM and SIGHUP ask the loop to stop; the pause they break is not resumed. */
static void watch_stops(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
}

static void pause_ms(long milliseconds)
{
    struct timespec delay;
    delay.tv_sec = milliseconds / 1000;
    delay.tv_nsec = (milliseconds % 1000) * 1000000L;
    nanosleep(&delay, NULL);
}

static void mark_finished(void)
{
}

#endif

static int write_status(const Options* options, const BrightrelayStatus* status)
{
    int error = brightrelay_status_write(options->folder, status);
    if (error != 0) {
        fputs("brightrelay-status: cannot write " BRIGHTRELAY_STATUS_FILE_NAME " in ", stderr);
        print_clean(options->folder);
        print_error(error);
    }
    return error;
}

/* Writes, then again after each pause until a stop is asked for, then once with in_world false.
 * 0, or 1 after the first write that failed. */
static int run(const Options* options)
{
    BrightrelayStatus last;
    if (options->every_ms > 0) {
        watch_stops();
    }
    if (write_status(options, &options->status) != 0) {
        return 1;
    }
    if (options->every_ms == 0) {
        return 0;
    }
    while (!g_stop_requested) {
        long left = options->every_ms;
        while (left > 0 && !g_stop_requested) {
            long slice = left < SLICE_MS ? left : SLICE_MS;
            pause_ms(slice);
            left -= slice;
        }
        if (g_stop_requested) {
            break;
        }
        if (write_status(options, &options->status) != 0) {
            return 1;
        }
    }
    last = options->status;
    last.in_world = 0;
    return write_status(options, &last) != 0 ? 1 : 0;
}

#if defined(_WIN32)

/* The command line as the system has it, in UTF-16, so that the texts reach the file as the
 * player typed them (in UTF-8) whatever the code page; the folder in the code page, since the
 * file calls take it so. */
int wmain(int argc, wchar_t** wide_argv);
int wmain(int argc, wchar_t** wide_argv)
{
    char** argv = (char**)calloc((size_t)argc + 1, sizeof *argv);
    Options options;
    int at;
    int status;
    if (argv == NULL) {
        return 1;
    }
    for (at = 0; at < argc; at++) {
        UINT code_page = at > 0 && wcscmp(wide_argv[at - 1], L"--folder") == 0 ? CP_ACP : CP_UTF8;
        int size = WideCharToMultiByte(code_page, 0, wide_argv[at], -1, NULL, 0, NULL, NULL);
        argv[at] = (char*)malloc(size > 0 ? (size_t)size : 1);
        if (argv[at] == NULL) {
            return 1;
        }
        argv[at][0] = '\0';
        if (size > 0) {
            WideCharToMultiByte(code_page, 0, wide_argv[at], -1, argv[at], size, NULL, NULL);
        }
    }
    status = parse_options(argc, argv, &options);
    if (status == 0) {
        status = run(&options);
    } else if (status < 0) {
        status = 0;
    }
    mark_finished();
    fflush(stderr);
    return status;
}

#else

int main(int argc, char** argv)
{
    Options options;
    int status = parse_options(argc, argv, &options);
    if (status < 0) {
        return 0;
    }
    if (status > 0) {
        return status;
    }
    status = run(&options);
    mark_finished();
    return status;
}

#endif
