// Opening and writing a settings file of 100,000 sites: reading it (loadSettings), writing it
// (saveSettings), and Tidewell's whole start-up with it, from runTidewell until the main window
// shows with every site in its list. Needs no server; the file lives in TW_BENCH_WORK (or a
// temporary folder when run alone).
#include "app/startup.h"
#include "bench_util.h"
#include "core/settings_file.h"
#include "ui/common/app_state.h"
#include "ui/main/site_manager_window.h"

#include <QApplication>
#include <QListWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tw;
using namespace tw::bench;

namespace {

constexpr int kSites = 100000;

std::string workFolder() {
    if (const char* work = std::getenv("TW_BENCH_WORK"); work && *work)
        return work;
    char folder[] = "/tmp/tidewell-settings-bench-XXXXXX";
    if (!::mkdtemp(folder))
        tw::bench::fail("no temporary folder");
    return folder;
}

} // namespace

int main(int argc, char** argv) {
    const std::string work = workFolder() + "/settings";
    ::mkdir(work.c_str(), 0700);
    const std::string path = work + "/Settings.dat";
    const int rounds = roundsFromEnv();

    // Names in no order, so the site list's sorting has work to do.
    {
        AppSettings settings;
        applyDefaultSettings(settings);
        SiteList sites;
        for (int i = 0; i < kSites; ++i) {
            SiteEntry* e = sites.appendSite();
            e->name = "site " + std::to_string((i * 7919) % kSites);
            e->address = "ftp" + std::to_string(i) + ".example.org";
            e->port = "21";
            e->login = "user";
            e->password = "password " + std::to_string(i);
            e->defaultDir = "/pub/" + std::to_string(i);
        }
        if (!saveSettings(path, settings, sites))
            tw::bench::fail("cannot write " + path);
    }

    std::vector<double> loads, saves;
    for (int r = 0; r < rounds; ++r) {
        AppSettings settings;
        SiteList sites;
        const double t0 = nowSeconds();
        loadSettings(path, settings, sites);
        const double t1 = nowSeconds();
        if (sites.count() != kSites)
            tw::bench::fail("read " + std::to_string(sites.count()) + " sites");
        if (!saveSettings(path, settings, sites))
            tw::bench::fail("cannot write " + path);
        const double t2 = nowSeconds();
        loads.push_back(t1 - t0);
        saves.push_back(t2 - t1);
    }
    printFigure("settings_load_100k_s", median(loads), 3);
    printFigure("settings_save_100k_s", median(saves), 3);

    // The program itself, in this process: a runtime folder of its own for the single-instance
    // lock, offscreen unless a display is chosen.
    const std::string runtime = work + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const double start = nowSeconds();
    QApplication app(argc, argv);
    double shown = -1;
    auto* watch = new QTimer(&app);
    watch->setInterval(1);
    QObject::connect(watch, &QTimer::timeout, [&] {
        ui::SiteManagerWindow* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* main = qobject_cast<ui::SiteManagerWindow*>(w))
                window = main;
        if (!window || !window->isVisible() || window->siteList()->count() != kSites)
            return;
        watch->stop();
        shown = nowSeconds() - start;
        window->requestExit(); // no connection: no question
    });
    watch->start();
    tw::app::runTidewell({argv[0], path});
    if (shown < 0)
        tw::bench::fail("the main window never showed every site");
    printFigure("startup_100k_s", shown, 3);
    ::unlink(path.c_str());
    ::rmdir(runtime.c_str());
    ::rmdir(work.c_str());
    return 0;
}
