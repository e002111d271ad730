#pragma once
// "Download folders": each remote folder asked for walked whole, every file below it queued
// for download in the same layout; links on the server are not followed.
#include "operation_host.h"

namespace tw::engine {

class FolderWalk {
public:
    explicit FolderWalk(OperationHost& host) : host_(host) {}

    // Every folder asked for, one after another (Abort Transfer ends each); then back in the
    // directory shown, for the relative commands after.
    void walkPending();

private:
    void walk(const PendingFolder& folder);
    OperationHost& host_;
};

} // namespace tw::engine
