#pragma once
// The remote listing shown in the window, and the change of directory before it.
#include "operation_host.h"
#include <string>
#include <vector>

namespace tw::engine {

// Many servers put a summary line first ("total 24"); only a listing's first entry is tested.
bool isSummaryEntry(const net::RemoteEntry& entry);

class DirectoryListing {
public:
    explicit DirectoryListing(OperationHost& host) : host_(host) {}

    // Asks the server where it is and lists that into the view, rows in batches while they
    // arrive. An operation's failure before it (`failureStatus`, its status text) stays the
    // status over "Dir list complete!".
    Outcome list(const std::string& failureStatus);
    // Changes to `target`: true when the server took it; a refusal is reported.
    bool enter(const std::string& target);

private:
    void addRow(net::RemoteEntry& entry, std::vector<RemoteRow>& batch);
    OperationHost& host_;
};

} // namespace tw::engine
