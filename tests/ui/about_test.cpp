// SPDX-License-Identifier: GPL-3.0-or-later
// The About link of the main window on the offscreen platform: uncovered on the first page and on the
// pages with bands, it opens the box with the version the build was given; F1 opens it too, and Close
// removes it.
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "common/version.h"
#include "scripted_prompts.h"
#include "ui/main_frame.h"
#include "ui/pages.h"
#include "ui/wizard.h"

namespace korvex {

class AboutTest : public QObject {
  Q_OBJECT

 private slots:
  void LinkOnEveryPageOpensTheVersion() {
    QTemporaryDir states;
    ScriptedPrompts prompts;
    CMainFrame frame(prompts, states.path().toStdString());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QToolButton* link = frame.AboutButton();
    for (int page : {int(kPageScanMode), int(kPageDevices)}) {
      frame.Wizard()->SwitchPage(page);
      QVERIFY(link->isVisible());
      QVERIFY(frame.rect().contains(link->geometry()));
      QCOMPARE(frame.childAt(link->geometry().center()), link);
    }

    QTest::mouseClick(link, Qt::LeftButton);
    auto* box = frame.findChild<QMessageBox*>("about");
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QCOMPARE(QString(ReleaseVersion()), QString(KORVEX_PROJECT_VERSION));
    QVERIFY2(box->text().contains(QString("Version ") + KORVEX_PROJECT_VERSION), qPrintable(box->text()));
    if (*SourceRevision())
      QVERIFY(box->text().contains(SourceRevision()));
    QVERIFY(box->informativeText().contains("GNU General Public License"));
    QVERIFY(box->informativeText().contains("version 3"));
    QTest::mouseClick(box->button(QMessageBox::Close), Qt::LeftButton);
    QTRY_VERIFY(frame.findChild<QMessageBox*>("about") == nullptr);

    frame.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    QTest::keyClick(&frame, Qt::Key_F1);
    QTRY_VERIFY(frame.findChild<QMessageBox*>("about") != nullptr);
    QVERIFY(frame.findChild<QMessageBox*>("about")->isVisible());
  }
};

}  // namespace korvex

QTEST_MAIN(korvex::AboutTest)
#include "about_test.moc"
