#pragma once
// The commands on the remote listing: delete, make directory, rename, and the text read.
#include "operation_host.h"
#include <optional>
#include <string>
#include <vector>

namespace tw::engine {

class FileCommands {
public:
    explicit FileCommands(OperationHost& host) : host_(host) {}

    // Deletes the files and folders among `rows` while the state stays `state`.
    Outcome remove(const std::vector<RemoteRow>& rows, ConnectionState state);
    Outcome makeDirectory(const std::string& name);
    Outcome rename(const std::string& from, const std::string& to);

    // The text of the focused row, when it could be read whole (or up to the user's stop).
    struct TextRead {
        bool read = false;
        std::string title, text;
    };
    TextRead readText(const std::optional<FocusedRow>& focused);

private:
    OperationHost& host_;
};

} // namespace tw::engine
