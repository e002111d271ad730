#pragma once
// A Connection wired to a recording view, with its own download folder and short timeouts.
#include "engine/connection.h"
#include "pyftpd_server.h"
#include "recording_view.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>

namespace tw::engine::test {

using tw::test::PyFtpdServer;
using tw::test::TempDir;

inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 gen(seed);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(gen() & 0xff);
    return s;
}

struct SettingsBox {
    std::mutex mutex;
    WorkerSettings settings;
};

struct Engine {
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
    std::shared_ptr<Connection> conn = std::make_shared<Connection>();
    std::shared_ptr<SettingsBox> box = std::make_shared<SettingsBox>();
    TempDir downloads;
    TempDir uploads;

    Engine(const std::string& host, int port, const std::string& user = "user",
           const std::string& password = "secret") {
        conn->name = "test";
        // A bare host would ask for TLS first (AUTH TLS); these scripts speak plain FTP. The
        // TLS tests give the address with the scheme they want.
        conn->address = host.find("://") == std::string::npos ? "ftp://" + host : host;
        conn->port = std::to_string(port);
        conn->login = user;
        conn->password = password;
        conn->connectionNumber = 1;
        conn->setTimeouts(net::Timeouts{5000, 5000, 5000, 2000});
        // A reconnect's and a file's own pauses scaled down as the timeouts are.
        conn->setPauses({100, 400}, {50, 200});
        {
            std::lock_guard lock(box->mutex);
            box->settings.downloadToDir = downloads.path() + "/";
        }
        auto b = box;
        conn->setSettingsProvider([b] {
            std::lock_guard lock(b->mutex);
            return b->settings;
        });
        conn->setUploadSourceDir(uploads.path() + "/");
        conn->attachView(view);
    }
    ~Engine() {
        conn->requestClose(false);
        EXPECT_TRUE(waitWorkers(*conn)) << "a worker did not end";
        conn->detachView();
    }
    void setDownloadDir(const std::string& dir) {
        std::lock_guard lock(box->mutex);
        box->settings.downloadToDir = dir;
    }
    void setProxy(const std::string& use, const std::string& host, const std::string& port) {
        std::lock_guard lock(box->mutex);
        box->settings.useProxy = use;
        box->settings.proxyHost = host;
        box->settings.proxyPort = port;
    }
    // Connects and waits for the connect operation (and its listing) to end.
    bool connect() {
        if (!conn->requestConnect()) return false;
        return waitWorkers(*conn) && conn->connected();
    }
    bool idle() { return waitWorkers(*conn) && conn->getState() == ConnectionState::Idle; }
};

// A pyftpdlib server on a temporary folder.
struct PyServer {
    TempDir root;
    std::unique_ptr<PyFtpdServer> server;
    explicit PyServer(PyFtpdServer::Options o = {}) {
        o.root = root.path();
        server = std::make_unique<PyFtpdServer>(o);
    }
    int port() const { return server->port(); }
    std::string path(const std::string& rel) const { return root.path() + "/" + rel; }
};

} // namespace tw::engine::test
