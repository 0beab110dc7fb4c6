// Identifiers of the program's resources and controls.
#pragma once

#include "templates.h"

namespace ovrel::res {
// The program's resources, handed to the window layer with AfxSetResourceHandle.
const ovrel::platform::ResourceModule* Module();
}  // namespace ovrel::res

// Dialog templates.
inline constexpr UINT IDD_ABOUTBOX = 100;
inline constexpr UINT IDD_MAIN_DIALOG = 130;
// Menu and icon.
inline constexpr UINT IDR_MAIN_MENU = 133;
inline constexpr UINT IDI_MAIN_ICON = 134;
// Strings.
inline constexpr UINT IDP_OLE_INIT_FAILED = 100;

// Controls of IDD_MAIN_DIALOG.
inline constexpr int IDC_IMPORT = 1000;
inline constexpr int IDC_IMPORT_STATUS = 1001;
inline constexpr int IDC_POINTS_COUNT = 1002;
inline constexpr int IDC_START_FRAME = 1003;
inline constexpr int IDC_SAMPLE_RATE = 1004;
inline constexpr int IDC_SAMPLES_COUNT = 1005;
inline constexpr int IDC_EXPORT = 1006;
inline constexpr int IDC_EXPORT_STATUS = 1007;
inline constexpr int IDC_YZ_SWAP = 1008;
inline constexpr int IDC_INVERT_X = 1009;
inline constexpr int IDC_INVERT_Y = 1010;
inline constexpr int IDC_INVERT_Z = 1011;

// Menu commands.
inline constexpr UINT ID_FILE_EXIT = 32771;
inline constexpr UINT ID_HELP_ABOUT = 32772;
// The platform's standard About command, routed to the application object.
inline constexpr UINT ID_APP_ABOUT = 57664;
