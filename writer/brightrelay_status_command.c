/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The Brightrelay developers. Licensed under the MIT license (LICENSE).
 *
 * brightrelay-status: writes the game's status file from a script or by hand, once or again and
 * again until stopped, and when stopped writes in_world false so that the card drops to the play
 * time at once.
 *
 * Sections: messages; options; stops and pauses (Windows, then Linux); the writing; entry. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* sigaction, pselect, clock_gettime */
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
#include <sys/select.h>
#include <time.h>
#endif

/* The version it answers: the build's (with -dirty for a tree with changes), else the writer's. */
#ifndef BRIGHTRELAY_VERSION
#define BRIGHTRELAY_VERSION BRIGHTRELAY_STATUS_VERSION
#endif

/* The longest period --every takes: a status is shown until its ts is 30 s old, and the next
 * write renews it a period after the last one began, plus what that write takes (on Windows up to
 * BRIGHTRELAY_STATUS_MOST_WAIT_MS while a reader holds the file, and the stamp's second can be
 * almost over when it is taken). One second is kept for those and for a late wake-up; a longer
 * period would let the card lapse between two writes. */
#define MOST_EVERY_SECONDS (BRIGHTRELAY_STATUS_MOST_SECONDS_BEHIND - 1)
#define MOST_EVERY_MS (MOST_EVERY_SECONDS * 1000L)
typedef char most_every_allows_the_slowest_write[MOST_EVERY_MS + 2 * BRIGHTRELAY_STATUS_MOST_WAIT_MS <
                                                          BRIGHTRELAY_STATUS_MOST_SECONDS_BEHIND * 1000L
                                                      ? 1
                                                      : -1];

#define USAGE                                                                                       \
    "usage: brightrelay-status --folder DIR [--name T] [--zone T] [--guild T] [--faction T]\n"      \
    "                          [--class T] [--race T] [--level N] [--not-in-world]\n"              \
    "                          [--every SECONDS]\n"                                                \
    "       brightrelay-status --version | --help\n"                                               \
    "Writes " BRIGHTRELAY_STATUS_FILE_NAME " into DIR (the data folder Brightrelay beside\n"        \
    "brightrelay): once, or every SECONDS (0.001 to 29, fractions allowed) until stopped\n"         \
    "(Ctrl+C, SIGTERM, SIGHUP), and then once more with in_world false, so that the card\n"        \
    "shows only the play time at once. The relay shows a status until its ts is 30 s old, so a\n"  \
    "longer period would let the card lapse between two writes. A failed write is reported once\n" \
    "and tried again at the next one. An option's value follows it or an '=' (--name=T).\n"

/* The most bytes of one message, a cleaned text in it included (a longer one is cut). */
#define MESSAGE_CAPACITY 2048

typedef struct Options {
    const char* folder;
    BrightrelayStatus status;
    int level_given;
    long every_ms; /* 0: write once (--every not given: it takes 1 ms at least) */
} Options;

/* Set by a signal handler (POSIX) or by the console's handler thread (Windows). */
static volatile sig_atomic_t g_stop_requested = 0;

/* ---- messages -------------------------------------------------------------------------------
 * Every text from outside (an option, the folder, the system's message) goes through the
 * writer's text rule, so that no control character (a CSI of C1 included) reaches a terminal. */

typedef struct Message {
    char text[MESSAGE_CAPACITY];
    size_t length;
} Message;

static void message_add(Message* message, const char* text)
{
    message->length += brightrelay_status_clean_text(text, message->text + message->length,
                                                     MESSAGE_CAPACITY - 1 - message->length);
}

/* The message ends its line and goes to the standard error: on Windows to a console as UTF-16,
 * which it shows whatever its code page, elsewhere as the UTF-8 it is. */
static void message_say(Message* message)
{
#if defined(_WIN32)
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console != NULL && console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
        WCHAR wide[MESSAGE_CAPACITY + 1];
        DWORD written = 0;
        int units = MultiByteToWideChar(CP_UTF8, 0, message->text, (int)message->length, wide, MESSAGE_CAPACITY);
        if (units >= 0) {
            wide[units] = L'\n';
            WriteConsoleW(console, wide, (DWORD)units + 1, &written, NULL);
            return;
        }
    }
