#pragma once
// bmppush's commands other than camera (camera_commands.h, camera_push.h). Each takes
// the arguments after its own name and returns bmppush's exit code.
#include <windows.h>

namespace bmppush {

int PlayCommand(int argc, wchar_t **argv);
int PushCommand(int argc, wchar_t **argv);
int SnapshotCommand(int argc, wchar_t **argv);

}  // namespace bmppush
