// Report lines: ASCII marks, so that a redirected report, a console in any code page and
// check.txt read the same.
#include "check/report.h"

#include <stdarg.h>

#include "files/output.h"
#include "common/utf8.h"
#include "platform/platform.h"

namespace {

const uint32_t kLineCapacity = 1024;

const char* mark_text(ReportMark mark)
{
    switch (mark) {
    case kReportOk:
        return "[ok] ";
    case kReportProblem:
        return "[!!] ";
    case kReportNote:
        return "[--] ";
    case kReportFollows:
        return "[!!] ";
    default:
        return "     ";
    }
}

}  // namespace

void report_line(CheckReport* report, ReportMark mark, const char* format, ...)
{
    char text[kLineCapacity];
    va_list arguments;
    va_start(arguments, format);
    format_bounded_list(text, sizeof text, format, arguments);
    va_end(arguments);
    // One finding stays one line of valid UTF-8, whatever a peer or a file put into it (a name
    // with a line feed, a refusal with control characters, bytes of no character).
    char shown[kLineCapacity];
    utf8_copy_for_display(text, shown, sizeof shown);
    char line[kLineCapacity + 8];
    format_bounded(line, sizeof line, "%s%s\n", mark_text(mark), shown);
    output_text(report->output, line);
    if (mark == kReportProblem) {
        report->problems += 1;
    }
}

void report_error_words(uint32_t error, char* out, uint32_t capacity)
{
    struct ErrorWords {
        uint32_t error;
        const char* words;
    };
    static const ErrorWords kKnown[] = {
        {ERROR_FILE_NOT_FOUND, "file not found"},   {ERROR_PATH_NOT_FOUND, "path not found"},
        {ERROR_ACCESS_DENIED, "access denied"},     {ERROR_SHARING_VIOLATION, "in use by another program"},
        {ERROR_WRITE_PROTECT, "write-protected"},   {ERROR_HANDLE_DISK_FULL, "disk full"},
        {ERROR_FILENAME_EXCED_RANGE, "path too long"},
        {ERROR_NO_UNICODE_TRANSLATION, "name not valid Unicode"},
    };
    for (const ErrorWords& known : kKnown) {
        // cppcheck-suppress useStlAlgorithm
        if (known.error == error) {
            format_bounded(out, capacity, "%s", known.words);
            return;
        }
    }
    format_bounded(out, capacity, "error %lu", static_cast<unsigned long>(error));
}

void report_path(const char* path, char* out, uint32_t capacity)
{
    utf8_copy_for_display(path, out, capacity);
    if (out[0] != '/') {
        return;
    }
    for (char* at = out; *at != '\0'; ++at) {
        if (*at == '\\') {
            *at = '/';
        }
    }
}
