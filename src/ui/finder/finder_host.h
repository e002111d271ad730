#pragma once
// What a Finder window needs of the main window that opened it: the hand-off of a hit.
#include <string>

namespace tw::ui {

class FinderHost {
  public:
    virtual ~FinderHost() = default;
    // Puts the six texts into the site information fields (Name, Address, Port, Login,
    // Password, Default Dir).
    virtual void fillSiteFields(const std::string& name, const std::string& address,
                                const std::string& port, const std::string& login,
                                const std::string& password, const std::string& defaultDir) = 0;
    // Opens a connection from the site information fields, as the Go button does.
    virtual void openSiteConnection() = 0;
};

} // namespace tw::ui
