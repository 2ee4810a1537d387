// QueryPipePlaces on Windows: a pipe name is the pipe itself, with no search behind it.
#include "platform/platform.h"

extern "C" DWORD WINAPI QueryPipePlaces(LPCSTR pipe_name, PIPE_PLACE* places, DWORD count)
{
    (void)pipe_name;
    (void)places;
    (void)count;
    return 0;
}
