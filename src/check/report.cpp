// Report lines: ASCII marks, so that a redirected report, a console in any code page and
// check.txt read the same.
#include "check/report.h"

#include <stdarg.h>

#include "brightrelay_status.h"
#include "files/output.h"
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
    // with a line feed, a refusal with control characters, bytes of no character), by the one
    // text rule: a stray byte reads as its Windows-1252 character, as the card shows it.
    char shown[kLineCapacity];
    brightrelay_status_clean_text(text, shown, sizeof shown - 1);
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

void report_ansi_as_utf8(const char* ansi, char* out, uint32_t capacity)
{
    WCHAR wide[kLineCapacity];
    int units = MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide, kLineCapacity);
    if (units <= 0 || WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(capacity), nullptr, nullptr) <= 0) {
        format_bounded(out, capacity, "%s", ansi);  // too long to convert: as it stands
    }
}

void report_path(const char* path, char* out, uint32_t capacity)
{
    report_ansi_as_utf8(path, out, capacity);
    if (out[0] != '/') {
        return;
    }
    for (char* at = out; *at != '\0'; ++at) {
        if (*at == '\\') {
            *at = '/';
        }
    }
}
