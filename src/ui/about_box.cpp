// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/about_box.h"

#include <QIcon>
#include <QtGlobal>

#include "app/wizard_flow.h"
#include "common/version.h"
#include "ui/style.h"

namespace korvex {

// The parent owns the box as a Qt child, and it frees itself on close, so the caller must not use
// the pointer after the box closes.
QMessageBox* MakeAboutBox(QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setObjectName("about");
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Blocks input only to the parent's window, not to the whole application.
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(QString("About %1").arg(wizard_text::kTitle));
  // The icon is rendered from the SVG at 64 by 64 pixels.
  box->setIconPixmap(style::Art(":/art/mode_lost_file.svg", 64).pixmap(64, 64));
  box->setTextFormat(Qt::RichText);
  // The version text is HTML-escaped because the main text is rendered as rich text.
  box->setText(QString("<h3>%1</h3><p>Version %2</p>")
                   .arg(wizard_text::kTitle, QString::fromStdString(VersionText()).toHtmlEscaped()));
  // QT_VERSION_STR is the Qt version the program was compiled against. qVersion() is the Qt
  // library loaded at run time.
  box->setInformativeText(
      QString("<p>Finds lost files on memory cards, USB drives, disks and disk images, and saves them to "
              "another medium. The source medium is only ever read.</p>"
              "<p>This program is free software: you can redistribute it and/or modify it under the terms "
              "of the GNU General Public License as published by the Free Software Foundation, either "
              "version 3 of the License, or (at your option) any later version. It comes with ABSOLUTELY "
              "NO WARRANTY.</p><p>Built with Qt %1, running on Qt %2.</p>")
          .arg(QT_VERSION_STR, qVersion()));
  // The Close button is the only button.
  box->setStandardButtons(QMessageBox::Close);
  return box;
}

}  // namespace korvex
