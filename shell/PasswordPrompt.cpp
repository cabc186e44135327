// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/PasswordPrompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

#include <utility>

using namespace quorvane;

// Takes a locked document from its first outcome to a final one by asking for a password and
// converting again. ConvertAskingForPassword runs the loop through two callables, so it needs no
// window itself; AskForPassword puts the question in a modal dialog. The QString answer is wiped
// before the conversion starts, the std::string made from it once the conversion returns.
bool NeedsPassword(const ConversionOutcome& outcome) {
  return outcome.failure == ConversionFailure::NeedsPassword ||
         outcome.failure == ConversionFailure::WrongPassword;
}

ConversionOutcome ConvertAskingForPassword(const QString& documentName, ConversionOutcome first,
                                           const PasswordAsker& ask,
                                           const PasswordConversion& convert) {
  ConversionOutcome outcome = std::move(first);
  // With three tries, three wrong answers give three conversions; attempt 4 ends the loop and the
  // last WrongPassword outcome is returned. An outcome that needs no password skips ask
  // altogether.
  for (int attempt = 1; attempt <= kPasswordTries && NeedsPassword(outcome); ++attempt) {
    std::optional<QString> answer =
        ask(documentName, attempt, outcome.failure == ConversionFailure::WrongPassword);
    if (!answer)
      break; // the engine's word on the document stands: it needs a password, or it was wrong
    std::string password = answer->toStdString();
    Forget(*answer);
    outcome = convert(password);
    Forget(password);
  }
  return outcome;
}

std::optional<QString> AskForPassword(QWidget* parent, const QString& documentName, int attempt,
                                      bool previousWasWrong) {
  QInputDialog asker(parent);
  asker.setWindowTitle(QApplication::applicationName());
  asker.setInputMode(QInputDialog::TextInput);
  asker.setTextEchoMode(QLineEdit::Password);
  QString question = QStringLiteral("\u201c%1\u201d is protected by a password.").arg(documentName);
  if (previousWasWrong)
    question = QStringLiteral("That password does not open \u201c%1\u201d.").arg(documentName);
  // The numbers are filled in before the append, so a "%1" in the document's name is not taken for
  // a placeholder.
  question += QStringLiteral("\nEnter its password to convert it (try %1 of %2):")
                  .arg(attempt)
                  .arg(kPasswordTries);
  asker.setLabelText(question);
  const bool given = asker.exec() == QDialog::Accepted;
  QString password = asker.textValue();
  asker.setTextValue(QString());
  // Cancelling gives none, whereas an empty password that was accepted is returned and uses up a
  // try.
  if (!given) {
    Forget(password);
    return std::nullopt;
  }
  return password;
}

void Forget(std::string& password) {
  // Volatile keeps the compiler from dropping writes to characters that are discarded straight
  // afterwards.
  volatile char* bytes = password.data();
  for (std::size_t i = 0; i < password.size(); ++i)
    bytes[i] = '\0';
  password.clear();
}

void Forget(QString& password) {
  password.fill(QChar(u'\0'));
  password.clear();
}
