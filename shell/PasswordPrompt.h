// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The password question of a document that needs one: asked of the user while its row is
// converted, up to kPasswordTries times, each answer going to the engine for that document only
// and wiped once it has been tried.

#include "conversion/ConversionTypes.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;

// How many passwords the window asks for before a document stays locked.
inline constexpr int kPasswordTries = 3;

// Asks for the password of the document named documentName; none when the user cancelled.
// attempt counts from 1; previousWasWrong: the password given before did not open it.
using PasswordAsker = std::function<std::optional<QString>(const QString& documentName, int attempt,
                                                           bool previousWasWrong)>;
// Converts the document again with a password.
using PasswordConversion = std::function<quorvane::ConversionOutcome(const std::string& password)>;

// Whether the engine's outcome asks for a (better) password.
bool NeedsPassword(const quorvane::ConversionOutcome& outcome);

// The outcome of a document first converted without a password: while the engine says it needs
// one or that the one given is wrong, asks ask and converts again with the answer. A cancelled
// question leaves the engine's word on the document standing.
quorvane::ConversionOutcome ConvertAskingForPassword(const QString& documentName,
                                                     quorvane::ConversionOutcome first,
                                                     const PasswordAsker& ask,
                                                     const PasswordConversion& convert);

// The desktop's question: a modal dialog over parent with the characters hidden.
std::optional<QString> AskForPassword(QWidget* parent, const QString& documentName, int attempt,
                                      bool previousWasWrong);

// Overwrites a password's characters before the string lets its memory go.
void Forget(std::string& password);
void Forget(QString& password);
