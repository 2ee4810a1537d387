// The Windows entry point: a GUI-subsystem program that creates no window.
#include "entry/mode.h"
#include "platform/platform.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show)
{
    (void)instance;
    (void)previous_instance;
    (void)show;
    return brightrelay_main(command_line);
}
