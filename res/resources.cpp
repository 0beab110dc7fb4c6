// The program's resources: the two dialog templates, the menu, the strings,
// the icon and the version.
#include "resource.h"

#include <ovrel/version.h>

namespace ovrel::res {
namespace {

using namespace ovrel::platform;

using enum ControlClass;

// Style words of the main dialog's controls.
constexpr DWORD kPushButton = 0x50010000;      // WS_CHILD | WS_VISIBLE | WS_TABSTOP
constexpr DWORD kReadOnlyEdit = 0x50810880;    // ... | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL
constexpr DWORD kGroupBox = 0x50000007;        // WS_CHILD | WS_VISIBLE | BS_GROUPBOX
constexpr DWORD kStaticText = 0x50020000;      // WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT
constexpr DWORD kAutoCheckBox = 0x50010003;    // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX
constexpr DWORD kDialogStyle = 0x80C800C8;     // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS

// Template order is the tab order: the Export row comes before the check
// boxes, although it lies below them.
constexpr ControlTemplate kMainControls[] = {
    {kButton, IDC_IMPORT, "IDC_IMPORT", "Import", 0, kPushButton, 0, 20, 17, 80, 13},
    {kEdit, IDC_IMPORT_STATUS, "IDC_IMPORT_STATUS", "", 0, kReadOnlyEdit, 0, 101, 17, 105, 13},
    {kButton, IDC_STATIC, nullptr, "PC2", 0, kGroupBox, 0, 7, 7, 206, 91},
    {kStatic, IDC_STATIC, nullptr, "Points count", 0, kStaticText, 0, 19, 36, 77, 11},
    {kEdit, IDC_POINTS_COUNT, "IDC_POINTS_COUNT", "", 0, kReadOnlyEdit, 0, 101, 33, 105, 13},
    {kStatic, IDC_STATIC, nullptr, "Start Frame", 0, kStaticText, 0, 19, 50, 77, 11},
    {kEdit, IDC_START_FRAME, "IDC_START_FRAME", "", 0, kReadOnlyEdit, 0, 101, 49, 105, 13},
    {kStatic, IDC_STATIC, nullptr, "Sample Rate", 0, kStaticText, 0, 19, 66, 77, 11},
    {kEdit, IDC_SAMPLE_RATE, "IDC_SAMPLE_RATE", "", 0, kReadOnlyEdit, 0, 101, 64, 105, 13},
    {kStatic, IDC_STATIC, nullptr, "Samples count", 0, kStaticText, 0, 19, 82, 77, 11},
    {kEdit, IDC_SAMPLES_COUNT, "IDC_SAMPLES_COUNT", "", 0, kReadOnlyEdit, 0, 101, 79, 105, 13},
    {kButton, IDC_STATIC, nullptr, "MDD", 0, kGroupBox, 0, 7, 99, 206, 96},
    {kButton, IDC_EXPORT, "IDC_EXPORT", "Export", 0, kPushButton, 0, 19, 177, 80, 13},
    {kEdit, IDC_EXPORT_STATUS, "IDC_EXPORT_STATUS", "", 0, kReadOnlyEdit, 0, 101, 177, 105, 13},
    {kButton, IDC_YZ_SWAP, "IDC_YZ_SWAP", "YZ Swap", 0, kAutoCheckBox, WS_EX_STATICEDGE, 19, 116, 187, 12},
    {kButton, IDC_INVERT_X, "IDC_INVERT_X", "Invert X", 0, kAutoCheckBox, WS_EX_STATICEDGE, 19, 130, 187, 12},
    {kButton, IDC_INVERT_Y, "IDC_INVERT_Y", "Invert Y", 0, kAutoCheckBox, WS_EX_STATICEDGE, 19, 144, 187, 12},
    {kButton, IDC_INVERT_Z, "IDC_INVERT_Z", "Invert Z", 0, kAutoCheckBox, WS_EX_STATICEDGE, 19, 159, 187, 12},
};

constexpr ControlTemplate kAboutControls[] = {
    {kStatic, IDC_STATIC, nullptr, nullptr, IDI_MAIN_ICON, 0x50000003, 0, 11, 17, 20, 20},
    {kStatic, IDC_STATIC, nullptr, "ovrel Version " OVREL_VERSION_SHORT_STRING, 0, 0x50020080, 0, 40, 10, 119, 8},
    {kStatic, IDC_STATIC, nullptr, "By the Ovrel developers", 0, 0x50020000, 0, 40, 25, 119, 8},
    {kButton, IDOK, "IDOK", "OK", 0, 0x50030001, 0, 193, 50, 50, 16},
    {kStatic, IDC_STATIC, nullptr, "Report problems to the issue tracker", 0, 0x50020000, 0, 39, 42,
     140, 8},
};

constexpr DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, "IDD_ABOUTBOX", kDialogStyle, 250, 73, "About ovrel", 0, "MS Shell Dlg", 8, kAboutControls},
    {IDD_MAIN_DIALOG, "IDD_MAIN_DIALOG", kDialogStyle, 220, 209, "Ovrel", IDR_MAIN_MENU, "MS Shell Dlg", 8,
     kMainControls},
};

// No text carries a mnemonic marker and no accelerator is attached.
constexpr MenuItemTemplate kFileItems[] = {{"Exit", ID_FILE_EXIT}};
constexpr MenuItemTemplate kHelpItems[] = {{"About", ID_HELP_ABOUT}};
constexpr PopupTemplate kMainPopups[] = {{"File", kFileItems}, {"Help", kHelpItems}};
constexpr MenuTemplate kMenus[] = {{IDR_MAIN_MENU, kMainPopups}};

constexpr StringResource kStrings[] = {
    {IDP_OLE_INIT_FAILED, "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
    {AFX_IDS_APP_TITLE, "ovrel"},
};

constexpr IconResource kIcons[] = {{IDI_MAIN_ICON, ":/ovrel/ovrel.png"}};  // 24 x 24

constexpr ResourceModule kModule{kDialogs, kMenus, kStrings, kIcons, OVREL_VERSION_STRING};

}  // namespace

const ResourceModule* Module() { return &kModule; }

}  // namespace ovrel::res
