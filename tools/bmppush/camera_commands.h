#pragma once
// bmppush camera add | list | remove: named cameras in the video input device
// category. Shares bmppush's output and input checks (console.h, image_inputs.h).
#include <windows.h>

#include "tools/bmppush/console.h"
#include "tools/bmppush/image_inputs.h"

// argv holds the words after "camera".
int CameraMain(int argc, wchar_t **argv);
