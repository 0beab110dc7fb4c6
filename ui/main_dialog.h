// The converter window: import a PC2 file, show its header, export it as MDD
// with the axis options.
#pragma once

#include "ovrel/point_cache.h"
#include "afxwin.h"

class QPoint;

class CMainDialog : public CDialog {
 public:
  // Runs the window modally: returns only after the user has quit, with a
  // quit request (code 0) pending for the caller's loop.
  CMainDialog();
  // Releases the held cache (m_pPointCache goes before the base dialog). The
  // window is gone by then.
  ~CMainDialog() override;

  const ovrel::platform::MessageMap* GetMessageMap() const override;

  // The cache of the last import whose read succeeded, or null.
  PointCachePtr m_pPointCache;

 protected:
  BOOL OnInitDialog() override;
  // Both post a quit request with code 0 and nothing else.
  void OnOK() override;
  void OnCancel() override;

  void OnImport();
  void OnExport();
  // The dialog's context menu (a right click outside the fields, or the menu
  // key): Preview, enabled while a cache is held.
  void OnContextMenu(const QPoint& at);
  // Shows the strip of the held cache as Export would write it with the
  // ticked boxes, seen as an MDD reader (Y up, left-handed) takes it.
  void OnPreview();
  void OnFileExit();
  void OnHelpAbout();
};
