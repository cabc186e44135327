// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

#include <cstdint>
#include <functional>

class QEnterEvent;
class QEvent;
class QFocusEvent;
class QKeyEvent;
class QMouseEvent;

// A static text label that looks and acts like a web link: underlined and coloured text, a hand
// pointer, a tooltip with the address behind it, and a click (or Space, Return or Enter while it
// has the keyboard focus, which Tab gives it) that opens the address in the user's default handler.
// A failed open beeps and says why. Screen readers see it as a link they can press.
//
// The host creates the label with its template text, font and geometry, calls PreSubclassWindow()
// once, and then SetLinkAddress() with the address to open. The host receives no notification of
// clicks: the label does all its work itself.
class CHyperLink : public QLabel {
  Q_OBJECT

public:
  // Option bits; every link starts with LinkUnderlined | LinkFitsText | LinkTakesFocus.
  enum Option : std::uint32_t {
    LinkUnderlined = 0x01,    // the link font is underlined
    LinkHoverColour = 0x02,   // hover colour while the pointer is over the label
    LinkFitsText = 0x04,      // the label is resized to fit its text
    LinkOpensOnPress = 0x08,  // open when the button goes down, not when it comes up
    LinkTakesFocus = 0x10,    // a press gives the label the keyboard focus
    LinkKeepsArrow = 0x20,    // setup does not load the hand pointer
    LinkNoFocusColour = 0x40, // the focus colour is never used
  };
  static constexpr std::uint32_t DefaultOptions = LinkUnderlined | LinkFitsText | LinkTakesFocus;

  // Result codes of an open: anything above 32 is success; the rest name the failure (see
  // OpenErrorText). NoAssociation is what the desktop reports when nothing handles the address.
  static constexpr int OpenSucceeded = 42;
  static constexpr int FileNotFound = 2;
  static constexpr int NoAssociation = 31;

  // Opens an address and returns a result code as above.
  using Opener = std::function<int(const QString& address)>;
  // Shows a failure message modally over `owner` under the caption `caption`.
  using ErrorReporter =
      std::function<void(QWidget* owner, const QString& caption, const QString& message)>;

  // The link and the visited link take the palette's Link and LinkVisited colours, which a dark
  // scheme sets to ones readable on its background. The focus and hover colours are fixed, and
  // give way to the Link colour where they would stand out too little from the background.
  static const QColor FocusColour; // 0, 128, 128
  static const QColor HoverColour; // 255, 0, 0
  // The least contrast (WCAG's ratio, 1 to 21) a fixed colour needs against the background.
  static constexpr double MinimumStateContrast = 3.0;

  explicit CHyperLink(QWidget* parent = nullptr);
  ~CHyperLink() override;

  CHyperLink(const CHyperLink&) = delete;
  CHyperLink& operator=(const CHyperLink&) = delete;

  // The setup, run once after the host gave the label its text, font and geometry: completes the
  // address and the text from each other, underlines the font, fits the label to its text, loads
  // the hand pointer and puts the address in the tooltip.
  void PreSubclassWindow();

  // Replaces the address (and the tooltip); the label's text stays as it is.
  void SetLinkAddress(const QString& address);
  QString LinkAddress() const { return linkAddress; }

  // Options take effect at the next setup or event; the program itself keeps DefaultOptions.
  void SetOptions(std::uint32_t newOptions) { options = newOptions; }
  std::uint32_t Options() const { return options; }

  // The default opener hands the address to the desktop (never to a shell); tests inject theirs.
  void SetOpener(Opener newOpener);
  void SetErrorReporter(ErrorReporter newReporter);

  bool IsArmed() const { return isArmed; }
  bool IsPointerInside() const { return isPointerInside; }
  bool WasOpened() const { return wasOpened; }
  // The colour the text is painted in now.
  QColor TextColour() const;
  // WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
  static double ContrastRatio(const QColor& a, const QColor& b);

  // Opens the address; on success the label takes the visited colour, on failure it beeps and
  // reports the failure.
  void OpenLinkAddress();
  // Opens another address (a folder of the host's, say) through the same opener, leaving the
  // link's own state alone; returns the opener's result code. Failures are the caller's to report.
  int OpenThroughOpener(const QString& address) const { return opener(address); }

  // "Can't open link:", an empty line and the explanation of `resultCode`.
  static QString OpenErrorText(int resultCode);
  // Opens `address` with the desktop's default handler for it.
  static int OpenWithDesktop(const QString& address);

protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void FitToText();
  void ShowOpenError(int resultCode);
  void ShowPointer();
  void PointerLeft();
  void Redraw();

  bool isArmed = false;
  bool isPointerInside = false;
  bool wasOpened = false;
  std::uint32_t options = DefaultOptions;
  QString linkAddress;
  bool isSetUp = false;
  Opener opener;
  ErrorReporter errorReporter;
};
