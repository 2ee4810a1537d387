// SPDX-License-Identifier: MIT
// The Windows entry point: a GUI-subsystem program that creates no window.
#include "entry/mode.h"
#include "platform/platform.h"

// The command line is taken as the system keeps it, in UTF-16: WinMain's own is in the ANSI code
// page, which has no room for most names and best-fits them to others (a launcher's
// "C:\ゲーム\Kel_Nordvale.exe" would name no file).
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show)
{
    (void)instance;
    (void)previous_instance;
    (void)command_line;
    (void)show;
    return brightrelay_main_wide(GetCommandLineW());
}
