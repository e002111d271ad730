#pragma once
#include <list>
#include <string>

namespace tw {

// One saved site. No field ever holds CR or LF (they come from single-line fields).
struct SiteEntry {
    std::string name;
    std::string address;
    std::string port;
    std::string login;
    std::string password;
    std::string defaultDir;
};

// File order; an entry stays where it is while others come and go, so a pointer to it holds
// until it is removed. Names are meant to be unique but the list does not enforce it: lookups
// find the first match.
class SiteList {
public:
    using iterator = std::list<SiteEntry>::iterator;
    using const_iterator = std::list<SiteEntry>::const_iterator;
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    bool empty() const { return entries_.empty(); }

    SiteEntry* findSite(const std::string& name);
    const SiteEntry* findSite(const std::string& name) const;
    SiteEntry* appendSite();            // six empty fields, at the end
    void removeSite(SiteEntry* entry);  // unknown entries are ignored
    void freeSiteList() { entries_.clear(); }
    int count() const { return static_cast<int>(entries_.size()); }

private:
    std::list<SiteEntry> entries_;
};

} // namespace tw
