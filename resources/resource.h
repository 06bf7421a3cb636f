#pragma once
// Resource ids shared by the resource script and the code.
#define IDS_BMPPUSH_PAGE_TITLE 101
#define IDD_BMPPUSH_PAGE 103
#define IDC_LOOP_LIST 1004
#define IDC_ADD_FILES 1005
#define IDC_DELETE_CHOSEN 1006
#define IDC_FILE_LIST 1008
#define IDC_HEIGHT 1010
#define IDC_WIDTH 1011
#define IDC_FRAMELENGTH 1012
