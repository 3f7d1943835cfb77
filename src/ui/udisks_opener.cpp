// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/udisks_opener.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QUuid>
#include <QVariantMap>
#include <cstring>

#include "platform/block_device.h"

namespace korvex {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kManagerInterface = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kBlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");

DriveOpenAnswer Refusal(DriveAccess access, const QString& reason) {
  DriveOpenAnswer answer;
  answer.access = access;
  answer.reason = reason.toStdString();
  return answer;
}

// A failed call: the service missing from the bus (or the bus without it) means there is nothing to
// ask; anything else is the service's own answer, such as polkit's refusal.
DriveOpenAnswer CallFailure(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  const QDBusError::ErrorType type = QDBusError(reply).type();
  const bool absent =
      type == QDBusError::ServiceUnknown || name == "org.freedesktop.DBus.Error.NameHasNoOwner";
  const bool missing = absent || type == QDBusError::UnknownMethod || type == QDBusError::UnknownInterface ||
                       type == QDBusError::UnknownObject || type == QDBusError::Disconnected ||
                       type == QDBusError::NoServer;
  QString reason = reply.errorMessage().isEmpty() ? name : reply.errorMessage();
  if (absent)
    reason = QStringLiteral("UDisks2 is not running: ") + reason;
  // polkit's refusals: NotAuthorized, NotAuthorizedCanObtain, NotAuthorizedDismissed.
  const bool unauthorised = name.startsWith(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized"));
  return Refusal(missing        ? DriveAccess::kUnavailable
                 : unauthorised ? DriveAccess::kRefused
                                : DriveAccess::kFailed,
                 reason);
}

}  // namespace

DriveOpenAnswer CUDisksOpener::OpenReadOnly(const std::string& path) {
  // A connection of its own for each call: it is made and used on this (worker) thread only.
  const QString name = QStringLiteral("korvex-udisks-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  DriveOpenAnswer answer;
  {
    QDBusConnection bus = busAddress_.isEmpty()
                              ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                              : QDBusConnection::connectToBus(busAddress_, name);
    answer = [&] {
      if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        return Refusal(DriveAccess::kUnavailable,
                       QStringLiteral("no system bus") + (why.isEmpty() ? QString() : ": " + why));
      }
      QDBusMessage resolve = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                            QStringLiteral("ResolveDevice"));
      resolve << QVariantMap{{QStringLiteral("path"), QString::fromStdString(path)}} << QVariantMap{};
      const QDBusMessage found = bus.call(resolve, QDBus::Block);
      if (found.type() != QDBusMessage::ReplyMessage)
        return CallFailure(found);
      const auto objects = found.arguments().isEmpty()
                               ? QList<QDBusObjectPath>()
                               : qdbus_cast<QList<QDBusObjectPath>>(found.arguments()[0]);
      if (objects.isEmpty())
        return Refusal(DriveAccess::kUnavailable,
                       QStringLiteral("UDisks2 does not know ") + QString::fromStdString(path));

      // Interaction allowed: polkit's agent asks the user for the password.
      const QVariantMap options{{QStringLiteral("auth.no_user_interaction"), false}};
      QDBusMessage backup = QDBusMessage::createMethodCall(kService, objects.first().path(), kBlockInterface,
                                                           QStringLiteral("OpenForBackup"));
      backup << options;
      QDBusMessage opened = bus.call(backup, QDBus::Block, kCallTimeoutMs);
      if (opened.type() != QDBusMessage::ReplyMessage) {
        DriveOpenAnswer failure = CallFailure(opened);
        if (failure.access != DriveAccess::kFailed)
          return failure;
        // OpenForBackup opens the node exclusively, which fails while the desktop has the card mounted;
        // OpenDevice in mode "r" opens it read-only without that claim (UDisks2 2.7.3 and later).
        QDBusMessage read = QDBusMessage::createMethodCall(kService, objects.first().path(), kBlockInterface,
                                                           QStringLiteral("OpenDevice"));
        read << QStringLiteral("r") << options;
        opened = bus.call(read, QDBus::Block, kCallTimeoutMs);
        if (opened.type() != QDBusMessage::ReplyMessage) {
          DriveOpenAnswer second = CallFailure(opened);
          // Without OpenDevice the first failure is the one to tell.
          if (second.access == DriveAccess::kUnavailable)
            return failure;
          return second;
        }
      }
      const QDBusUnixFileDescriptor given = opened.arguments().isEmpty()
                                                ? QDBusUnixFileDescriptor()
                                                : qdbus_cast<QDBusUnixFileDescriptor>(opened.arguments()[0]);
      if (!given.isValid())
        return Refusal(DriveAccess::kFailed, QStringLiteral("UDisks2 gave no file descriptor"));
      // The message owns its descriptor; the drive keeps a copy of its own.
      DriveOpenAnswer ok;
      ok.descriptor = UniqueFd(platform::DuplicateDescriptor(given.fileDescriptor()));
      if (!ok.descriptor)
        return Refusal(DriveAccess::kFailed, QString::fromLocal8Bit(std::strerror(errno)));
      const int unusable = platform::CheckReadOnlySource(ok.descriptor.Get());
      if (unusable != 0)
        return Refusal(DriveAccess::kFailed,
                       unusable == EPERM ? QStringLiteral("UDisks2 gave a descriptor open for writing")
                                         : QString::fromLocal8Bit(std::strerror(unusable)));
      ok.access = DriveAccess::kNotAsked;
      return ok;
    }();
  }
  QDBusConnection::disconnectFromBus(name);
  return answer;
}

}  // namespace korvex
