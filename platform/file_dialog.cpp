// CFileDialog on QFileDialog (see file_dialog.h).
#include "file_dialog.h"

#include <QtWidgets>
#include <cassert>

namespace {

// Qt's name filters for a filter string: "label (patterns)" each, the
// patterns appended to a label that does not end with them already.
QStringList NameFilters(const std::string& filter) {
  QStringList result;
  const QStringList parts = QString::fromLocal8Bit(filter.c_str()).split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size() && !parts[i].isEmpty(); i += 2) {  // "||" ends the list
    const QString suffix = QLatin1Char('(') + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                           QLatin1Char(')');
    result << (parts[i].endsWith(suffix) ? parts[i] : parts[i] + QLatin1Char(' ') + suffix);
  }
  return result;
}

}  // namespace

CFileDialog::CFileDialog(BOOL /*bOpenFileDialog*/, std::nullptr_t, std::nullptr_t, DWORD dwFlags,
                         const char* lpszFilter, CWnd* pParentWnd)
    : m_flags(dwFlags), m_filter(lpszFilter ? lpszFilter : ""), m_pParentWnd(pParentWnd) {
  // OFN_PATHMUSTEXIST comes only with OFN_FILEMUSTEXIST, which implies it.
  assert(!(dwFlags & OFN_PATHMUSTEXIST) || (dwFlags & OFN_FILEMUSTEXIST));
}

int CFileDialog::DoModal() {
  QWidget* owner = m_pParentWnd && m_pParentWnd->GetSafeHwnd() ? m_pParentWnd->GetSafeHwnd()
                                                                : QApplication::activeModalWidget();
  QFileDialog dialog(owner, QStringLiteral("Open"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode((m_flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilters(NameFilters(m_filter));
  if (ovrel::platform::ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
  m_path = QFile::encodeName(QDir::toNativeSeparators(dialog.selectedFiles().first())).toStdString();
  return IDOK;
}
