// SPDX-License-Identifier: AGPL-3.0-or-later
// The dialog's data exchange: its members copied into the controls and back, the first run's
// defaults, and the settings loaded and saved.
#include "shell/PDFImageDlg.h"

#include "controls/HyperLink.h"
#include "settings/Settings.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QStandardPaths>

using namespace quorvane;

namespace {

// Checks the button at value within its group; a value outside the group leaves none checked.
void SetCheckedIndex(QButtonGroup& group, int value) {
  if (QAbstractButton* button = group.button(value)) {
    button->setChecked(true);
    return;
  }
  group.setExclusive(false);
  for (QAbstractButton* button : group.buttons())
    button->setChecked(false);
  group.setExclusive(true);
}

} // namespace

void CPDFImageDlg::ApplyFirstRunDefaults() {
  lastDir = QDir::toNativeSeparators(QDir::currentPath());
  // The pictures folder stands in for a fixed drive folder; it is made if missing, but only its
  // last level, and the current directory serves when that fails.
  QString candidate = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (candidate.isEmpty() || (!QFileInfo::exists(candidate) && !QDir().mkdir(candidate)))
    candidate = lastDir;
  outputDir = QDir::toNativeSeparators(candidate);
  imageFormat = IndexOf(ImageFormat::Jpeg);
  imageQuality = IndexOf(Quality::Normal);
  colourMode = IndexOf(ColourMode::Rgb);
}

bool CPDFImageDlg::UpdateData(bool saveAndValidate) {
  DoDataExchange(saveAndValidate);
  return true;
}

void CPDFImageDlg::DoDataExchange(bool saveAndValidate) {
  if (saveAndValidate)
    outputDir = outputDirEdit->toPlainText();
  else
    outputDirEdit->setPlainText(outputDir);

  if (saveAndValidate)
    imageFormat = formatGroup->checkedId();
  else
    SetCheckedIndex(*formatGroup, imageFormat);

  // The link is set up once, at the first exchange, after it has its text, font and place.
  if (!controlsAttached) {
    controlsAttached = true;
    webLink->PreSubclassWindow();
  }

  if (saveAndValidate)
    imageQuality = qualityGroup->checkedId();
  else
    SetCheckedIndex(*qualityGroup, imageQuality);

  if (saveAndValidate) {
    colourMode = colourGroup->checkedId();
  } else {
    if (imageFormat == IndexOf(ImageFormat::Jpeg) && colourMode == IndexOf(ColourMode::Mono))
      colourMode = IndexOf(ColourMode::Grey); // the nearest that Jpeg has
    SetCheckedIndex(*colourGroup, colourMode);
  }

  if (saveAndValidate)
    statusText = statusEdit->toPlainText();
  else
    statusEdit->setPlainText(statusText);
}

bool CPDFImageDlg::LoadSettings() {
  SettingsValues values;
  if (!LoadSettingsValues(settingsPlaces, values))
    return false;
  lastDir = QString::fromStdU16String(values.lastDir);
  outputDir = QString::fromStdU16String(values.outputDir);
  imageFormat = values.imageFormat;
  imageQuality = values.imageQuality;
  colourMode = values.colourMode;
  goOnAfterErrors = values.goOnAfterErrors;
  UpdateData(false);
  return true;
}

bool CPDFImageDlg::SaveSettings() {
  UpdateData(true);
  SettingsValues values;
  values.lastDir = lastDir.toStdU16String();
  values.outputDir = outputDir.toStdU16String();
  values.imageFormat = imageFormat;
  values.imageQuality = imageQuality;
  values.colourMode = colourMode;
  values.goOnAfterErrors = goOnAfterErrors;
  if (SaveSettingsValues(settingsPlaces, values))
    return true;
  // Say so rather than lose the choices without a word; closing goes on either way.
  const std::filesystem::path& tried =
      settingsPlaces.perUser.empty() ? settingsPlaces.besideExecutable : settingsPlaces.perUser;
  ShowMessageBox(QStringLiteral("Your choices could not be saved in %1.")
                     .arg(QString::fromStdString(tried.string())),
                 QMessageBox::Warning, QMessageBox::Ok);
  return false;
}

void CPDFImageDlg::KeepOptionChoices() {
  // A click on a radio button changes only the control; without this the copy into the controls
  // that follows an added file or a chosen folder would put the earlier choice back.
  imageFormat = formatGroup->checkedId();
  imageQuality = qualityGroup->checkedId();
  colourMode = colourGroup->checkedId();
}

void CPDFImageDlg::OfferOnlyChoicesThatGoTogether() {
  // JPEG has no black and white: its ringing would put grey back around every edge. Rather than
  // change one choice behind the user's back when the other is made, the clash cannot be chosen.
  QAbstractButton* jpeg = formatGroup->button(IndexOf(ImageFormat::Jpeg));
  QAbstractButton* mono = colourGroup->button(IndexOf(ColourMode::Mono));
  const auto offer = [](QAbstractButton& button, bool offered, const QString& why) {
    button.setEnabled(offered);
    button.setToolTip(offered ? QString() : why);
    button.setAccessibleDescription(offered ? QString() : why);
  };
  offer(*mono, !jpeg->isChecked(),
        QStringLiteral("Jpeg has no black and white: choose another format for it"));
  offer(*jpeg, !mono->isChecked(),
        QStringLiteral("Jpeg has no black and white: choose Colour or Grey for it"));
}