#endif
    fwrite(message->text, 1, message->length, stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

static void message_start(Message* message)
{
    message->length = 0;
    message->text[0] = '\0';
    message_add(message, "brightrelay-status: ");
}

static int bad_option(const char* problem, const char* option)
{
    Message message;
    message_start(&message);
    message_add(&message, problem);
    if (option != NULL) {
        message_add(&message, ": ");
        message_add(&message, option);
    }
    message_say(&message);
    fputs(USAGE, stderr);
    return 2;
}

/* ---- options -------------------------------------------------------------------------------- */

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
 * (digits beyond the third of the fraction are dropped): from 1 ms to MOST_EVERY_MS. Read by
 * hand, so that the Windows command carries no floating-point conversion. */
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

/* 1 when the option's name (name_length bytes of arg) is name. */
static int is_option(const char* arg, size_t name_length, const char* name)
{
    return strlen(name) == name_length && strncmp(arg, name, name_length) == 0;
}

/* The option's text field, or null when option is not one of them. */
static const char** text_field(Options* options, const char* option, size_t length)
{
    static const char* const names[] = {"--name", "--zone", "--guild", "--faction", "--class", "--race", "--folder"};
    const char** fields[7];
    size_t k;
    fields[0] = &options->status.name;
    fields[1] = &options->status.zone;
    fields[2] = &options->status.guild;
    fields[3] = &options->status.faction;
    fields[4] = &options->status.class_name;
    fields[5] = &options->status.race;
    fields[6] = &options->folder;
    for (k = 0; k < sizeof names / sizeof names[0]; k++) {
        if (is_option(option, length, names[k])) {
            return fields[k];
        }
    }
    return NULL;
}

/* Takes an option that has a value (value null when none followed it); 0 when it went on, else
 * the exit status. An unknown option is said first, then a missing value, then a repeated one. */
static int take_value(Options* options, const char* option, size_t name_length, const char* value)
{
    const char** field = text_field(options, option, name_length);
    int level = is_option(option, name_length, "--level");
    int every = is_option(option, name_length, "--every");
    int given;
    if (field == NULL && !level && !every) {
        return bad_option("unknown option", option);
    }
    if (value == NULL) {
        return bad_option("a value is missing after", option);
    }
    given = field != NULL ? *field != NULL : level ? options->level_given : options->every_ms != 0;
    if (given) {
        return bad_option("given twice", option);
    }
    if (field != NULL) {
        *field = value;
    } else if (level) {
        if (!parse_level(value, &options->status.level)) {
            return bad_option("--level takes a whole number from -2147483648 to 2147483647, not", value);
        }
        options->level_given = 1;
    } else if (!parse_every(value, &options->every_ms)) {
        return bad_option("--every takes seconds from 0.001 to 29 (the relay shows a status until its ts is "
                          "30 s old: a longer period lets the card lapse between writes), not",
                          value);
    }
    return 0;
}

/* Fills options from the command line; 0 when it ran to the end, -1 after --help or --version
 * (exit status 0), else the exit status. */
static int parse_options(int argc, char** argv, Options* options)
{
    int at;
    memset(options, 0, sizeof *options);
    options->status.ok = 1;
    options->status.in_world = 1;
    for (at = 1; at < argc; at++) {
        const char* option = argv[at];
        const char* equals = strncmp(option, "--", 2) == 0 ? strchr(option, '=') : NULL;
        size_t name_length = equals != NULL ? (size_t)(equals - option) : strlen(option);
        int not_in_world = is_option(option, name_length, "--not-in-world");
        int version = is_option(option, name_length, "--version");
        const char* value;
        int status;
        if (not_in_world || version || is_option(option, name_length, "--help") ||
            is_option(option, name_length, "-h")) {
            if (equals != NULL) {
                return bad_option("takes no value", option);
            }
            if (not_in_world) {
                options->status.in_world = 0;
                continue;
            }
            fputs(version ? "brightrelay-status " BRIGHTRELAY_VERSION "\n" : USAGE, stdout);
            return -1;
        }
        value = equals != NULL ? equals + 1 : at + 1 < argc ? argv[++at] : NULL;
        status = take_value(options, option, name_length, value);
        if (status != 0) {
            return status;
        }
    }
    if (options->folder == NULL) {
        return bad_option("--folder DIR is required", NULL);
    }
    if (options->folder[0] == '\0') {
        return bad_option("--folder is empty: give the data folder", NULL);
    }
    return 0;
}

/* ---- stops and pauses ----------------------------------------------------------------------- */

#if defined(_WIN32)

/* Set once the last write is done, for a console that closes meanwhile. */
static volatile LONG g_finished = 0;
/* Set with the stop, so that a pause ends at once. */
static HANDLE g_stop_event = NULL;

/* Ctrl+C, Ctrl+Break, and the console closing: asks the loop to stop. The process ends as this
 * returns for a console that closes (or a logoff or shutdown), so it waits for the last write
 * first (the system allows a few seconds): a stop never comes between a write and its rename. A
 * Ctrl+C that the program was started to ignore never comes here. */
static BOOL WINAPI on_console_event(DWORD event)
{
    int step;
    g_stop_requested = 1;
    if (g_stop_event != NULL) {
        SetEvent(g_stop_event);
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        return TRUE;
    }
    for (step = 0; step < 80 && !g_finished; step++) {
        Sleep(50);
    }
    return TRUE;
}

static void watch_stops(void)
{
    g_stop_event = CreateEventW(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

/* Monotonic milliseconds. */
static unsigned long now_ms(void)
{
    return GetTickCount();
}

static void pause_until(unsigned long deadline_ms)
{
    while (!g_stop_requested) {
        long left = (long)(deadline_ms - now_ms());
        if (left <= 0) {
            return;
        }
        if (g_stop_event != NULL) {
            WaitForSingleObject(g_stop_event, (DWORD)left);
        } else {
            Sleep(left < 100 ? (DWORD)left : 100);
        }
    }
}

/* A write is not interrupted on Windows: the console's handler waits for it instead. */
static void hold_stops(void)
{
}

static void release_stops(void)
{
}

static void mark_finished(void)
{
    InterlockedExchange(&g_finished, 1);
}

#else

/* The stop signals, blocked except while the loop pauses. */
static sigset_t g_stops;
static sigset_t g_unblocked;

static void on_stop_signal(int signal_number)
{
    (void)signal_number;
    g_stop_requested = 1;
}

/* SIGINT, SIGTERM and SIGHUP ask the loop to stop, but only those the program was not started
 * to ignore (nohup, a shell's background job): an ignored one stays ignored. */
static void watch_stops(void)
{
    static const int stops[] = {SIGINT, SIGTERM, SIGHUP};
    size_t k;
    for (k = 0; k < sizeof stops / sizeof stops[0]; k++) {
        struct sigaction inherited;
        struct sigaction action;
        if (sigaction(stops[k], NULL, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        memset(&action, 0, sizeof action);
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(stops[k], &action, NULL);
    }
}

/* Blocks the stop signals, so that none comes between a write and its rename: in the once mode a
 * stop then comes right after the write, in the loop it ends the next pause. */
static void hold_stops(void)
{
    sigemptyset(&g_stops);
    sigaddset(&g_stops, SIGINT);
    sigaddset(&g_stops, SIGTERM);
    sigaddset(&g_stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &g_stops, &g_unblocked);
}

static void release_stops(void)
{
    sigprocmask(SIG_SETMASK, &g_unblocked, NULL);
}

static unsigned long now_ms(void)
{
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return (unsigned long)clock.tv_sec * 1000ul + (unsigned long)(clock.tv_nsec / 1000000);
}

/* Waits until deadline_ms or a stop, the stop signals let in only while it waits (pselect sets
 * the mask and waits in one step, so a stop that came just before is not missed). */
static void pause_until(unsigned long deadline_ms)
{
    while (!g_stop_requested) {
        long left = (long)(deadline_ms - now_ms());
        struct timespec delay;
        if (left <= 0) {
            return;
        }
        delay.tv_sec = left / 1000;
        delay.tv_nsec = (left % 1000) * 1000000L;
        pselect(0, NULL, NULL, NULL, &delay, &g_unblocked);
    }
}

static void mark_finished(void)
{
}

#endif

/* ---- the writing ---------------------------------------------------------------------------- */

/* What became of the writes so far. */
typedef struct Writes {
    int last_error; /* of the last write; 0 when it succeeded */
    int failed;     /* some write failed */
} Writes;

/* One write. A failure is reported when its reason differs from the last write's (a loop that
 * meets the same failure again says it once), and the first success after failures is reported
 * too. */
static void write_status(const Options* options, const BrightrelayStatus* status, Writes* writes)
{
    int error = brightrelay_status_write(options->folder, status);
    Message message;
    if (error != 0) {
        writes->failed = 1;
    }
    if (error == writes->last_error) {
        return;
    }
    message_start(&message);
    if (error != 0) {
        char reason[BRIGHTRELAY_STATUS_ERROR_TEXT_BYTES];
        char number[24];
        brightrelay_status_error_text(error, reason, sizeof reason);
        sprintf(number, "error %d", error);
        message_add(&message, "cannot write " BRIGHTRELAY_STATUS_FILE_NAME " in ");
        message_add(&message, options->folder);
        message_add(&message, " (");
        message_add(&message, number);
        /* Where the system has no words for it, the reason is that number again. */
        if (strcmp(reason, number) != 0) {
            message_add(&message, ": ");
            message_add(&message, reason);
        }
        message_add(&message, options->every_ms > 0 ? "); trying again" : ")");
    } else {
        message_add(&message, "wrote " BRIGHTRELAY_STATUS_FILE_NAME " in ");
        message_add(&message, options->folder);
        message_add(&message, " again");
    }
    message_say(&message);
    writes->last_error = error;
}

/* Writes, then again every period until a stop is asked for, then once with in_world false; a
 * failed write is tried again at the next tick. 0 when every write succeeded, else 1. The periods
 * are counted from the first write's start, so the pauses' lateness does not add up. Stops are
 * held off but while the loop pauses: none comes between a write and its rename. */
static int run(const Options* options)
{
    Writes writes = {0, 0};
    BrightrelayStatus last;
    unsigned long deadline_ms = now_ms();
    watch_stops();
    hold_stops();
    write_status(options, &options->status, &writes);
    if (options->every_ms == 0) {
        release_stops();
        return writes.failed;
    }
    for (;;) {
        unsigned long now;
        deadline_ms += (unsigned long)options->every_ms;
        pause_until(deadline_ms);
        if (g_stop_requested) {
            break;
        }
        /* Behind by more than a period (a suspended machine): the next one counts from now. */
        now = now_ms();
        if ((long)(now - deadline_ms) > options->every_ms) {
            deadline_ms = now;
        }
        write_status(options, &options->status, &writes);
    }
    last = options->status;
    last.in_world = 0;
    write_status(options, &last, &writes);
    release_stops();
    return writes.failed;
}

/* ---- entry ---------------------------------------------------------------------------------- */

#if defined(_WIN32)

/* The command line as the system has it, in UTF-16, into UTF-8, so that the texts reach the file
 * as the player typed them and the folder reaches the wide file calls whole, whatever the code
 * page (no best fit: a name the code page lacks is never turned into another folder's). */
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
        int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide_argv[at], -1, NULL, 0, NULL, NULL);
        argv[at] = size > 0 ? (char*)malloc((size_t)size) : NULL;
        if (size <= 0) {
            return bad_option("an argument is not valid Unicode (a lone surrogate)", NULL);
        }
        if (argv[at] == NULL) {
            return 1;
        }
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide_argv[at], -1, argv[at], size, NULL, NULL);
    }
    status = parse_options(argc, argv, &options);
    if (status == 0) {
        status = run(&options);
    } else if (status < 0) {
        status = 0;
    }
    mark_finished();
    fflush(stdout);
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
