// SPDX-License-Identifier: MIT
// The report of the check: one finding per line, marked so that a problem stands out.
#pragma once

#include <stdint.h>

#include "common/error_words.h"
#include "common/format.h"

struct Output;

// How a finding reads at a glance.
enum ReportMark {
    kReportOk,       // "[ok]" fine
    kReportProblem,  // "[!!]" something stands in the way of the presence; counted
    kReportNote,     // "[--]" not applicable, or worth knowing but no problem
    kReportDetail,   // under a finding, indented: what was found, what to do
    kReportFollows,  // "[!!]" what a problem reported above leads to; not counted again
};

struct CheckReport {
    Output* output;
    int problems;
};

// One line of the report (the format as format_bounded's), behind its mark.
void report_line(CheckReport* report, ReportMark mark, const char* format, ...) FORMAT_CHECKED(3, 4);

// A path of the program's (formed with backslashes, in UTF-8) as its user knows it: shown by the
// rule of report_line, and where it is a Linux path (it starts with a slash), with slashes, which
// is how the platform reads the backslashes.
void report_path(const char* path, char* out, uint32_t capacity);
