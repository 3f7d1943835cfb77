// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the UDisks2 daemon on a private bus, for the tests of the drive opener: it owns the
// name org.freedesktop.UDisks2 and answers Manager.ResolveDevice and Block.OpenForBackup for one drive
// node with a descriptor of a backing file it opened at start, as the daemon answers with the node
// it opens as root.
//   fake_udisks ADDRESS NODE BACKING [--refuse ERROR-NAME MESSAGE | --writable | --busy]
// --refuse answers OpenForBackup and OpenDevice with that error; --writable gives a descriptor open for
// reading and writing, which the opener must refuse; --busy fails OpenForBackup as the daemon does on a
// mounted node (its exclusive open is refused) and leaves OpenDevice in mode "r" working. Both are
// refused unless their options allow the user to be asked (auth.no_user_interaction false), and
// OpenDevice in any mode but "r". Prints "ready" once it serves.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QVariantMap>
#include <cstdio>

namespace {

const QString kManagerInterface = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kBlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kBlockPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdx");

QVariantMap MapArgument(const QDBusMessage& message, int index) {
  const QList<QVariant> args = message.arguments();
  return index < args.size() ? qdbus_cast<QVariantMap>(args[index]) : QVariantMap();
}

class FakeUDisks : public QDBusVirtualObject {
 public:
  FakeUDisks(QString node, int fd, QString refusal, QString message, bool busy)
      : node_(std::move(node)),
        fd_(fd),
        refusal_(std::move(refusal)),
        message_(std::move(message)),
        busy_(busy) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.path() == kManagerPath && message.interface() == kManagerInterface &&
        message.member() == QLatin1String("ResolveDevice")) {
      const QVariantMap spec = MapArgument(message, 0);
      QList<QDBusObjectPath> found;
      if (spec.value(QStringLiteral("path")).toString() == node_)
        found << QDBusObjectPath(kBlockPath);
      return connection.send(message.createReply(QVariant::fromValue(found)));
    }
    const bool backup = message.member() == QLatin1String("OpenForBackup");
    const bool device = message.member() == QLatin1String("OpenDevice");
    if (message.path() == kBlockPath && message.interface() == kBlockInterface && (backup || device)) {
      const QVariantMap options = MapArgument(message, backup ? 0 : 1);
      const QVariant interaction = options.value(QStringLiteral("auth.no_user_interaction"));
      if (!interaction.isValid() || interaction.toBool())
        return connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotAuthorized"),
                                     QStringLiteral("the user may not be asked")));
      if (device && message.arguments().value(0).toString() != QLatin1String("r"))
        return connection.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.UDisks2.Error.Failed"), QStringLiteral("only mode r is served")));
      if (!refusal_.isEmpty())
        return connection.send(message.createErrorReply(refusal_, message_));
      if (backup && busy_)
        return connection.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
            QStringLiteral("Error opening device ") + node_ + ": Device or resource busy"));
      return connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fd_))));
    }
    return false;
  }

 private:
  QString node_;
  int fd_;
  QString refusal_;
  QString message_;
  bool busy_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) {
    std::fprintf(stderr,
                 "usage: fake_udisks ADDRESS NODE BACKING [--refuse NAME MESSAGE | --writable | --busy]\n");
    return 2;
  }
  const bool writable = args.contains(QStringLiteral("--writable"));
  const qsizetype refuseAt = args.indexOf(QStringLiteral("--refuse"));
  const QString refusal = refuseAt > 0 && refuseAt + 2 < args.size() ? args[refuseAt + 1] : QString();
  const QString message = refuseAt > 0 && refuseAt + 2 < args.size() ? args[refuseAt + 2] : QString();
  const int fd = ::open(args[3].toLocal8Bit().constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    std::perror("fake_udisks: backing file");
    return 1;
  }
  QDBusConnection bus = QDBusConnection::connectToBus(args[1], QStringLiteral("fake-udisks"));
  FakeUDisks udisks(args[2], fd, refusal, message, args.contains(QStringLiteral("--busy")));
  if (!bus.isConnected() ||
      !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &udisks,
                                 QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.UDisks2"))) {
    std::fprintf(stderr, "fake_udisks: cannot serve on %s\n", args[1].toLocal8Bit().constData());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
