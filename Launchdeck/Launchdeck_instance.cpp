#include "Launchdeck_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kShowRequest[] = "show\n";
constexpr char kSocketName[] = "vandrel-launchdeck";
}  // namespace

std::string LaunchdeckPrivateFolder(const std::string& temp) {
    const std::string folder = temp + "/vandrel-launchdeck-" + std::to_string(getuid());
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // Whatever the umask took away, the owner needs all three rights.
        if (::chmod(folder.c_str(), 0700) != 0) return {};
    } else if (errno != EEXIST) {
        return {};
    }
    // The shared folder is open to everybody: what stands at this name may have
    // been put there by someone else, to read or answer the launcher's calls.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0777) != 0700) return {};
    return folder;
}

QString LaunchdeckSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + "/" + kSocketName;
    const std::string folder = LaunchdeckPrivateFolder(QDir::tempPath().toStdString());
    if (folder.empty()) return {};
    return QString::fromStdString(folder) + "/" + kSocketName;
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

bool SingleInstance::askRunningToShow(int timeoutMs) {
    if (socketPath_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running launcher closes the connection once it has read the request.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen() {
    if (socketPath_.isEmpty()) return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        // Nobody answered askRunningToShow: what stands there is stale.
        QLocalServer::removeServer(socketPath_);
        if (!server_->listen(socketPath_)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                QByteArray request = socket->readAll();
                socket->disconnectFromServer();
                if (request.startsWith("show") && showRequested_) showRequested_();
            });
        }
    });
    return true;
}
