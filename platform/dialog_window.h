// Dialog templates turned into toolkit windows.
//
// Dialog units map to pixels as for the 8-point dialog font on the Windows
// desktop: base units 6 x 13 pixels at 96 DPI, scaled by the screen's DPI;
// x px = x * baseX / 4 and y px = y * baseY / 8, each edge rounded on its own.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <vector>

#include "resources.h"
#include "win_types.h"

class CDialog;
class QMenuBar;

namespace ovrel::platform {

struct BaseUnits {
  int x;
  int y;
};

// The dialog base units for the primary screen's logical DPI.
BaseUnits DialogBaseUnits();
// A rectangle in dialog units as pixels.
QRect MapDialogRect(int x, int y, int cx, int cy);
// The template's font: "MS Shell Dlg" is served by Tahoma (from the Wine
// fonts when the system has no Tahoma), otherwise the default font, at the
// template's point size in Windows pixels (MulDiv(points, DPI, 72)).
QFont DialogFont(const DialogTemplate& dialogTemplate);

// The window of one modal run of a CDialog. Keys and the close box become
// commands of its CDialog: Escape and the close box IDCANCEL; Enter, unless a
// push button has the focus (the button then clicks itself), the identifier
// of the default push button of the template, IDOK when it has none. The
// arrow keys move the focus from a button to the next (Down, Right) or the
// previous (Up, Left) control of its group, wrapping within the group; a
// control with WS_GROUP starts a group, and so does the first control.
class DialogWindow : public QDialog {
 public:
  DialogWindow(CDialog* owner, const DialogTemplate& dialogTemplate, QWidget* parent);

  struct Control {
    int id;
    QWidget* widget;
    int group;  // the index of the group the control belongs to
  };
  const std::vector<Control>& Controls() const noexcept { return m_controls; }
  // The first control of the template with a tab stop that can take the focus.
  QWidget* FirstTabStop() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* CreateControl(const ControlTemplate& control, QWidget* client);
  void BuildMenu(const MenuTemplate& menu);
  // Moves the focus within the focused button's group; false if nothing moved.
  bool MoveFocusInGroup(bool forward);

  CDialog* m_owner;
  UINT m_defaultId = IDOK;
  QMenuBar* m_menuBar = nullptr;
  std::vector<Control> m_controls;
  std::vector<QWidget*> m_tabStops;
};

}  // namespace ovrel::platform
