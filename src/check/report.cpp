// SPDX-License-Identifier: MIT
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
    va_list arguments;
    va_start(arguments, format);
    output_line(report->output, mark_text(mark), format, arguments);
    va_end(arguments);
    if (mark == kReportProblem) {
        report->problems += 1;
    }
}

void report_path(const char* path, char* out, uint32_t capacity)
{
    brightrelay_status_clean_text(path, out, capacity - 1);
    if (out[0] != '/') {
        return;
    }
    for (char* at = out; *at != '\0'; ++at) {
        if (*at == '\\') {
            *at = '/';
        }
    }
}
