// Dialog templates, menus, strings and icons kept as data, and the Qt dialog
// that a template turns into: controls placed in dialog units, the template's
// font, the sunken check box, and keys routed as commands.
#pragma once

#include <QDialog>
#include <QHash>
#include <QRect>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

using UINT = unsigned int;
using DWORD = std::uint32_t;

// Identifiers and style bits the templates use. IDC_STATIC: no identifier.
inline constexpr int IDOK = 1, IDCANCEL = 2, IDC_STATIC = -1;
inline constexpr UINT AFX_IDS_APP_TITLE = 57344;  // the string naming the application
inline constexpr DWORD WS_VISIBLE = 0x10000000, WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000,
                       WS_SYSMENU = 0x00080000, WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
// Low words, by window class: buttons (type mask 0xF), edit fields, statics (type mask 0x1F).
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1, BS_AUTOCHECKBOX = 0x3, BS_GROUPBOX = 0x7;
inline constexpr DWORD ES_READONLY = 0x0800, SS_ICON = 0x3;

namespace ovrel::platform {

enum class ControlClass { kButton, kEdit, kStatic };

// One control. `name` (the identifier's, or nullptr) becomes the widget's
// objectName; `text` is nullptr for an icon, `iconId` 0 for anything else; the
// rectangle is in dialog units.
struct ControlTemplate {
  ControlClass windowClass;
  int id;
  const char *name, *text;
  UINT iconId;
  DWORD style, exStyle;
  int x, y, cx, cy;
};

// A dialog at the screen's origin, in the template's font at normal weight;
// `name` becomes the window's objectName, a `menuId` of 0 means no menu, and
// template order is the tab order.
struct DialogTemplate {
  UINT id;
  const char* name;
  DWORD style;
  int cx, cy;
  const char* title;
  UINT menuId;
  const char* fontFace;
  int pointSize;
  std::span<const ControlTemplate> controls;
};

struct MenuItemTemplate { const char* text; UINT id; };
struct PopupTemplate { const char* text; std::span<const MenuItemTemplate> items; };
struct MenuTemplate { UINT id; std::span<const PopupTemplate> popups; };
struct StringResource { UINT id; const char* text; };
struct IconResource { UINT id; const char* path; };  // path: a Qt resource, ":/..."

// All resources of the program.
struct ResourceModule {
  std::span<const DialogTemplate> dialogs;
  std::span<const MenuTemplate> menus;
  std::span<const StringResource> strings;
  std::span<const IconResource> icons;
  const char* productVersion;  // QCoreApplication::applicationVersion
};

}  // namespace ovrel::platform

// The program's resources for every lookup (`module` must outlive them); nullptr: none.
void AfxSetResourceHandle(const ovrel::platform::ResourceModule* module);
const ovrel::platform::ResourceModule* AfxGetResourceHandle();

namespace ovrel::platform {

// Entry `id` of one table (FindResource(&ResourceModule::dialogs, id)), or nullptr.
template <class T>
const T* FindResource(std::span<const T> ResourceModule::*table, UINT id) {
  if (const ResourceModule* module = AfxGetResourceHandle())
    for (const T& entry : module->*table)
      if (entry.id == id) return &entry;
  return nullptr;
}

// Dialog units as pixels for the primary screen's DPI, as for the 8-point
// dialog font on the Windows desktop: base units 6 x 13 px at 96 DPI;
// x px = x * baseX / 4, y px = y * baseY / 8, each edge rounded on its own.
QRect MapDialogRect(int x, int y, int cx, int cy);

// The window of one dialog template. Keys and the close box become commands:
// Escape and the close box IDCANCEL; Enter, unless a push button has the
// focus (it clicks itself), the default push button's identifier, else IDOK.
// Buttons and menu items issue their identifiers. The arrow keys move the
// focus from a button to the next (Down, Right) or previous (Up, Left)
// control of its group, wrapping; WS_GROUP and the first control start a group.
class DialogWindow : public QDialog {
 public:
  using CommandSink = std::function<void(int id)>;
  DialogWindow(const DialogTemplate& dialogTemplate, QWidget* parent, CommandSink issueCommand);
  const QHash<int, QWidget*>& controls() const { return m_byId; }  // those with an identifier
  QWidget* firstTabStop() const;  // the first in template order that can take the focus

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* createControl(const ControlTemplate& control, QWidget* client);
  bool moveFocusInGroup(bool forward);

  struct Control { QWidget* widget; bool startsGroup; };
  CommandSink m_issueCommand;
  int m_defaultId = IDOK;
  std::vector<Control> m_controls;  // template order, as m_tabStops
  std::vector<QWidget*> m_tabStops;
  QHash<int, QWidget*> m_byId;
};

}  // namespace ovrel::platform
