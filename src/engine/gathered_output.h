#pragma once
// A short run of a Connection's reports carried to its window in one trip (see
// ConnectionView::beginOutput): open it around reports that follow each other with no wait
// for the server in between.
#include "connection.h"
#include <memory>

namespace tw::engine {

class GatheredOutput {
public:
    explicit GatheredOutput(const OperationHost& host) : view_(host.view()) {
        if (view_) view_->beginOutput();
    }
    explicit GatheredOutput(const Connection& connection) : view_(connection.view()) {
        if (view_) view_->beginOutput();
    }
    ~GatheredOutput() {
        if (view_) view_->endOutput();
    }
    GatheredOutput(const GatheredOutput&) = delete;
    GatheredOutput& operator=(const GatheredOutput&) = delete;

private:
    std::shared_ptr<ConnectionView> view_; // the view stays alive until its run is carried
};

} // namespace tw::engine
