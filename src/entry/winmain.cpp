// The Windows entry point: a GUI-subsystem program that creates no window.
#include "common/command_line.h"
#include "common/system_name.h"
#include "entry/mode.h"
#include "files/log.h"
#include "platform/platform.h"

namespace {

// A Windows command line is at most 32767 UTF-16 units, each of at most 3 bytes in UTF-8.
char g_command_line[3 * 32767 + 1];

}  // namespace

// The command line is taken as the system keeps it, in UTF-16, and converted once, exactly:
// WinMain's own is in the ANSI code page, which has no room for most names and best-fits them
// to others (a launcher's "C:\ゲーム\Kel_Nordvale.exe" would name no file).
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show)
{
    (void)instance;
    (void)previous_instance;
    (void)command_line;
    (void)show;
    const WCHAR* program = nullptr;
    size_t program_length = 0;
    const WCHAR* arguments = command_first_word<WCHAR>(GetCommandLineW(), &program, &program_length);
    if (!system_name_text(arguments, g_command_line, sizeof g_command_line)) {
        log_run_end("Could not read the command line: it is not valid Unicode");
        return 1;
    }
    return brightrelay_main(g_command_line);
}
