#pragma once
// `bmppush camera push NAME [--count N] [--fps F] [--size WxH] [--wait SECONDS]`: the example producer
// of a live feed into a camera (include/QvxCameraFeed.h). Takes the arguments after
// "camera push"; returns bmppush's exit code.
int CameraPush(int argc, wchar_t **argv);
