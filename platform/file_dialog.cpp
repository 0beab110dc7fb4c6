// CFileDialog on QFileDialog (see file_dialog.h).
#include "file_dialog.h"

#include <QtWidgets>
#include <cassert>

CFileDialog::CFileDialog(BOOL /*bOpenFileDialog*/, std::nullptr_t, std::nullptr_t, DWORD dwFlags,
                         const char* lpszFilter, CWnd* pParentWnd)
    : m_flags(dwFlags), m_filter(lpszFilter ? lpszFilter : ""), m_pParentWnd(pParentWnd) {
  assert(!(dwFlags & OFN_PATHMUSTEXIST) || (dwFlags & OFN_FILEMUSTEXIST));
}

int CFileDialog::DoModal() {
  QWidget* owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
  QFileDialog dialog(owner ? owner : QApplication::activeModalWidget(), QStringLiteral("Open"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode((m_flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  // Qt's name filters: "label (patterns)", the patterns added to a label that lacks them.
  QStringList filters;
  const QStringList parts = QString::fromLocal8Bit(m_filter).split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size() && !parts[i].isEmpty(); i += 2) {  // "||" ends the list
    const QString patterns = QLatin1Char('(') + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) + ')';
    filters << (parts[i].endsWith(patterns) ? parts[i] : parts[i] + QLatin1Char(' ') + patterns);
  }
  dialog.setNameFilters(filters);
  if (ovrel::platform::ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
  m_path = QFile::encodeName(QDir::toNativeSeparators(dialog.selectedFiles().first())).toStdString();
  return IDOK;
}
