// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QDialog>

class CHyperLink;

// The About box: the product's name and version, the application icon, a copyright line and a
// link to the publisher's web page. Each opening builds a new box and with it a new link, so the
// link starts unvisited every time. OK, Escape and the close box close it.
class CAboutDlg : public QDialog {
  Q_OBJECT

public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

  CAboutDlg(const CAboutDlg&) = delete;
  CAboutDlg& operator=(const CAboutDlg&) = delete;

protected:
  // Sets the link up and points it at the publisher's web page; true leaves the focus on OK.
  bool OnInitDialog();

private:
  // The template's margin between its rightmost control and the box's edge, in dialog units.
  static constexpr int kRightMarginUnits = 7;

  void CreateControls();
  void WidenToControls();

  CHyperLink* webLink = nullptr; // owned by the dialog as its child
};
